/*
 * Moves a single C stream between File objects, closing any stream the target already held, and
 * folds flush, stream-error and fclose failures into one Close result.
 */
#include "base/File.h"

namespace korvane {

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        Close();
        stream_ = other.stream_;
        other.stream_ = nullptr;
    }
    return *this;
}

File File::Open(const std::string& path, const char* mode) {
    return File(std::fopen(path.c_str(), mode));
}

bool File::Write(std::string_view bytes) {
    if (!stream_) return false;
    return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), stream_) == bytes.size();
}

bool File::Close() {
    if (!stream_) return true;
    bool ok = std::fflush(stream_) == 0 && !std::ferror(stream_);
    if (std::fclose(stream_) != 0) ok = false;
    // Cleared even when fclose fails, so the destructor never closes the same stream twice.
    stream_ = nullptr;
    return ok;
}

}  // namespace korvane
