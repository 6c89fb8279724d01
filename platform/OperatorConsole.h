#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::platform {

// Titles of the boxes the server shows to the operator.
inline constexpr std::string_view kTitleInformation = "Program Information";
inline constexpr std::string_view kTitleQuestion = "Program Question";
inline constexpr std::string_view kTitleProgramError = "Program Error";
inline constexpr std::string_view kTitleSeriousError = "Serious Error";
inline constexpr std::string_view kTitleError = "Error";
inline constexpr std::string_view kTitleNetworkError = "Network Error";

// The status window's name lists; the selection in each is what Edit and Delete act on.
enum class NameKind { kAccount, kList, kCatalog };
struct NameEntry {
    std::string key;   // what the engine finds the entry by again (an account's record, a name)
    std::string text;  // what the operator sees
    bool operator==(const NameEntry&) const = default;
};

// What the engine needs of whoever watches it: message boxes, the status window's fields and
// the status line. The windowed console draws them; the headless one prints event lines on
// standard output and boxes on standard error, answering every question with its safe choice.
class OperatorConsole {
  public:
    virtual ~OperatorConsole() = default;

    // A box with an OK button. It only informs: the caller goes on at once, and the box stays
    // until the operator closes it (a console may show one box for repeats of the same text).
    virtual void ShowMessage(std::string_view title, std::string_view text) = 0;
    // The same box, and then once the operator has closed it (at once where boxes are not
    // waited for): for a step of the operator's that follows what the box tells. then runs on
    // a later turn of the loop; its owner guards itself against having gone meanwhile.
    virtual void ShowMessageThen(std::string_view title, std::string_view text,
                                 std::function<void()> then) {
        ShowMessage(title, text);
        if (then) then();
    }
    // A yes/no box that waits for the answer; true for yes. Only for the operator's own
    // actions (a menu command, closing a window), never from a queue run, a timer or a
    // session. Consoles that cannot ask answer no, the safe choice.
    virtual bool AskYesNo(std::string_view title, std::string_view text) = 0;

    // The status window's event list: text appended as it is (it carries its own line ends).
    virtual void AppendEvents(std::string_view text) = 0;
    // Shows what AppendEvents gathered (a console may gather the texts of one turn of the
    // loop; the router calls this once the turn's work is done).
    virtual void FlushEvents() {}
    virtual void ClearEvents() = 0;

    virtual void SetStatusTitle(std::string_view title) = 0;
    virtual void SetStatusLine(std::string_view text) = 0;
    virtual void SetUptime(std::string_view text) = 0;
    virtual void SetCountdown(std::string_view text) = 0;
    virtual void SetInterval(int minutes) = 0;
    virtual void SetSmtpStats(std::string_view text) = 0;
    virtual void SetPopStats(std::string_view text) = 0;
    virtual void SetRawStats(std::string_view text) = 0;
    virtual void SetUserStats(std::string_view text) = 0;
    virtual void SetNames(NameKind kind, const std::vector<NameEntry>& entries) = 0;
    // The key of the entry selected in the kind's list; empty when none is, or where there
    // are no windows to select in.
    virtual std::string SelectedName(NameKind) const { return {}; }

    // Shows the status window once start-up has filled it.
    virtual void ShowStatusWindow() = 0;
    // A second start in the same home asked to see the running server.
    virtual void BringToFront() = 0;
};

}  // namespace korvane::platform
