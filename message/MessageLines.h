#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace korvane {

// The physical lines of a message, from a file or from bytes in memory (a message being
// received), read with a cap on the length kept: the rest of an over-long line is skipped,
// never turned into a line of its own. Line ends are LF or CR LF; a NUL ends the text of a
// line, as in a C string, but a line that holds bytes is never mistaken for an empty one.
class MessageLines {
  public:
    virtual ~MessageLines() = default;

    // The next line's text, without its line end, at most maxLength characters; `bytes` is the
    // number of bytes the line holds before its line end, however many of them were kept.
    // False at the end of the input.
    virtual bool ReadLine(std::string& text, std::size_t& bytes, std::size_t maxLength) = 0;
    // Back to the first line.
    virtual void Rewind() = 0;
    // 0, or the error (errno) that kept the input from being read whole.
    virtual int Error() const = 0;
};

// A message file. A file that cannot be opened reads as no lines, with Error() telling why.
class FileLines : public MessageLines {
  public:
    explicit FileLines(const std::string& path);

    bool IsOpen() const { return file_ != nullptr; }
    bool ReadLine(std::string& text, std::size_t& bytes, std::size_t maxLength) override;
    void Rewind() override;
    int Error() const override { return error_; }

  private:
    struct Closer {
        void operator()(std::FILE* f) const {
            if (f) std::fclose(f);
        }
    };
    std::unique_ptr<std::FILE, Closer> file_;
    int error_ = 0;
};

// Bytes in memory; the caller keeps them alive while the lines are read.
class MemoryLines : public MessageLines {
  public:
    explicit MemoryLines(std::string_view bytes) : bytes_(bytes) {}

    bool ReadLine(std::string& text, std::size_t& bytes, std::size_t maxLength) override;
    void Rewind() override { at_ = 0; }
    int Error() const override { return 0; }

  private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

}  // namespace korvane
