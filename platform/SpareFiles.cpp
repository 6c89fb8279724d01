#include "platform/SpareFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/FlushWorker.h"

namespace korvane::platform {

namespace {

// The mode this process gives a new file (0666 less the umask), read without changing the umask
// (which other threads may be using); 0644 where the kernel does not say.
unsigned NewFileMode() {
    unsigned mask = 022;
    if (std::FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
        }
        std::fclose(f);
    }
    return 0666u & ~mask;
}

}  // namespace

SpareFiles::SpareFiles(std::size_t capacity, long long maxBytes)
    : capacity_(capacity), maxBytes_(maxBytes), mode_(NewFileMode()) {}

bool SpareFiles::Keep(const std::string& path) {
    // Only a file this process could have made just now: its own, with the mode a new file gets
    // (a file another program dropped keeps its own owner and mode, so it is freed instead).
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
        st.st_size > maxBytes_ || st.st_uid != ::geteuid() || (st.st_mode & 07777) != mode_)
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (files_.size() >= capacity_) return false;
    files_.push_back(path);
    return true;
}

bool SpareFiles::TakeAs(const std::string& path) {
    std::string spare;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (files_.empty()) return false;
        spare = std::move(files_.back());
        files_.pop_back();
    }
    const int err = FlushWorker::RenameNoReplace(spare, path);
    if (err == 0) return true;
    if (err == EXDEV || err == EEXIST) {
        // Still a spare: another directory may take it.
        std::lock_guard<std::mutex> lock(mutex_);
        files_.push_back(std::move(spare));
    }
    return false;  // gone (removed by someone else): forgotten
}

std::size_t SpareFiles::Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return files_.size();
}

bool SpareFiles::WriteOver(const std::string& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    bool ok = true;
    off_t at = 0;
    while (ok && !bytes.empty()) {
        ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        at += n;
    }
    // Only the tail beyond the new length is cut: blocks written over stay allocated.
    if (ok && ::ftruncate(fd, at) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    return ok;
}

}  // namespace korvane::platform
