/*
 * Keeps the status window's values in this object and hands each change on to the operator
 * console. Event text goes to both the kept list and the console, counters are formatted as text
 * before they are passed on, and the title, status line and name lists are stored so that their
 * getters return what the console last received.
 */
#include "engine/StatusWnd.h"

#include "base/Strings.h"
#include "platform/OperatorConsole.h"

namespace korvane {

StatusWnd::StatusWnd(platform::OperatorConsole& console) : console_(console) {}

void StatusWnd::Display(const std::string& text) {
    // The check comes before the append, so the list can pass the limit by one text: at 14990
    // characters a 100-character line makes 15090, and the next Display clears it first.
    if (events_.size() > kEventListLimit) {
        events_.clear();
        console_.ClearEvents();
    }
    events_ += text;
    console_.AppendEvents(text);
}

void StatusWnd::SetSmtpStats(long in, long out) {
    console_.SetSmtpStats(text::Format("%ld / %ld", in, out));
}
void StatusWnd::SetPopStats(int n) {
    console_.SetPopStats(text::Format("%d", n));
}
void StatusWnd::SetRawStats(long n) {
    console_.SetRawStats(text::Format("%ld", n));
}
void StatusWnd::SetUserStats(int accounts) {
    console_.SetUserStats(text::Format("%d", accounts));
}
void StatusWnd::SetMinutes(int n) {
    console_.SetInterval(n);
}
void StatusWnd::SetUptime(const std::string& text) {
    console_.SetUptime(text);
}
void StatusWnd::SetCountdown(const std::string& text) {
    console_.SetCountdown(text);
}

void StatusWnd::SetStatMessage(const std::string& text) {
    statMessage_ = text;
    console_.SetStatusLine(text);
}

void StatusWnd::SetTitle(const std::string& text) {
    title_ = text;
    console_.SetStatusTitle(text);
}

void StatusWnd::SetNames(platform::NameKind kind, const std::vector<platform::NameEntry>& entries) {
    std::vector<platform::NameEntry>& kept = names_[static_cast<int>(kind)];
    if (kept == entries) return;  // unchanged: the operator's selection stays as it is
    kept = entries;
    console_.SetNames(kind, entries);
}

}  // namespace korvane
