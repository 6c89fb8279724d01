/*
 * Reads and writes a message's retry state as CR LF "Key=value" text, and computes retry, expiry
 * and delay-notice times. Serialize flattens LastError to one line so no value can add a line.
 * Parse skips what it does not recognise, so a damaged file yields default fields rather than an
 * error. Load reads the state file beside the message and Save replaces it whole. RetrySchedule
 * works in seconds and converts its minutes, days and hours to seconds.
 */
#include "queue/QueueState.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>

#include "base/FileHelpers.h"
#include "platform/AtomicFile.h"

namespace korvane {

namespace {

// Load reads at most this many bytes, so Parse never sees more than 64 KiB of a file.
constexpr std::size_t kMaxStateFile = 64 * 1024;
// One week in minutes (10080), the largest interval ParseMinutes accepts.
constexpr int kMaxMinutes = 7 * 24 * 60;

bool ReadNumber(std::string_view text, std::int64_t& out) {
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number: "12x" fails on end, "-3" fails on value < 0, a number past
    // int64 fails on ec, and an empty text fails too.
    if (ec != std::errc() || end != text.data() + text.size() || value < 0) return false;
    out = value;
    return true;
}

// A value stays on its line: control characters become blanks.
std::string OneLine(std::string_view text, std::size_t limit) {
    // The text is cut to limit bytes first, so a 600-byte error keeps its first 500.
    std::string out(text.substr(0, limit));
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    }
    return out;
}

}  // namespace

std::string QueueState::Serialize() const {
    std::string out;
    out += "Attempts=" + std::to_string(attempts) + "\r\n";
    out += "Queued=" + std::to_string(queued) + "\r\n";
    out += "NextAttempt=" + std::to_string(nextAttempt) + "\r\n";
    out += "LastError=" + OneLine(lastError, kMaxErrorLength) + "\r\n";
    out += std::string("DelayNotice=") + (delayNoticeSent ? "Yes" : "No") + "\r\n";
    return out;
}

QueueState QueueState::Parse(std::string_view text) {
    QueueState s;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without "\n" is taken whole and ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Both CR LF and bare LF line ends are accepted; "Attempts=3\r" reads as 3.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        // Only the first '=' splits the line, so a LastError value may itself contain '='.
        std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
        std::int64_t n = 0;
        // A count above 1000000 leaves the default 0 rather than being cast to int.
        if (key == "Attempts" && ReadNumber(value, n) && n <= 1000000) {
            s.attempts = static_cast<int>(n);
        } else if (key == "Queued" && ReadNumber(value, n)) {
            s.queued = n;
        } else if (key == "NextAttempt" && ReadNumber(value, n)) {
            s.nextAttempt = n;
        } else if (key == "LastError") {
            s.lastError = OneLine(value, kMaxErrorLength);
        } else if (key == "DelayNotice") {
            // Only the first letter counts: "Yes", "yes" and "y" mean sent, and anything else,
            // empty included, means not.
            s.delayNoticeSent = !value.empty() && (value[0] == 'Y' || value[0] == 'y');
        }
    }
    return s;
}

std::string QueueState::PathFor(const std::string& messagePath) {
    // A dot before the last slash belongs to a directory, so "/q.d/KV0007" becomes
    // "/q.d/KV0007.QST", while "/q/KV0007.MSG" becomes "/q/KV0007.QST".
    std::size_t slash = messagePath.rfind('/');
    std::size_t dot = messagePath.rfind('.');
    std::string stem = dot == std::string::npos || (slash != std::string::npos && dot < slash)
                           ? messagePath
                           : messagePath.substr(0, dot);
    return stem + kExtension;
}

std::optional<QueueState> QueueState::Load(const std::string& messagePath) {
    std::ifstream in(PathFor(messagePath), std::ios::binary);
    // A missing or unopenable file gives nullopt; an empty file gives a default state.
    if (!in) return std::nullopt;
    std::string text;
    text.resize(kMaxStateFile);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // gcount is the number of bytes actually read, which is fewer than 64 KiB for a smaller file.
    text.resize(static_cast<std::size_t>(in.gcount()));
    return Parse(text);
}

bool QueueState::Save(const std::string& messagePath) const {
    // Losing it in a crash only means an earlier retry: no flush to the disk is waited for.
    return platform::AtomicFile::Replace(PathFor(messagePath), Serialize(), false, 0644);
}

bool QueueState::Remove(const std::string& messagePath) {
    return DeleteFile(PathFor(messagePath));
}

bool RetrySchedule::ParseMinutes(const std::string& text, std::vector<int>& out) {
    std::vector<int> parsed;
    std::string word;
    bool ok = true;
    // An empty word from doubled separators is skipped, so "5,,10" gives {5, 10}. A word that is
    // not a number from 1 to 10080 spoils the whole list.
    auto take = [&]() {
        if (word.empty()) return;
        std::int64_t n = 0;
        if (ReadNumber(word, n) && n >= 1 && n <= kMaxMinutes) {
            parsed.push_back(static_cast<int>(n));
        } else {
            ok = false;
        }
        word.clear();
    };
    for (char c : text) {
        if (c == ',' || c == ' ' || c == '\t' || c == ';') {
            take();
        } else {
            word += c;
        }
    }
    take();
    // out gets the default list even on failure, so the caller can use it either way.
    if (!ok || parsed.empty()) {
        out = RetrySchedule().minutes;
        return false;
    }
    out = std::move(parsed);
    return true;
}

std::int64_t RetrySchedule::NextAttempt(int attempts, std::int64_t now) const {
    // An empty list waits a fixed 240 minutes.
    if (minutes.empty()) return now + 240 * 60;
    // An attempts value of 0 or below counts as the first attempt, and past the list's end the
    // last entry repeats. With the default list, attempts 3 waits 20 minutes and attempts 9 waits
    // 240.
    std::size_t i = static_cast<std::size_t>(std::max(attempts, 1) - 1);
    return now + static_cast<std::int64_t>(minutes[std::min(i, minutes.size() - 1)]) * 60;
}

bool RetrySchedule::Expired(std::int64_t queued, std::int64_t now) const {
    // A queued time of 0 (unknown) never expires. Five days is 432000 seconds, and the age must
    // exceed it strictly.
    return queued > 0 && now - queued > static_cast<std::int64_t>(maxQueueDays) * 86400;
}

bool RetrySchedule::DelayNoticeDue(std::int64_t queued, std::int64_t now, bool alreadySent) const {
    // The notice is due once the age reaches the hours (4 hours is 14400 seconds), and only while
    // it has not been sent.
    return delayNoticeHours > 0 && !alreadySent && queued > 0 &&
           now - queued >= static_cast<std::int64_t>(delayNoticeHours) * 3600;
}

}  // namespace korvane
