/*
 * Holds a plain table's entries as a list of text rows. They go in from a vector of strings,
 * Append adds to the end and RemoveSelected takes one out. Entries reads the rows back in display
 * order for saving.
 */
#include "ui/EntryList.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/QtText.h"

namespace korvane::ui {

EntryList::EntryList(const QString& title, const std::vector<std::string>& entries, QSize minimum,
                     QWidget* parent)
    : QGroupBox(title, parent) {
    list_ = new QListWidget;
    list_->setObjectName(QStringLiteral("entries"));
    list_->setMinimumSize(minimum);
    for (const std::string& e : entries) list_->addItem(ToQString(e));
    auto* remove = new QPushButton(tr("&Remove"));
    remove->setObjectName(QStringLiteral("remove"));
    // Not auto-default, so Enter in a field of the owning dialog is not taken by Remove.
    remove->setAutoDefault(false);
    connect(remove, &QPushButton::clicked, this, &EntryList::RemoveSelected);

    layout_ = new QVBoxLayout(this);
    layout_->addWidget(list_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(remove);
    layout_->addLayout(buttons);
}

std::vector<std::string> EntryList::Entries() const {
    std::vector<std::string> entries;
    entries.reserve(static_cast<std::size_t>(list_->count()));
    for (int i = 0; i < list_->count(); ++i) {
        entries.push_back(ToStdString(list_->item(i)->text()));
    }
    return entries;
}

void EntryList::Append(const std::string& entry) {
    list_->addItem(ToQString(entry));
}

void EntryList::RemoveSelected() {
    // takeItem hands the item to the caller, hence the delete; with no current row it returns
    // null, and deleting that does nothing. The current row decides which entry goes.
    delete list_->takeItem(list_->currentRow());
}

}  // namespace korvane::ui
