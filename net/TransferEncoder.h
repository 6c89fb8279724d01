#pragma once

#include <string>
#include <string_view>

namespace korvane {

// Turns the bytes of a file being sent into what goes on the wire (dot transparency, the
// terminator), piece by piece: a session hands it each chunk it reads, in order, and keeps no
// state of its own about line starts, so whatever spans two chunks is the encoder's to keep.
class TransferEncoder {
  public:
    virtual ~TransferEncoder() = default;
    // Appends the wire form of the next piece of the file to out.
    virtual void Encode(std::string_view piece, std::string& out) = 0;
    // Appends what ends the transfer once the file is exhausted.
    virtual void Finish(std::string& out) = 0;
};

}  // namespace korvane
