#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace korvane {

// The one owner of an open C stream: the stream is closed when its File goes, on every path
// out of a function. Close() is there for writers that must know whether their bytes reached
// the file (a failed close is a failed write).
class File {
  public:
    File() = default;
    explicit File(std::FILE* stream) : stream_(stream) {}
    ~File() { Close(); }
    File(File&& other) noexcept : stream_(other.stream_) { other.stream_ = nullptr; }
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // std::fopen's modes; an empty File when the file cannot be opened.
    static File Open(const std::string& path, const char* mode);

    std::FILE* get() const { return stream_; }
    explicit operator bool() const { return stream_ != nullptr; }

    // Writes all bytes; false on a short write.
    bool Write(std::string_view bytes);
    // Flushes and closes; true when nothing failed (also when nothing was open).
    bool Close();

  private:
    std::FILE* stream_ = nullptr;
};

}  // namespace korvane
