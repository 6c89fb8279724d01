/*
 * Caches file contents, directory listings and profile objects by path, shared across threads
 * under one mutex. Read and List answer in three steps: a result already checked in the current
 * loop turn comes back without any system call; an entry whose stamp (device, inode, size, change
 * times) still matches and that was settled when read comes back after one stat; otherwise the
 * path is read anew. A new result is kept only when the stamps before and after reading agree, and
 * each map is emptied once it reaches kMaxEntries.
 */
#include "platform/FileCache.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/LoopTurn.h"

namespace korvane::platform {

namespace {

// A change this recent may hide a second one within the same clock tick.
constexpr std::time_t kSettledSeconds = 2;
// The same where file times carry fractions of a second.
constexpr long kSettledFineNs = 100'000'000;

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Reads the regular file open at fd whole, unless it holds more than maxSize bytes. *error
// receives errno when a read fails (it stays 0 for a file that is only too large).
bool ReadAll(int fd, std::size_t maxSize, std::string& bytes, int* error) {
    char buffer[16384];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        // Interrupted reads are retried.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *error = errno;
            return false;
        }
        if (got == 0) return true;
        // Stops as soon as the total would pass maxSize, so a file that grew after fstat is still
        // refused, with error left 0.
        if (bytes.size() + static_cast<std::size_t>(got) > maxSize) return false;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace

FileCache::FileCache(std::function<std::time_t()> now, LoopTurn* turns)
    : now_(std::move(now)), turns_(turns) {}

// With an injected clock only whole seconds are compared; otherwise the real-time clock allows the
// finer check.
bool FileCache::SettledNow(const FileStamp& stamp) const {
    return now_ ? stamp.Settled(now_()) : stamp.Settled(FileStamp::Now());
}

FileStamp FileStamp::Of(const struct stat& st) {
    return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool FileStamp::operator==(const FileStamp& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && SameTime(mtime, o.mtime) &&
           SameTime(ctime, o.ctime);
}

// Example: a file changed at 100 s is settled from 102 s on; at 101 s a second change in the same
// second could leave the stamp unchanged.
bool FileStamp::Settled(std::time_t now) const {
    return now - std::max(mtime.tv_sec, ctime.tv_sec) >= kSettledSeconds;
}

bool FileStamp::Settled(const timespec& now) const {
    // Times without nanoseconds come from a coarse file system, so the two-second rule applies;
    // otherwise 100 ms past the later of mtime and ctime suffices.
    const bool fine = mtime.tv_nsec != 0 || ctime.tv_nsec != 0;
    if (!fine) return Settled(now.tv_sec);
    auto ns = [](const timespec& t) {
        return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
    };
    const long long last = std::max(ns(mtime), ns(ctime));
    return ns(now) - last >= kSettledFineNs;
}

timespec FileStamp::Now() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

std::shared_ptr<const FileCache::Reading> FileCache::Read(const std::string& path,
                                                          std::size_t maxSize) {
    // Checked already in this turn of the loop: no second look.
    const std::uint64_t turn = LoopTurn::Current(turns_);
    // With turn 0 the per-turn shortcut is off and every call stats the file.
    if (turn != 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto kept = files_.find(path);
        if (kept != files_.end() && kept->second.turn == turn) return kept->second.reading;
    }
    struct stat st {};
    // Missing or not a regular file: an empty Reading, nothing cached.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::make_shared<const Reading>();
    const FileStamp now = FileStamp::Of(st);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto kept = files_.find(path);
        // A matching stamp is trusted only for a settled entry; one read too soon after a change
        // is read again.
        if (kept != files_.end() && kept->second.settled && kept->second.stamp == now) {
            // Marks the entry as checked in this turn.
            kept->second.turn = turn;
            return kept->second.reading;
        }
    }

    auto reading = std::make_shared<Reading>();
    // Not blocking: something put in the file's place meanwhile (a pipe) must not hang the
    // reader; what was opened is asked again.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // There, but closed to this reader (a file another user made): not the same as missing.
        if (errno != ENOENT && errno != ENOTDIR) {
            reading->regular = true;
            reading->error = errno;
        }
        return reading;
    }
    struct stat before {};
    // The open file is checked again, since the path may have been replaced after stat.
    if (::fstat(fd, &before) != 0 || !S_ISREG(before.st_mode)) {
        ::close(fd);
        return reading;
    }
    reading->regular = true;
    // A file larger than maxSize is not read: readable stays false with error 0.
    if (static_cast<std::size_t>(before.st_size) <= maxSize) {
        reading->readable = ReadAll(fd, maxSize, reading->bytes, &reading->error);
    }
    // A failed or oversized read leaves no partial bytes.
    if (!reading->readable) reading->bytes.clear();
    struct stat after {};
    // Differing stamps mean the content may mix two versions: it is returned but not cached.
    const bool unchanged =
        ::fstat(fd, &after) == 0 && FileStamp::Of(after) == FileStamp::Of(before);
    ::close(fd);

    // The stamp taken on the open file is kept, so the next Read compares against the file
    // actually read.
    const FileStamp read = FileStamp::Of(before);
    if (unchanged) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (files_.size() >= kMaxEntries) files_.clear();
        // Settled is judged at read time; an unsettled entry is read again on a later turn.
        files_[path] = Entry{read, reading, SettledNow(read), turn};
    }
    return reading;
}

std::shared_ptr<const FileCache::Names> FileCache::List(const std::string& dir) {
    // An empty dir means the current directory.
    const std::string at = dir.empty() ? std::string(".") : dir;
    const std::uint64_t turn = LoopTurn::Current(turns_);
    if (turn != 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto kept = dirs_.find(at);
        if (kept != dirs_.end() && kept->second.turn == turn) return kept->second.names;
    }
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
    const FileStamp now = FileStamp::Of(st);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto kept = dirs_.find(at);
        if (kept != dirs_.end() && kept->second.settled && kept->second.stamp == now) {
            kept->second.turn = turn;
            return kept->second.names;
        }
    }

    DIR* d = ::opendir(at.c_str());
    if (d == nullptr) return nullptr;
    struct stat before {};
    const bool stamped = ::fstat(::dirfd(d), &before) == 0;
    auto names = std::make_shared<Names>();
    errno = 0;
    while (const dirent* e = ::readdir(d)) {
        std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        names->names.emplace_back(name);
        // Entries reported as symbolic links or DT_UNKNOWN are marked kAsk, since their type
        // cannot be told from the entry alone.
        names->kinds.push_back(e->d_type == DT_REG ? Names::Kind::kRegular
                               : e->d_type == DT_LNK || e->d_type == DT_UNKNOWN
                                   ? Names::Kind::kAsk
                                   : Names::Kind::kOther);
    }
    // readdir returns null both at the end and on error; errno reset to 0 beforehand tells them
    // apart, and only a complete listing is cached.
    const bool complete = errno == 0;
    struct stat after {};
    const bool unchanged = stamped && ::fstat(::dirfd(d), &after) == 0 &&
                           FileStamp::Of(after) == FileStamp::Of(before);
    ::closedir(d);

    const FileStamp read = FileStamp::Of(before);
    if (complete && unchanged) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (dirs_.size() >= kMaxEntries) dirs_.clear();
        dirs_[at] = Listing{read, names, SettledNow(read), turn};
    }
    return names;
}

// One ProfileFile per path, kept until the map is full and then dropped all at once; the caller
// gets it by value.
ProfileFile FileCache::Profile(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto kept = profiles_.find(path);
    if (kept != profiles_.end()) return kept->second;
    if (profiles_.size() >= kMaxEntries) profiles_.clear();
    return profiles_.emplace(path, ProfileFile(path, false, turns_)).first->second;
}

}  // namespace korvane::platform
