#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// What the queue knows of a message for another host beyond the message itself: how often it
// was tried, when it is due again, and why the last attempt failed. It lives in a small file
// beside the message ("KV0007.MSG" has "KV0007.QST"), written only once an attempt has failed,
// through an atomic replacement, so a restart keeps it and a reader never sees half of it.
// The file goes with its message; one left without its message is removed by the queue run.
//
// The file is lines "Key=value" (CR LF): Attempts, Queued, NextAttempt (seconds since
// 1970), LastError, DelayNotice (Yes once the sender was told of the delay). Unknown keys and
// lines that are not "Key=value" are skipped; a value out of range reads as its default.
struct QueueState {
    static constexpr const char* kExtension = ".QST";
    static constexpr std::size_t kMaxErrorLength = 500;

    int attempts = 0;
    std::int64_t queued = 0;       // when the message entered the queue; 0: unknown
    std::int64_t nextAttempt = 0;  // 0: due at once
    std::string lastError;
    bool delayNoticeSent = false;

    std::string Serialize() const;
    static QueueState Parse(std::string_view text);

    // The state file of a message file: its name up to the last "." and ".QST".
    static std::string PathFor(const std::string& messagePath);
    // The state of the message, or nullopt when it has none (never tried, or not readable).
    static std::optional<QueueState> Load(const std::string& messagePath);
    // Replaces the message's state file whole; false when it cannot be written.
    bool Save(const std::string& messagePath) const;
    // Removes the message's state file; true when none is left.
    static bool Remove(const std::string& messagePath);
};

// When a message for another host is tried again: after the n-th failed attempt it waits the
// n-th entry of the list of minutes (the last entry from then on); past its queue lifetime it
// is returned, and after the delay-notice time its sender is told once that it is late.
struct RetrySchedule {
    std::vector<int> minutes{5, 10, 20, 40, 80, 160, 240};
    int maxQueueDays = 5;
    int delayNoticeHours = 4;  // 0: no notice

    // "5,10,20": minutes from 1 to 10080 separated by commas or blanks; empty, or an entry
    // that is not such a number, gives the default list (and false).
    static bool ParseMinutes(const std::string& text, std::vector<int>& out);

    // The time of the next attempt after `attempts` failed attempts, the last one at now.
    std::int64_t NextAttempt(int attempts, std::int64_t now) const;
    // True when a message queued at `queued` has outlived the queue lifetime at now.
    bool Expired(std::int64_t queued, std::int64_t now) const;
    // True when its sender is to be told now of the delay.
    bool DelayNoticeDue(std::int64_t queued, std::int64_t now, bool alreadySent) const;
};

}  // namespace korvane
