/*
 * Wraps one non-blocking inotify descriptor. Add registers directories for entry creation,
 * deletion and moves. Drain reads every queued event, turning named entry events into Changes and
 * the end of a watch into its id in ended. If the descriptor could not be created, Add returns -1
 * and Drain returns false.
 */
#include "platform/DirectoryWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace korvane::platform {

DirectoryWatch::DirectoryWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

DirectoryWatch::~DirectoryWatch() {
    if (fd_ >= 0) ::close(fd_);
}

int DirectoryWatch::Add(const std::string& dir) {
    if (fd_ < 0) return -1;
    const std::uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                               IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    // IN_ONLYDIR makes the call fail for anything but a directory, and an empty path watches the
    // current directory.
    int wd = ::inotify_add_watch(fd_, dir.empty() ? "." : dir.c_str(), mask);
    return wd < 0 ? -1 : wd;
}

bool DirectoryWatch::Drain(std::vector<Change>& changes, std::vector<int>& ended) {
    if (fd_ < 0) return false;
    bool complete = true;
    alignas(struct inotify_event) char buffer[16384];
    while (true) {
        ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // EAGAIN: nothing more now
        std::size_t at = 0;
        while (at + sizeof(struct inotify_event) <= static_cast<std::size_t>(n)) {
            struct inotify_event ev;
            // The header is copied out rather than cast in place, so it is read whatever the
            // alignment of its offset. The name follows it and is padded with NUL bytes up to len.
            std::memcpy(&ev, buffer + at, sizeof ev);
            const char* name = buffer + at + sizeof ev;
            at += sizeof ev + ev.len;
            if (ev.mask & IN_Q_OVERFLOW) {
                complete = false;
            } else if (ev.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                // A directory renamed away keeps its watch; drop it, the path means another now.
                if (ev.mask & IN_MOVE_SELF) ::inotify_rm_watch(fd_, ev.wd);
                // A deleted directory gives IN_IGNORED after IN_DELETE_SELF, so the same id can be
                // listed twice.
                ended.push_back(ev.wd);
            } else if (ev.len > 0 &&
                       (ev.mask & (IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM))) {
                changes.push_back({ev.wd, std::string(name, ::strnlen(name, ev.len)),
                                   (ev.mask & (IN_DELETE | IN_MOVED_FROM)) != 0});
            }
        }
    }
    return complete;
}

}  // namespace korvane::platform
