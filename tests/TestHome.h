#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/OperatorConsole.h"

namespace korvane::test {

// A fresh temporary home for one test: made the current directory (the program directory of
// the servers made in it), removed again afterwards (the previous current directory is
// restored).
class TestHome {
  public:
    TestHome();
    ~TestHome();
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;

    // The home's absolute path, ending in "/".
    const std::string& Path() const { return path_; }
    // Path() + relative.
    std::string At(const std::string& relative) const { return path_ + relative; }

    // Writes bytes exactly as given (no line-end conversion); creates parent directories.
    void Write(const std::string& relative, std::string_view bytes) const;
    // Reads a whole file; empty when missing.
    std::string Read(const std::string& relative) const;
    bool Exists(const std::string& relative) const;
    // Names of the regular files in a directory of the home, sorted.
    std::vector<std::string> Files(const std::string& relativeDir) const;

  private:
    std::string path_;
    std::string previousDir_;
};

// A console that records what it is asked to show; questions get the answers queued in
// `answers` (then no), after `whileAsking` has run (what the loop would do while a box is open).
class RecordingConsole : public platform::OperatorConsole {
  public:
    struct Box {
        std::string title;
        std::string text;
    };
    std::vector<Box> boxes;
    std::vector<bool> answers;
    std::string events;
    std::string statusTitle, statusLine, uptime, countdown, smtp, pop, raw, users;
    int interval = 0;
    int clears = 0;
    std::vector<platform::NameEntry> names[3];  // by NameKind
    std::string selected[3];                    // what SelectedName answers, by NameKind
    bool shown = false;
    int raised = 0;
    std::function<void()> whileAsking;

    void ShowMessage(std::string_view title, std::string_view text) override {
        boxes.push_back({std::string(title), std::string(text)});
    }
    bool AskYesNo(std::string_view title, std::string_view text) override {
        boxes.push_back({std::string(title), std::string(text)});
        if (whileAsking) whileAsking();
        if (answers.empty()) return false;
        bool a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
    void AppendEvents(std::string_view text) override { events += text; }
    void ClearEvents() override {
        events.clear();
        ++clears;
    }
    void SetStatusTitle(std::string_view t) override { statusTitle = t; }
    void SetStatusLine(std::string_view t) override { statusLine = t; }
    void SetUptime(std::string_view t) override { uptime = t; }
    void SetCountdown(std::string_view t) override { countdown = t; }
    void SetInterval(int m) override { interval = m; }
    void SetSmtpStats(std::string_view t) override { smtp = t; }
    void SetPopStats(std::string_view t) override { pop = t; }
    void SetRawStats(std::string_view t) override { raw = t; }
    void SetUserStats(std::string_view t) override { users = t; }
    void SetNames(platform::NameKind kind, const std::vector<platform::NameEntry>& e) override {
        names[static_cast<int>(kind)] = e;
    }
    std::string SelectedName(platform::NameKind kind) const override {
        return selected[static_cast<int>(kind)];
    }
    void ShowStatusWindow() override { shown = true; }
    void BringToFront() override { ++raised; }
};

// True for a date text of the fixed form "Tue, 05 Mar 96 14:07:09 " followed by zone.
inline bool IsDateStamp(const std::string& s, const std::string& zone) {
    static const std::string kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const std::string kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::string form = "www, dd mmm dd dd:dd:dd ";  // w, m: names; d: digits
    if (s.size() != form.size() + zone.size() || s.substr(form.size()) != zone) return false;
    for (std::size_t i = 0; i < form.size(); ++i) {
        if (form[i] == 'd') {
            if (s[i] < '0' || s[i] > '9') return false;
        } else if (form[i] != 'w' && form[i] != 'm' && s[i] != form[i]) {
            return false;
        }
    }
    bool day = false, month = false;
    for (const std::string& d : kDays) day = day || s.compare(0, 3, d) == 0;
    for (const std::string& m : kMonths) month = month || s.compare(8, 3, m) == 0;
    return day && month;
}

// Runs the event loop until done() holds or ms milliseconds have passed; whether it holds.
bool PumpUntil(const std::function<bool()>& done, int ms = 10000);

// Sets the time zone (TZ) for one test and puts the previous setting back.
class ZoneGuard {
  public:
    ZoneGuard();
    ~ZoneGuard();
    ZoneGuard(const ZoneGuard&) = delete;
    ZoneGuard& operator=(const ZoneGuard&) = delete;
    // apply: tzset at once; without it the change counts when the code under test looks.
    void Set(const char* zone, bool apply = true);

  private:
    std::string saved_;
    bool had_ = false;
};

}  // namespace korvane::test
