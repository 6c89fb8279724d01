#pragma once

#include <QDialog>
#include <array>
#include <string>

class QCheckBox;
class QGroupBox;
class QLineEdit;

namespace korvane {

namespace platform {
class OperatorConsole;
}

namespace ui {

// The collection schedule editor: the remote POP3 mailbox (host, user name, password), whether
// to collect at every queue run or on the weekly schedule, whether collected mail is removed
// from the host, and for each day whether to collect and at which times. OK writes the
// schedule file.
class SchedulerDialog : public QDialog {
    Q_OBJECT
  public:
    SchedulerDialog(std::string schedulePath, platform::OperatorConsole& console,
                    QWidget* parent = nullptr);

    void accept() override;

    // A day's check boxes: its own flag, then the five kinds of times.
    static constexpr int kDayColumns = 6;

  private:
    std::string path_;
    platform::OperatorConsole& console_;
    QLineEdit* host_;
    QLineEdit* user_;
    QLineEdit* password_;
    QCheckBox* useDefault_;
    QCheckBox* removeMail_;
    QGroupBox* week_;
    std::array<std::array<QCheckBox*, kDayColumns>, 7> days_{};
};

}  // namespace ui
}  // namespace korvane
