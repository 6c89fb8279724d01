#pragma once

#include <string>
#include <string_view>

#include "protocol/DotStuffing.h"
#include "protocol/MessageTop.h"

namespace korvane {

// Turns the bytes of a file being sent into what goes on the wire (dot transparency, the
// terminator), piece by piece: a session hands it each chunk it reads, in order, and keeps no
// state of its own about line starts, so whatever spans two chunks is the encoder's to keep.
class TransferEncoder {
  public:
    virtual ~TransferEncoder() = default;
    // Appends the wire form of the next piece of the file to out.
    virtual void Encode(std::string_view piece, std::string& out) = 0;
    // Appends what ends the transfer once the file is exhausted (or the encoder is done).
    virtual void Finish(std::string& out) = 0;
    // True once the rest of the file would add nothing: reading stops early.
    virtual bool Done() const { return false; }
};

// A message as RETR and the SMTP client's DATA send it: every line that begins with "." gets a
// second one (lone dots included, across chunk borders), then the terminating line. RETR sends
// the mailbox file's line ends as they are (LineEnds::kKeep); DATA sends every bare CR and bare
// LF as CR LF (kNormalize), so nothing a spool file holds can end the data early at a peer.
class DotStuffingEncoder : public TransferEncoder {
  public:
    explicit DotStuffingEncoder(LineEnds lineEnds = LineEnds::kKeep) : stuffer_(lineEnds) {}
    void Encode(std::string_view piece, std::string& out) override { stuffer_.Encode(piece, out); }
    void Finish(std::string& out) override { stuffer_.Finish(out); }

  private:
    DotStuffer stuffer_;
};

// POP3 TOP: the header block and at most bodyLines lines of the body, dot-stuffed and
// terminated.
class TopEncoder : public TransferEncoder {
  public:
    explicit TopEncoder(long bodyLines) : top_(bodyLines) {}
    void Encode(std::string_view piece, std::string& out) override {
        stuffer_.Encode(top_.Take(piece), out);
    }
    void Finish(std::string& out) override { stuffer_.Finish(out); }
    bool Done() const override { return top_.Done(); }

  private:
    MessageTop top_;
    DotStuffer stuffer_;
};

}  // namespace korvane
