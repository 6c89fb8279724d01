#pragma once

#include <cstdio>

#include "platform/OperatorConsole.h"

namespace korvane::platform {

// The console without windows: each event text goes to standard output as the event list
// shows it (line ends as "\n"), each box to standard error. Questions get the safe answer, no.
// Gathering, event texts are flushed to the output by FlushEvents only (once per turn of the
// loop), not one by one.
class HeadlessConsole : public OperatorConsole {
  public:
    HeadlessConsole(std::FILE* events = stdout, std::FILE* boxes = stderr, bool gathering = false);

    void ShowMessage(std::string_view title, std::string_view text) override;
    bool AskYesNo(std::string_view title, std::string_view text) override;
    void AppendEvents(std::string_view text) override;
    void FlushEvents() override;
    void ClearEvents() override {}
    void SetStatusTitle(std::string_view) override {}
    void SetStatusLine(std::string_view) override {}
    void SetUptime(std::string_view) override {}
    void SetCountdown(std::string_view) override {}
    void SetInterval(int) override {}
    void SetSmtpStats(std::string_view) override {}
    void SetPopStats(std::string_view) override {}
    void SetRawStats(std::string_view) override {}
    void SetUserStats(std::string_view) override {}
    void SetNames(NameKind, const std::vector<NameEntry>&) override {}
    void ShowStatusWindow() override {}
    void BringToFront() override {}

    // "\r\n" and lone "\r" become "\n".
    static std::string AsTerminalText(std::string_view text);

  private:
    std::FILE* events_;
    std::FILE* boxes_;
    bool gathering_;
};

}  // namespace korvane::platform
