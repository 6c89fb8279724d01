#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvane {

// Where message text comes from when it is rewritten line by line, and where it goes. The
// transforms of this folder see only these two interfaces, so they never open a file: the
// session hands them its data file, a test hands them strings.

// Reads text the way fgets does: ReadLine gives the next piece of the text, which ends with
// its "\n" when a line ends there. A line longer than the source's piece size comes in several
// pieces, only the last of which carries the "\n"; the last piece of a text that does not end
// with a line end has none either. Every byte is kept (CR, NUL, anything). A piece is never
// empty, and a piece that starts a line holds at least kMinPiece bytes unless the line is
// shorter, so a reader can classify a line by its first piece.
class LineSource {
  public:
    static constexpr std::size_t kMinPiece = 256;

    virtual ~LineSource() = default;
    // False at the end of the text (piece is then empty).
    virtual bool ReadLine(std::string& piece) = 0;
};

// Takes the bytes of the text being written. False when the bytes could not be written (the
// writer stops then).
class ByteSink {
  public:
    virtual ~ByteSink() = default;
    virtual bool Write(std::string_view bytes) = 0;
};

// A LineSource over text in memory, in pieces of at most pieceSize bytes.
class StringLineSource : public LineSource {
  public:
    explicit StringLineSource(std::string text, std::size_t pieceSize = 8192);
    bool ReadLine(std::string& piece) override;

  private:
    std::string text_;
    std::size_t pos_ = 0;
    std::size_t pieceSize_;
};

// A ByteSink that collects the text in memory.
class StringSink : public ByteSink {
  public:
    bool Write(std::string_view bytes) override {
        text += bytes;
        return true;
    }
    std::string text;
};

}  // namespace korvane
