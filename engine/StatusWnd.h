#pragma once

#include <string>
#include <vector>

#include "platform/OperatorConsole.h"

namespace korvane {

// The status window's contents: the event list (at most 15000 characters; a longer one is
// cleared before the next text), the counters, uptime, countdown, interval and the name
// list. It keeps the values and hands each change to the console that shows them.
class StatusWnd {
  public:
    static constexpr std::size_t kEventListLimit = 15000;

    explicit StatusWnd(platform::OperatorConsole& console);

    // Appends text to the event list, clearing it first when it holds more than the limit.
    void Display(const std::string& text);
    const std::string& EventList() const { return events_; }

    void SetSmtpStats(long in, long out);
    void SetPopStats(int n);
    void SetRawStats(long n);
    void SetUserStats(int accounts);
    void SetMinutes(int n);
    void SetUptime(const std::string& text);
    void SetCountdown(const std::string& text);
    void SetStatMessage(const std::string& text);
    void SetTitle(const std::string& text);
    // The name lists: accounts, mailing lists and catalogs.
    void SetNames(platform::NameKind kind, const std::vector<platform::NameEntry>& entries);

    const std::string& Title() const { return title_; }
    const std::string& StatMessage() const { return statMessage_; }
    const std::vector<platform::NameEntry>& Names(platform::NameKind kind) const {
        return names_[static_cast<int>(kind)];
    }

  private:
    platform::OperatorConsole& console_;
    std::string events_;
    std::string title_;
    std::string statMessage_;
    std::vector<platform::NameEntry> names_[3];
};

}  // namespace korvane
