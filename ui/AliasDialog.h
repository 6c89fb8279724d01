#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "config/ServerContext.h"
#include "tables/TableFile.h"

class QLineEdit;
class QListWidget;

namespace korvane {

class TGroupList;
class UserListObj;
namespace platform {
class OperatorConsole;
}

namespace ui {

class EntryList;

// The alias editor: the table's "alias = target" entries in file order; a new alias is a name
// and a target chosen from the accounts ("mailbox (real name)") and the local lists ("Name
// (Local List)"). Remove drops the selected entry; OK rewrites the table whole.
class AliasDialog : public QDialog {
    Q_OBJECT
  public:
    AliasDialog(const ServerContext& server, platform::OperatorConsole& console,
                const UserListObj& users, const TGroupList& groups, QWidget* parent = nullptr);

    // Adds the alias of the name field for the chosen target, or shows why not.
    void Add();
    std::vector<std::string> Entries() const;

    void accept() override;

  private:
    ServerContext server_;
    platform::OperatorConsole& console_;
    const UserListObj& users_;
    QLineEdit* alias_;
    QListWidget* targets_;
    EntryList* entries_;
    table_file::Snapshot read_;  // the table as listed
};

}  // namespace ui
}  // namespace korvane
