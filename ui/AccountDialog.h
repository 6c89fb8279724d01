#pragma once

#include <QDialog>
#include <string>

#include "config/ServerContext.h"
#include "tables/UserPacket.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace korvane {

class UserListObj;
namespace platform {
class OperatorConsole;
}

namespace ui {

// The account editor: every field of one account, new (index -1) or existing. For a new
// account the account templates fill the mailbox, directories, POP name and POP password
// from the real name as it is typed; the operator may change them afterwards. OK stores the
// account through AccountEditor (the same checks and steps as the import and the command
// line); a refusal is shown on the console and the editor stays open. An edit is saved over
// the record as it was read when the editor opened, so a change made meanwhile by another
// writer is refused rather than overwritten. The server's own account keeps its mailbox,
// real name and mailbox format, and never forwards or decodes: those fields are disabled.
class AccountDialog : public QDialog {
    Q_OBJECT
  public:
    AccountDialog(const ServerContext& server, UserListObj& users, int index,
                  platform::OperatorConsole& console, QWidget* parent = nullptr);

    void accept() override;

  private:
    void ApplyTemplates(const QString& realName);
    void ChooseSignature();

    ServerContext server_;
    UserListObj& users_;
    platform::OperatorConsole& console_;
    const bool newAccount_;
    std::string originalRecord_;  // the record as read; empty for a new account
    UserPacket packet_;

    QLineEdit* mailbox_;
    QLineEdit* realName_;
    QLineEdit* mailDir_;
    QLineEdit* fileDir_;
    QLineEdit* popName_;
    QLineEdit* popPassword_;
    QCheckBox* autoDecode_;
    QCheckBox* forwarding_;
    QCheckBox* popAccess_;
    QCheckBox* remoteControl_;
    QLineEdit* forwardAddress_;
    QComboBox* format_;
    QLineEdit* signatureFile_;
};

}  // namespace ui
}  // namespace korvane
