#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "config/ServerContext.h"
#include "tables/TableFile.h"

class QLineEdit;
class QListWidget;
class QRadioButton;

namespace korvane {

class Setup;
namespace platform {
class OperatorConsole;
}

namespace ui {

class EntryList;

// The firewall editor: the table's address patterns in file order, a field to add one, Remove
// for the selected one, and the mode (ALLOW: only the listed addresses may connect; PREVENT:
// the listed ones may not). OK writes the table and the mode; an empty list is saved as
// "*.*.*.*" in ALLOW mode.
class FirewallDialog : public QDialog {
    Q_OBJECT
  public:
    FirewallDialog(const ServerContext& server, Setup& setup, platform::OperatorConsole& console,
                   QWidget* parent = nullptr);

    // Adds the pattern of the field, or shows why not.
    void Add();
    std::vector<std::string> Entries() const;

    void accept() override;

  private:
    ServerContext server_;
    Setup& setup_;
    platform::OperatorConsole& console_;
    QLineEdit* pattern_;
    EntryList* entries_;
    QRadioButton* allow_;
    QRadioButton* prevent_;
    table_file::Snapshot read_;  // the table as listed
};

}  // namespace ui
}  // namespace korvane
