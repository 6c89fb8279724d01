/*
 * Replaces files by write-then-rename. Replace and Prepare both write the content into
 * Target(path) + ".tmp". RenameOver then gives that file the old file's owner and mode, optionally
 * flushes it, renames it over the target and, when durable, flushes the directory. Prepare stops
 * before the rename so a later group commit can rename several files together. Any failure removes
 * the temporary file.
 */
#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/FileSync.h"
#include "platform/LoopTurn.h"

namespace korvane::platform {

namespace {

std::string DirectoryOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    // The trailing slash is kept: "/var/spool/box" gives "/var/spool/", and a bare name gives ".".
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

bool WriteAll(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // Only a write interrupted by a signal is retried. A write that fails or writes nothing
        // fails the whole call, and a short write continues where it stopped.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Gives the open temporary file the owner and permissions of the file it will replace.
bool TakeOverAttributes(int fd, const std::string& target) {
    struct stat old {};
    if (::stat(target.c_str(), &old) != 0) return true;  // a new file: the usual mode
    // Only root can give a file away; anyone else's files are theirs already.
    [[maybe_unused]] int r = ::fchown(fd, old.st_uid, old.st_gid);
    // The mask keeps the permission, set-id and sticky bits of the old mode and drops its file
    // type bits.
    return ::fchmod(fd, old.st_mode & 07777) == 0;
}

}  // namespace

std::string AtomicFile::Target(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        // realpath follows the whole chain of links. When it fails, as for a dangling link, the
        // path itself is returned, so the rename then replaces the link.
        if (::realpath(path.c_str(), resolved) != nullptr) return resolved;
    }
    return path;
}

bool AtomicFile::Replace(const std::string& path, std::string_view bytes, bool durable,
                         unsigned newMode, LoopTurn* turns) {
    const std::string target = Target(path);
    // A leftover of a crash goes first; the work file is always a new one, never a link.
    const std::string temp = target + ".tmp";
    std::remove(temp.c_str());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    static_cast<mode_t>(newMode & 0777));
    if (fd < 0) return false;
    bool ok = WriteAll(fd, bytes);
    // A failing close counts as a failed write, since some errors of writing are only reported
    // there.
    if (::close(fd) != 0) ok = false;
    if (!ok) {
        std::remove(temp.c_str());
        return false;
    }
    return RenameOver(temp, target, durable, turns);
}

std::string AtomicFile::Prepare(const std::string& path, std::string_view bytes, unsigned newMode) {
    const std::string target = Target(path);
    const std::string temp = target + ".tmp";
    std::remove(temp.c_str());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    static_cast<mode_t>(newMode & 0777));
    if (fd < 0) return {};
    bool ok = WriteAll(fd, bytes) && TakeOverAttributes(fd, target);
    if (::close(fd) != 0) ok = false;
    if (!ok) {
        std::remove(temp.c_str());
        return {};
    }
    return temp;
}

bool AtomicFile::RenameOver(const std::string& temp, const std::string& path, bool durable,
                            LoopTurn* turns) {
    const std::string target = Target(path);
    bool ok = true;
    int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ok = false;
    } else {
        ok = TakeOverAttributes(fd, target);
        // Flushing before the rename means the name never points at content that is not yet on
        // disk.
        if (ok && durable) ok = ::fsync(fd) == 0;
        ::close(fd);
    }
    const bool renamed = ok && std::rename(temp.c_str(), target.c_str()) == 0;
    if (renamed) LoopTurn::Changed(turns);
    if (!renamed) {
        std::remove(temp.c_str());
        return false;
    }
    if (durable) FileSync::SyncDirectory(DirectoryOf(target));
    return true;
}

}  // namespace korvane::platform
