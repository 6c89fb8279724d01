/*
 * Thin wrappers over POSIX flushing and exclusive creation: each opens a descriptor, calls fsync,
 * syncfs or nothing on it, closes it, and reports success as a bool.
 */
#include "platform/FileSync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

namespace korvane::platform {

bool FileSync::SyncFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool FileSync::SyncDirectory(const std::string& dir) {
    // An empty name stands for the current directory.
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool FileSync::SyncFileSystems(const std::vector<std::string>& paths) {
    std::set<dev_t> done;
    bool ok = true;
    for (const std::string& path : paths) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            ok = false;
            continue;
        }
        // A path on a device already flushed is skipped, since one syncfs covers its whole file
        // system; a path whose stat fails makes the result false without stopping the rest.
        if (!done.insert(st.st_dev).second) continue;
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::syncfs(fd) != 0) ok = false;
        if (fd >= 0) ::close(fd);
    }
    return ok;
}

bool FileSync::CreateExclusive(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace korvane::platform
