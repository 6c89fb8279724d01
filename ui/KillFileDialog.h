#pragma once

#include <QDialog>
#include <string>

#include "tables/TableFile.h"

class QLineEdit;
class QListWidget;

namespace korvane {

namespace platform {
class OperatorConsole;
}

namespace ui {

// The suppression file editor: the addresses of one suppression file (the global one or a
// list's), added and removed as entries. OK writes the file whole: its comment block, then
// every entry in list order.
class KillFileDialog : public QDialog {
    Q_OBJECT
  public:
    KillFileDialog(std::string path, platform::OperatorConsole& console, QWidget* parent = nullptr);

    void accept() override;
    // Adds the typed address; an empty one is refused with its text.
    void AddEntry();
    // Removes the selected entries.
    void RemoveEntries();

  private:
    std::string path_;
    platform::OperatorConsole& console_;
    QLineEdit* address_;
    QListWidget* entries_;
    table_file::Snapshot read_;  // the file as listed
};

}  // namespace ui
}  // namespace korvane
