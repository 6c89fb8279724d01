#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "config/ServerContext.h"
#include "platform/FileSystemSpace.h"

namespace korvane {

// Whether the file system holding the mail spool has room for new mail: at least [Queue]
// MinFreeSpace free (the larger of its size and its share of the file system) and at least 5%
// of its inodes. Without room the SMTP server refuses new transactions (452 4.3.1), and a
// message whose copies would take the spool below the reserve; the RAW pass leaves its files
// for later; mail already accepted is never touched. One line says when the room runs out and
// one when it is back.
//
// The answer is asked of the file system at most once a second (statvfs), however many
// commands ask: a client cannot make the check cost a system call per command. A file system
// that cannot be asked counts as having room; the writes themselves still fail safely.
class SpoolSpace {
  public:
    static constexpr int kMinFreeInodesPercent = 5;
    static constexpr std::chrono::milliseconds kRecheck{1000};

    using Probe = std::function<std::optional<platform::FileSystemSpace>(const std::string& dir)>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit SpoolSpace(ServerContext server, Probe probe = platform::FileSystemSpace::Of,
                        Clock clock = std::chrono::steady_clock::now);

    // Room for new mail, and for bytes more without going below the reserve.
    bool HasRoom(std::uint64_t bytes = 0);

  private:
    void Look();

    ServerContext server_;
    Probe probe_;
    Clock clock_;
    std::optional<std::chrono::steady_clock::time_point> checkedAt_;
    bool room_ = true;
    std::uint64_t spare_ = UINT64_MAX;  // free bytes above the reserve at the last look
};

}  // namespace korvane
