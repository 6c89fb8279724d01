#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "config/ServerContext.h"
#include "tables/TableFile.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;

namespace korvane {

class TGroupList;
class UserListObj;

namespace platform {
class OperatorConsole;
}

namespace ui {

// The list editor: a mailing list's name, its properties (subscriptions, read-only,
// moderator, welcome file, suppression file) and its members. The accounts are offered as
// members and moderators in the form "mailbox (Real Name)". OK checks the list, writes its
// file whole and updates the list of groups; members added here are then sent the
// subscription notice and the list's welcome file.
class GroupDialog : public QDialog {
    Q_OBJECT
  public:
    // name empty: a new list.
    GroupDialog(const ServerContext& server, platform::OperatorConsole& console, UserListObj& users,
                TGroupList& groups, const std::string& name, QWidget* parent = nullptr);

    void accept() override;
    // Adds the typed member (see GroupEditor::MemberLineFor); a line present already is not
    // added twice.
    void AddMember();
    void RemoveMembers();
    // Opens the list's suppression file in the suppression editor; a list without one gets
    // "<name>.sup" in the program directory.
    void EditKillFile();

  private:
    void ChooseFile(QLineEdit* field, const QString& title);

    ServerContext server_;
    platform::OperatorConsole& console_;
    UserListObj& users_;
    TGroupList& groups_;
    std::string originalName_;
    std::vector<std::string> added_;  // member lines added in this editor
    table_file::Snapshot read_;       // the edited list's file as shown (missing: a new one)

    QLineEdit* name_;
    QCheckBox* subscriptions_;
    QCheckBox* readOnly_;
    QCheckBox* moderated_;
    QComboBox* moderator_;
    QLineEdit* welcomeFile_;
    QLineEdit* killFile_;
    QListWidget* members_;
    QComboBox* newMember_;
};

}  // namespace ui
}  // namespace korvane
