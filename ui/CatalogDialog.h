#pragma once

#include <QDialog>
#include <string>

#include "config/ServerContext.h"
#include "tables/TableFile.h"

class QLineEdit;
class QListWidget;

namespace korvane {

namespace platform {
class OperatorConsole;
}

namespace ui {

// The catalog editor: a catalog's name, its password and the files it offers (chosen in a
// file dialog or typed as full paths). OK checks the catalog and writes its file whole; a
// renamed catalog's old file goes once the new one is written.
class CatalogDialog : public QDialog {
    Q_OBJECT
  public:
    // name empty: a new catalog.
    CatalogDialog(const ServerContext& server, platform::OperatorConsole& console,
                  const std::string& name, QWidget* parent = nullptr);

    void accept() override;
    // Adds the typed path (nothing when the field is empty).
    void AddTypedFile();
    // Asks for files and adds their full paths.
    void ChooseFiles();
    void RemoveFiles();

  private:
    void AddFile(const QString& path);

    ServerContext server_;
    platform::OperatorConsole& console_;
    std::string originalName_;
    QLineEdit* name_;
    QLineEdit* password_;
    QLineEdit* file_;
    QListWidget* files_;
    table_file::Snapshot read_;  // the edited catalog's file as shown (missing: a new one)
};

}  // namespace ui
}  // namespace korvane
