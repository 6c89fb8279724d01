#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/File.h"

namespace korvane {

// Reads a text file line by line with a cap on the length kept: the rest of an over-long
// physical line is skipped, so a long line never turns into extra lines. Line ends are LF or
// CR LF; a NUL ends the text of a line, as in a C string.
class LineReader {
  public:
    explicit LineReader(const std::string& path);
    // Reads the lines of bytes already in memory, the same way; the bytes must outlive the
    // reader.
    static LineReader OfText(std::string_view text);

    bool IsOpen() const { return memory_ || static_cast<bool>(file_); }

    // The next line without its line end, at most maxLength characters. False at end of file.
    bool ReadLine(std::string& line, std::size_t maxLength = 254);

    // The next character without consuming it, or EOF.
    int Peek();

    // Back to the start of the file.
    void Rewind();

    bool AtEnd();

    // Why the file could not be opened, or why a read failed (errno); 0 while neither happened.
    // A read that fails ends the lines as the end of the file would.
    int Error() const { return error_; }

  private:
    LineReader() = default;
    // The next byte, or EOF.
    int Next();

    File file_;
    bool memory_ = false;
    std::string_view text_;
    std::size_t at_ = 0;
    int error_ = 0;
};

}  // namespace korvane
