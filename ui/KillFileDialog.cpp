/*
 * Runs the suppression file editor for one file path. The constructor snapshots the file and lists
 * its entries; AddEntry and RemoveEntries change only the list widget; accept writes the list
 * back. accept first asks the snapshot whether the file may still be saved, so changes made to the
 * file elsewhere after it was read are not overwritten, and a failed write keeps the dialog open.
 */
#include "ui/KillFileDialog.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/Strings.h"
#include "platform/OperatorConsole.h"
#include "tables/KillFileEditor.h"
#include "ui/Editors.h"
#include "ui/QtText.h"

namespace korvane::ui {

namespace {

// Longest line a suppression file keeps.
constexpr int kAddressWidth = 254;

}  // namespace

KillFileDialog::KillFileDialog(std::string path, platform::OperatorConsole& console,
                               QWidget* parent)
    : QDialog(parent), path_(std::move(path)), console_(console) {
    setWindowTitle(tr("Suppression File"));

    auto* file = new QLabel(ToQString(path_));
    file->setObjectName(QStringLiteral("path"));
    // Selectable so the operator can copy the path.
    file->setTextInteractionFlags(Qt::TextSelectableByMouse);
    file->setWordWrap(true);

    entries_ = new QListWidget;
    entries_->setObjectName(QStringLiteral("entries"));
    entries_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    entries_->setMinimumSize(360, 200);
    // Taken before the entries are loaded, so a write between the two counts as a change at OK.
    read_ = table_file::Snapshot::Of(path_);
    for (const std::string& e : KillFileEditor::Load(path_)) entries_->addItem(ToQString(e));

    address_ = new QLineEdit;
    address_->setObjectName(QStringLiteral("address"));
    address_->setMaxLength(kAddressWidth);
    address_->setPlaceholderText(tr("someone@example.com"));
    auto* add = new QPushButton(tr("&Add"));
    add->setObjectName(QStringLiteral("add"));
    auto* remove = new QPushButton(tr("&Remove"));
    remove->setObjectName(QStringLiteral("remove"));
    connect(add, &QPushButton::clicked, this, &KillFileDialog::AddEntry);
    connect(address_, &QLineEdit::returnPressed, this, &KillFileDialog::AddEntry);
    connect(remove, &QPushButton::clicked, this, &KillFileDialog::RemoveEntries);

    auto* addRow = new QHBoxLayout;
    addRow->addWidget(address_, 1);
    addRow->addWidget(add);
    addRow->addWidget(remove);

    auto* box = new QGroupBox(tr("Senders whose mail is refused"));
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->addWidget(file);
    boxLayout->addWidget(entries_, 1);
    boxLayout->addLayout(addRow);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &KillFileDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &KillFileDialog::reject);
    // Enter in the address field adds the address; it does not close the editor.
    for (QAbstractButton* b : buttons->buttons()) {
        if (auto* p = qobject_cast<QPushButton*>(b)) p->setAutoDefault(false);
    }
    // These two buttons are outside the button box, so they need the same setting separately.
    add->setAutoDefault(false);
    remove->setAutoDefault(false);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(box, 1);
    layout->addWidget(buttons);
    resize(520, 400);
}

void KillFileDialog::AddEntry() {
    // KillFileEditor turns the typed text into the stored entry; an empty result, e.g. from a
    // blank field, is refused.
    const std::string entry = KillFileEditor::EntryFor(ToStdString(address_->text()));
    if (entry.empty()) {
        console_.ShowMessage(platform::kTitleInformation, text::kKillFileNeedAddress);
        return;
    }
    const QString text = ToQString(entry);
    QList<QListWidgetItem*> same = entries_->findItems(text, Qt::MatchFixedString);
    QListWidgetItem* item = same.isEmpty() ? new QListWidgetItem(text, entries_) : same.front();
    entries_->setCurrentItem(item);
    // Cleared whether the entry was new or already present.
    address_->clear();
}

void KillFileDialog::RemoveEntries() {
    // Deleting a list item also removes it from the list; nothing reaches the file until OK.
    qDeleteAll(entries_->selectedItems());
}

void KillFileDialog::accept() {
    // Checked before the entries are gathered, so nothing is written over a file that changed
    // since it was read.
    if (std::string refusal = read_.RefusalToSave(path_); !refusal.empty()) {
        console_.ShowMessage(platform::kTitleInformation, refusal);
        return;
    }
    std::vector<std::string> entries;
    for (int i = 0; i < entries_->count(); ++i) {
        entries.push_back(ToStdString(entries_->item(i)->text()));
    }
    // A failed write keeps the dialog open with the list intact, so the operator can try again or
    // cancel.
    if (!KillFileEditor::Save(path_, entries)) {
        console_.ShowMessage(platform::kTitleInformation,
                             text::Format(text::kEditorNotSaved, path_.c_str()));
        return;
    }
    QDialog::accept();
}

DialogResult RunKillFileEditor(QWidget* parent, platform::OperatorConsole& console,
                               const ServerContext&, const std::string& path) {
    KillFileDialog dialog(path, console, parent);
    return dialog.exec() == QDialog::Accepted ? DialogResult::Accepted : DialogResult::Cancelled;
}

}  // namespace korvane::ui
