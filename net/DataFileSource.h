#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "base/File.h"
#include "message/LineSource.h"

namespace korvane {

// A received data file read back line by line, in pieces of at most kPiece bytes; every byte
// is kept. Failed() tells a read error from the end of the file.
class DataFileSource : public LineSource {
  public:
    static constexpr std::size_t kPiece = 8192;

    explicit DataFileSource(const std::string& path) : file_(File::Open(path, "rb")) {}
    bool IsOpen() const { return static_cast<bool>(file_); }
    bool Failed() const { return failed_; }

    bool ReadLine(std::string& piece) override {
        piece.clear();
        if (!file_) return false;
        // Keep a whole piece in view, so a line start always comes with enough bytes.
        if (buffer_.size() - pos_ < kPiece && !eof_) Fill();
        if (pos_ >= buffer_.size()) return false;
        std::size_t avail = std::min(buffer_.size() - pos_, kPiece);
        const char* start = buffer_.data() + pos_;
        const void* lf = std::memchr(start, '\n', avail);
        std::size_t n =
            lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1 : avail;
        piece.assign(start, n);
        pos_ += n;
        return true;
    }

  private:
    void Fill() {
        buffer_.erase(0, pos_);
        pos_ = 0;
        char block[65536];
        while (buffer_.size() < kPiece && !eof_) {
            std::size_t n = std::fread(block, 1, sizeof block, file_.get());
            buffer_.append(block, n);
            if (n < sizeof block) {
                eof_ = true;
                failed_ = std::ferror(file_.get()) != 0;
            }
        }
    }

    File file_;
    std::string buffer_;
    std::size_t pos_ = 0;
    bool eof_ = false;
    bool failed_ = false;
};

// Received data kept in memory, read line by line in the same pieces as DataFileSource.
class DataMemorySource : public LineSource {
  public:
    explicit DataMemorySource(std::string_view data) : data_(data) {}

    bool ReadLine(std::string& piece) override {
        piece.clear();
        if (pos_ >= data_.size()) return false;
        std::size_t avail = std::min(data_.size() - pos_, DataFileSource::kPiece);
        const char* start = data_.data() + pos_;
        const void* lf = std::memchr(start, '\n', avail);
        std::size_t n =
            lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1 : avail;
        piece.assign(start, n);
        pos_ += n;
        return true;
    }

  private:
    std::string_view data_;
    std::size_t pos_ = 0;
};

// Bytes written to an open File.
class FileByteSink : public ByteSink {
  public:
    explicit FileByteSink(File& file) : file_(file) {}
    bool Write(std::string_view bytes) override { return file_.Write(bytes); }

  private:
    File& file_;
};

}  // namespace korvane
