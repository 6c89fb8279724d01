#pragma once

#include <QGroupBox>
#include <string>
#include <vector>

class QListWidget;
class QVBoxLayout;

namespace korvane::ui {

// The list part of the plain-table editors: a titled box with the table's entries in file
// order (list "entries") and a Remove button (button "remove") for the selected one.
class EntryList : public QGroupBox {
    Q_OBJECT
  public:
    EntryList(const QString& title, const std::vector<std::string>& entries, QSize minimum,
              QWidget* parent = nullptr);

    std::vector<std::string> Entries() const;
    // Adds an entry at the end.
    void Append(const std::string& entry);
    void RemoveSelected();
    QListWidget* List() const { return list_; }
    // The box's layout, for a row placed above the list.
    QVBoxLayout* Layout() const { return layout_; }

  private:
    QListWidget* list_;
    QVBoxLayout* layout_;
};

}  // namespace korvane::ui
