#pragma once

#include <QWidget>
#include <string>
#include <string_view>
#include <vector>

#include "platform/OperatorConsole.h"

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QSpinBox;

namespace korvane::ui {

// The status window: the event list, uptime, countdown to the next queue run, the queue
// interval control, the session and account counters and the names of accounts and lists.
// It only shows what it is given; the operator's interval changes and requests to close are
// handed on as signals. It never closes on its own: a close request is always refused here
// and left to whoever stops the server.
class StatusWindow : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kMinInterval = 1;
    static constexpr int kMaxInterval = 60;

    explicit StatusWindow(QWidget* parent = nullptr);

    void AppendEvents(std::string_view text);
    void ClearEvents();
    void SetUptime(std::string_view text);
    void SetCountdown(std::string_view text);
    // Sets the interval control without raising intervalChanged.
    void SetInterval(int minutes);
    void SetSmtpStats(std::string_view text);
    void SetPopStats(std::string_view text);
    void SetRawStats(std::string_view text);
    void SetUserStats(std::string_view text);
    void SetNames(platform::NameKind kind, const std::vector<platform::NameEntry>& entries);
    // The key of the selected entry of a name list; empty when none is selected.
    std::string SelectedName(platform::NameKind kind) const;
    // Selects the entry with the key (none when no entry has it).
    void SelectName(platform::NameKind kind, const std::string& key);
    QListWidget* NameList(platform::NameKind kind) const;

  signals:
    // The operator set a new queue interval (minutes).
    void intervalChanged(int minutes);
    // The operator tried to close the window.
    void closeRequested();
    // The operator double-clicked an entry of a name list.
    void nameActivated(platform::NameKind kind);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    QPlainTextEdit* events_;
    QLabel* uptime_;
    QLabel* countdown_;
    QSpinBox* interval_;
    QLabel* smtp_;
    QLabel* pop_;
    QLabel* raw_;
    QLabel* users_;
    QListWidget* names_[3];  // by NameKind
};

}  // namespace korvane::ui
