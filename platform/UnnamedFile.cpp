/*
 * Owns one descriptor of an unnamed file. A move hands the descriptor over and leaves the source
 * at -1, so exactly one object ever closes it.
 */
#include "platform/UnnamedFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace korvane::platform {

UnnamedFile::~UnnamedFile() {
    Close();
}

UnnamedFile::UnnamedFile(UnnamedFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UnnamedFile& UnnamedFile::operator=(UnnamedFile&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

bool UnnamedFile::Create(const std::string& dir) {
    // Any file already held is closed first, so calling Create again drops the earlier unnamed
    // file.
    Close();
#ifdef O_TMPFILE
    // Without O_EXCL: the file may be linked into the directory later.
    fd_ = ::open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
#endif
    // Where O_TMPFILE is not defined, fd_ is still -1 after Close, so Create returns false.
    return fd_ >= 0;
}

bool UnnamedFile::Write(std::string_view bytes) {
    if (fd_ < 0) return false;
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        // A zero or failed write ends with false; bytes written before it stay in the file.
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string UnnamedFile::Label() const {
    return "/proc/self/fd/" + std::to_string(fd_);
}

void UnnamedFile::Close() {
    // fd_ is set to -1 before close, so a second Close or the destructor does nothing.
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

}  // namespace korvane::platform
