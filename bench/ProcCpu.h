#pragma once

// CPU time of running servers as /proc shows it. A server is measured as a tree: the process
// given and every process below it, so a server that forks (Postfix's master and its smtpd,
// cleanup, qmgr..., Dovecot's master and its login and pop3 processes) counts whole. A process
// that ends during a run is still counted: its parent adds its CPU time once it reaps it
// (cutime, cstime), and both sit inside the tree.
#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korvane::bench {

struct ProcEntry {
    std::string name;              // the command name, as in /proc/<pid>/comm
    pid_t parent = 0;              //
    unsigned long long start = 0;  // start time: tells a reused pid apart
    long own = 0;                  // utime + stime, in clock ticks
    long reaped = 0;               // cutime + cstime: the children it has reaped
};

using ProcTable = std::map<pid_t, ProcEntry>;

// One process's entry from /proc/<pid>/stat; false when it has gone or cannot be read.
inline bool ReadProc(pid_t pid, ProcEntry& entry) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE* file = std::fopen(path, "r");
    if (!file) return false;
    char text[1024];
    std::size_t size = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    text[size] = '\0';
    std::string stat(text, size);
    // The name may hold blanks and parentheses: it runs from the first '(' to the last ')'.
    std::size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    entry.name = stat.substr(open + 1, close - open - 1);
    std::vector<std::string> fields;  // fields[0] is field 3 (the state)
    std::size_t pos = close + 2;
    while (pos < stat.size() && fields.size() < 20) {
        std::size_t end = stat.find(' ', pos);
        if (end == std::string::npos) end = stat.size();
        fields.push_back(stat.substr(pos, end - pos));
        pos = end + 1;
    }
    if (fields.size() < 20) return false;
    auto field = [&](int n) { return std::strtoll(fields[n - 3].c_str(), nullptr, 10); };
    entry.parent = static_cast<pid_t>(field(4));
    entry.own = static_cast<long>(field(14) + field(15));
    entry.reaped = static_cast<long>(field(16) + field(17));
    entry.start = std::strtoull(fields[22 - 3].c_str(), nullptr, 10);
    return true;
}

// The processes given and all their descendants, as they are now.
inline ProcTable ReadTrees(const std::vector<pid_t>& roots) {
    ProcTable all;
    if (DIR* dir = ::opendir("/proc")) {
        while (dirent* e = ::readdir(dir)) {
            char* end = nullptr;
            long pid = std::strtol(e->d_name, &end, 10);
            if (pid <= 0 || *end != '\0') continue;
            ProcEntry entry;
            if (ReadProc(static_cast<pid_t>(pid), entry)) all[static_cast<pid_t>(pid)] = entry;
        }
        ::closedir(dir);
    }
    std::set<pid_t> inside(roots.begin(), roots.end());
    // Parents' pids are lower only until pids wrap: repeat until nothing joins.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, entry] : all) {
            if (!inside.count(pid) && inside.count(entry.parent)) {
                inside.insert(pid);
                grew = true;
            }
        }
    }
    ProcTable tree;
    for (pid_t pid : inside) {
        auto it = all.find(pid);
        if (it != all.end()) tree.insert(*it);
    }
    return tree;
}

inline double TickSeconds() {
    return 1.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct CpuUse {
    double seconds = 0;  // the whole trees' CPU time between the start and the end
    // Seconds by command name, largest first; "(ended)" is what processes did between their
    // last reading and their end, which /proc no longer tells by name.
    std::vector<std::pair<std::string, double>> byName;
};

// Follows the trees through a run: a thread reads them every 200 ms, so a process that ends
// before the run does (Postfix's cleanup and local processes come and go) is still told by
// name, up to its last reading; only what it did after that is "(ended)". The thread's own CPU
// time is kept apart, so a client that follows the servers does not charge itself for it.
class ProcWatch {
  public:
    explicit ProcWatch(std::vector<pid_t> roots) : roots_(std::move(roots)) {
        before_ = ReadTrees(roots_);
        Note(before_, true);
        if (!roots_.empty()) sampler_ = std::thread([this] { Sample(); });
    }
    ~ProcWatch() { Stop(); }

    // The CPU time between the start and now; the thread stops.
    CpuUse End() {
        Stop();
        ProcTable after = ReadTrees(roots_);
        Note(after, false);
        auto total = [](const ProcTable& t) {
            long sum = 0;
            for (const auto& [pid, e] : t) sum += e.own + e.reaped;
            return sum;
        };
        const long all = total(after) - total(before_);
        std::map<std::string, long> names;
        long named = 0;
        for (const auto& [key, seen] : seen_) {
            if (seen.last <= seen.first) continue;
            names[seen.name] += seen.last - seen.first;
            named += seen.last - seen.first;
        }
        if (all > named) names["(ended)"] += all - named;
        CpuUse use;
        use.seconds = static_cast<double>(all) * TickSeconds();
        for (const auto& [name, ticks] : names)
            use.byName.emplace_back(name, static_cast<double>(ticks) * TickSeconds());
        std::sort(use.byName.begin(), use.byName.end(),
                  [](const auto& a, const auto& b) { return a.second > b.second; });
        return use;
    }

    // The CPU seconds the following thread spent.
    double OwnSeconds() const { return ownSeconds_; }

  private:
    struct Seen {
        std::string name;
        long first = 0;  // CPU ticks at the start, 0 for a process that started during the run
        long last = 0;   // at its last reading
    };

    void Note(const ProcTable& table, bool atStart) {
        for (const auto& [pid, e] : table) {
            auto [it, added] = seen_.try_emplace({pid, e.start});
            if (added) {
                it->second.name = e.name;
                it->second.first = atStart ? e.own : 0;
            }
            it->second.last = e.own;
        }
    }

    void Sample() {
        while (!stop_) {
            for (int i = 0; i < 20 && !stop_; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!stop_) Note(ReadTrees(roots_), false);
        }
        rusage use{};
        ::getrusage(RUSAGE_THREAD, &use);
        ownSeconds_ = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
                      static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    }

    void Stop() {
        stop_ = true;
        if (sampler_.joinable()) sampler_.join();
    }

    std::vector<pid_t> roots_;
    ProcTable before_;
    std::map<std::pair<pid_t, unsigned long long>, Seen> seen_;  // by pid and start time
    std::atomic<bool> stop_{false};
    std::thread sampler_;
    double ownSeconds_ = 0;
};

// "smtpd 0.81 s, cleanup 0.20 s, ..." for a report line.
inline std::string ByName(const CpuUse& use) {
    std::string text;
    for (const auto& [name, seconds] : use.byName) {
        if (seconds <= 0) continue;
        char item[128];
        std::snprintf(item, sizeof item, "%s%s %.2f s", text.empty() ? "" : ", ", name.c_str(),
                      seconds);
        text += item;
    }
    return text.empty() ? "none" : text;
}

}  // namespace korvane::bench
