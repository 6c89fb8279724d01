#include "queue/MessageFileName.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "base/FileHelpers.h"
#include "base/Strings.h"
#include "platform/DirectoryWatch.h"
#include "platform/FileSync.h"

namespace korvane {

namespace {

// Which numbers are taken in a directory for one prefix and extension. The set is made from
// one listing and then kept exact by watching the directory: names that appear or vanish, by
// our hand or another program's, are applied as they come, so a pass that makes thousands of
// names costs one listing, not thousands of probes, and a number freed is seen at once. The
// directory's change time is checked as well (a change the watch cannot see, such as one on a
// network file system, makes it list again). A directory that cannot be watched is listed at
// every call: its time alone cannot tell two changes within one clock tick apart.
struct UsedNumbers {
    bool exact = false;
    long long changeNs = -1;
    std::set<long> used;
};

long long ChangeTime(const std::string& dir) {
    struct stat st {};
    if (::stat(dir.empty() ? "." : dir.c_str(), &st) != 0) return -2;
    return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

using CacheKey = std::tuple<std::string, std::string, std::string>;

struct State {
    platform::DirectoryWatch watch;
    std::map<CacheKey, UsedNumbers> numbers;
    std::map<std::string, int> watchOf;  // directory text -> watch id
};

State& TheState() {
    static State state;
    return state;
}

// The number in name when it is prefix + digits + extension, else -1.
long NumberIn(const std::string& name, const std::string& prefix, const std::string& extension) {
    if (name.size() < prefix.size() + extension.size() + 4) return -1;
    if (name.compare(0, prefix.size(), prefix) != 0) return -1;
    if (name.compare(name.size() - extension.size(), extension.size(), extension) != 0) return -1;
    std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - extension.size());
    if (digits.size() > 9) return -1;
    long n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    // "%04d" writes at least four digits and no other leading zeros.
    if (digits.size() > 4 && digits.front() == '0') return -1;
    return n;
}

// Applies what the watch saw since the last call to every set it concerns.
void ApplyChanges(State& s) {
    std::vector<platform::DirectoryWatch::Change> changes;
    std::vector<int> ended;
    const bool complete = s.watch.Drain(changes, ended);
    if (!complete) {
        for (auto& [key, entry] : s.numbers) entry.exact = false;
    }
    for (const auto& change : changes) {
        for (auto& [key, entry] : s.numbers) {
            auto w = s.watchOf.find(std::get<0>(key));
            if (w == s.watchOf.end() || w->second != change.watch) continue;
            long n = NumberIn(change.name, std::get<1>(key), std::get<2>(key));
            if (n < 0) continue;
            if (change.removed) {
                entry.used.erase(n);
            } else {
                entry.used.insert(n);
            }
        }
    }
    for (int id : ended) {
        for (auto w = s.watchOf.begin(); w != s.watchOf.end();) {
            if (w->second != id) {
                ++w;
                continue;
            }
            for (auto& [key, entry] : s.numbers) {
                if (std::get<0>(key) == w->first) entry.exact = false;
            }
            w = s.watchOf.erase(w);
        }
    }
}

// The directory's watch id, starting one when there is none; -1 when it cannot be watched.
int WatchFor(State& s, const std::string& dir) {
    auto w = s.watchOf.find(dir);
    if (w != s.watchOf.end()) return w->second;
    int id = s.watch.Add(dir);
    if (id >= 0) s.watchOf[dir] = id;
    return id;
}

void Rescan(UsedNumbers& entry, const std::string& dir, const std::string& prefix,
            const std::string& extension) {
    entry.used.clear();
    std::error_code ec;
    std::filesystem::directory_iterator it(dir.empty() ? "." : dir, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        long n = NumberIn(it->path().filename().string(), prefix, extension);
        if (n >= 0) entry.used.insert(n);
    }
}

std::string NameFor(const std::string& dir, const std::string& prefix, long n,
                    const std::string& ext) {
    return text::Format("%s%s%04ld%s", dir.c_str(), prefix.c_str(), n, ext.c_str());
}

}  // namespace

std::string GenMessageFileName(const std::string& directory, const std::string& prefix,
                               std::string& extension) {
    if (extension.empty() || extension.front() != '.') extension.insert(0, ".");
    State& s = TheState();
    ApplyChanges(s);
    UsedNumbers& entry = s.numbers[CacheKey{directory, prefix, extension}];
    // The watch starts before the listing, so nothing between the two is missed.
    const bool watched = WatchFor(s, directory) >= 0;
    long long now = ChangeTime(directory);
    if (!watched || !entry.exact || now != entry.changeNs) {
        Rescan(entry, directory, prefix, extension);
        entry.exact = watched;
        entry.changeNs = now;
    }

    long n = 0;
    for (long used : entry.used) {
        if (used != n) break;
        ++n;
    }
    while (true) {
        std::string path = NameFor(directory, prefix, n, extension);
        if (platform::FileSync::CreateExclusive(path)) {
            entry.used.insert(n);
            entry.changeNs = ChangeTime(directory);
            return path;
        }
        if (errno != EEXIST) {
            entry.exact = false;  // nothing was made: look again next time
            return path;
        }
        entry.used.insert(n);
        while (entry.used.count(n) != 0) ++n;
    }
}

std::string GenMessageFileName(const std::string& directory, const std::string& prefix,
                               const char* extension) {
    std::string ext = extension;
    return GenMessageFileName(directory, prefix, ext);
}

long long DirectoryChangeTime(const std::string& directory) {
    return ChangeTime(directory);
}

void NoteOwnChange(const std::string& directory, long long before) {
    long long after = ChangeTime(directory);
    for (auto& [key, entry] : TheState().numbers) {
        if (std::get<0>(key) == directory && entry.changeNs == before) entry.changeNs = after;
    }
}

bool DeleteMessageFile(const std::string& path) {
    std::size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    long long before = ChangeTime(dir);
    bool gone = DeleteFile(path);
    long long after = ChangeTime(dir);
    for (auto& [key, entry] : TheState().numbers) {
        if (std::get<0>(key) != dir) continue;
        long n = NumberIn(name, std::get<1>(key), std::get<2>(key));
        if (n >= 0 && gone) entry.used.erase(n);
        // Our own deletion does not make the memory stale; a change by others does.
        if (entry.changeNs == before) entry.changeNs = after;
    }
    return gone;
}

}  // namespace korvane
