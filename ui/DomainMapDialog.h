#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "config/ServerContext.h"
#include "tables/TableFile.h"

class QLineEdit;
class QListWidget;

namespace korvane {

namespace platform {
class OperatorConsole;
}

namespace ui {

class EntryList;

// The domain map editor: the table's "old = new" entries in file order, a pair of fields to
// add a mapping, and Remove for the selected entry. OK rewrites the table whole.
class DomainMapDialog : public QDialog {
    Q_OBJECT
  public:
    DomainMapDialog(const ServerContext& server, platform::OperatorConsole& console,
                    QWidget* parent = nullptr);

    // Adds the mapping of the two fields, or shows why not.
    void Add();
    std::vector<std::string> Entries() const;

    void accept() override;

  private:
    ServerContext server_;
    platform::OperatorConsole& console_;
    QLineEdit* from_;
    QLineEdit* to_;
    EntryList* entries_;
    table_file::Snapshot read_;  // the table as listed
};

}  // namespace ui
}  // namespace korvane
