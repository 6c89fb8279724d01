/*
 * Edits the alias table as a whole list. The constructor takes a snapshot of the table file, then
 * loads its entries into an EntryList. Add validates one new entry through AliasEditor::AddAlias
 * against a copy of the listed entries and appends it to the view. accept rewrites the table only
 * if the file still matches the snapshot.
 */
#include "ui/AliasDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/Strings.h"
#include "config/Setup.h"
#include "platform/OperatorConsole.h"
#include "tables/AliasEditor.h"
#include "tables/GroupList.h"
#include "tables/UserListObj.h"
#include "ui/Editors.h"
#include "ui/EntryList.h"
#include "ui/QtText.h"

namespace korvane::ui {

namespace {

// An alias is a mailbox-like name.
constexpr int kAliasWidth = 127;

}  // namespace

AliasDialog::AliasDialog(const ServerContext& server, platform::OperatorConsole& console,
                         const UserListObj& users, const TGroupList& groups, QWidget* parent)
    : QDialog(parent), server_(server), console_(console), users_(users) {
    setWindowTitle(tr("Account Aliases"));

    alias_ = new QLineEdit;
    alias_->setObjectName(QStringLiteral("aliasName"));
    alias_->setMaxLength(kAliasWidth);
    alias_->setPlaceholderText(tr("name without the domain"));
    targets_ = new QListWidget;
    targets_->setObjectName(QStringLiteral("targets"));
    targets_->setMinimumSize(300, 140);
    // Each choice is shown as AliasEditor formats it. TargetOf later turns the chosen text back
    // into the stored target.
    for (const std::string& choice : AliasEditor::TargetChoices(users, groups)) {
        targets_->addItem(ToQString(choice));
    }
    auto* add = new QPushButton(tr("&Add"));
    add->setObjectName(QStringLiteral("add"));
    add->setDefault(true);  // Enter in a field adds the entry rather than closing the editor
    connect(add, &QPushButton::clicked, this, &AliasDialog::Add);
    // Activating a target, by double-click or Enter, adds the alias just as the Add button does.
    connect(targets_, &QListWidget::itemActivated, this, &AliasDialog::Add);

    auto* newBox = new QGroupBox(tr("New Alias"));
    auto* form = new QFormLayout(newBox);
    form->addRow(tr("Alias:"), alias_);
    form->addRow(tr("Stands for:"), targets_);
    form->addRow(QString(), add);

    // The snapshot is taken before the entries are loaded, so any write after this point makes
    // accept refuse to save.
    read_ = table_file::Snapshot::Of(AliasEditor::FilePath(server_));
    entries_ = new EntryList(tr("Aliases"), AliasEditor::Load(server_), QSize(300, 160));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &AliasDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &AliasDialog::reject);

    auto* body = new QHBoxLayout;
    body->addWidget(newBox, 3);
    body->addWidget(entries_, 2);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(body, 1);
    layout->addWidget(buttons);
    resize(760, 420);
}

std::vector<std::string> AliasDialog::Entries() const {
    return entries_->Entries();
}

void AliasDialog::Add() {
    std::vector<std::string> entries = Entries();
    const std::size_t before = entries.size();
    std::string target;
    // A current item that is not selected counts as no target. An empty target is then passed on,
    // and AddAlias decides whether to accept it.
    if (QListWidgetItem* chosen = targets_->currentItem(); chosen && chosen->isSelected()) {
        target = AliasEditor::TargetOf(ToStdString(chosen->text()));
    }
    // Without a setup the domain passed to AddAlias is empty.
    const std::string domain = server_.setup ? server_.setup->GetDomainName() : std::string();
    // AddAlias returns a null pointer on success and the refusal text otherwise. On refusal the
    // name field is kept for correction.
    if (const char* refusal =
            AliasEditor::AddAlias(entries, users_, domain, ToStdString(alias_->text()), target)) {
        console_.ShowMessage(platform::kTitleInformation, refusal);
        return;
    }
    // Only a list that grew adds its last entry to the view. If AddAlias did not append, the shown
    // entries are left as they are.
    if (entries.size() > before) entries_->Append(entries.back());
    alias_->clear();
    alias_->setFocus();
}

void AliasDialog::accept() {
    if (std::string refusal = read_.RefusalToSave(AliasEditor::FilePath(server_));
        !refusal.empty()) {
        console_.ShowMessage(platform::kTitleInformation, refusal);
        return;
    }
    if (!AliasEditor::Save(server_, Entries())) {
        console_.ShowMessage(
            platform::kTitleInformation,
            text::Format(text::kTableNotWritten, AliasEditor::FilePath(server_).c_str()));
        return;
    }
    QDialog::accept();
}

DialogResult RunAliasEditor(QWidget* parent, platform::OperatorConsole& console,
                            const ServerContext& server, UserListObj& users,
                            const TGroupList& groups) {
    AliasDialog dialog(server, console, users, groups, parent);
    return dialog.exec() == QDialog::Accepted ? DialogResult::Accepted : DialogResult::Cancelled;
}

}  // namespace korvane::ui
