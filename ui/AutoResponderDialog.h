#pragma once

#include <QDialog>
#include <string>

#include "config/ServerContext.h"

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace korvane {

class UserListObj;
namespace platform {
class OperatorConsole;
}

namespace ui {

// The auto-responder editor: every account listed as "mailbox (real name)"; choosing one
// shows its response script, its program and whether the program gets the message file.
// Apply writes the three values to the auto-response file (or removes the account's section
// when both paths are empty); Erase removes the section after asking. Each button writes at
// once, so the file is always what the editor last showed as applied.
class AutoResponderDialog : public QDialog {
    Q_OBJECT
  public:
    AutoResponderDialog(const ServerContext& server, UserListObj& users,
                        platform::OperatorConsole& console, QWidget* parent = nullptr);

    // True once Apply or Erase changed the file.
    bool Changed() const { return changed_; }

    void Apply();
    void Erase();

  private:
    std::string SelectedMailbox() const;
    void LoadSelected();
    void Browse(QLineEdit* field, const QString& title, const QString& filter);

    ServerContext server_;
    platform::OperatorConsole& console_;
    bool changed_ = false;

    QListWidget* accounts_;
    QGroupBox* responder_;
    QLineEdit* mailBackFile_;
    QLineEdit* runProcess_;
    QCheckBox* passMessage_;
    QPushButton* apply_;
    QPushButton* erase_;
};

}  // namespace ui
}  // namespace korvane
