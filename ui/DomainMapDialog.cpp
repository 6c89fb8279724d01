/*
 * Lets the operator edit the domain map table. The table's entries are loaded into an EntryList,
 * and new pairs go through DomainMapEditor::AddMapping. accept writes the whole list back through
 * DomainMapEditor::Save. A snapshot of the table's file is taken when the dialog opens, and accept
 * asks it for a refusal before saving. So a save can be refused while the dialog stays open with
 * the edits in place. Each refusal or failed write is shown on the operator console instead of
 * closing the editor.
 */
#include "ui/DomainMapDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/Strings.h"
#include "platform/OperatorConsole.h"
#include "tables/DomainMapEditor.h"
#include "ui/Editors.h"
#include "ui/EntryList.h"
#include "ui/QtText.h"

namespace korvane::ui {

namespace {

// Each side of a mapping; the two with " = " fit the table's line length.
constexpr int kDomainWidth = 240;

}  // namespace

DomainMapDialog::DomainMapDialog(const ServerContext& server, platform::OperatorConsole& console,
                                 QWidget* parent)
    : QDialog(parent), server_(server), console_(console) {
    setWindowTitle(tr("Domain Aliases"));

    from_ = new QLineEdit;
    from_->setObjectName(QStringLiteral("fromDomain"));
    from_->setMaxLength(kDomainWidth);
    from_->setPlaceholderText(tr("mail.example.org"));
    to_ = new QLineEdit;
    to_->setObjectName(QStringLiteral("toDomain"));
    to_->setMaxLength(kDomainWidth);
    to_->setPlaceholderText(tr("example.org"));
    auto* add = new QPushButton(tr("&Add"));
    add->setObjectName(QStringLiteral("add"));
    add->setDefault(true);  // Enter in a field adds the entry rather than closing the editor
    connect(add, &QPushButton::clicked, this, &DomainMapDialog::Add);

    auto* newBox = new QGroupBox(tr("New Mapping"));
    auto* form = new QFormLayout(newBox);
    form->addRow(tr("Translate from domain:"), from_);
    form->addRow(tr("To domain:"), to_);
    form->addRow(QString(), add);

    // The snapshot is taken before the entries are loaded, so the file state that accept checks
    // against is no newer than what the list shows.
    read_ = table_file::Snapshot::Of(DomainMapEditor::FilePath(server_));
    entries_ = new EntryList(tr("Mappings (the first for a domain applies)"),
                             DomainMapEditor::Load(server_), QSize(360, 180));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &DomainMapDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &DomainMapDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(newBox);
    layout->addWidget(entries_, 1);
    layout->addWidget(buttons);
    resize(520, 460);
}

std::vector<std::string> DomainMapDialog::Entries() const {
    return entries_->Entries();
}

void DomainMapDialog::Add() {
    // AddMapping works on a copy of the listed entries; the widget learns only of a mapping that
    // the copy gained.
    std::vector<std::string> entries = Entries();
    const std::size_t before = entries.size();
    if (const char* refusal = DomainMapEditor::AddMapping(entries, ToStdString(from_->text()),
                                                          ToStdString(to_->text()))) {
        console_.ShowMessage(platform::kTitleInformation, refusal);
        return;
    }
    // A call that succeeds without growing the copy appends nothing; when it grows, the new
    // mapping is taken to be its last entry.
    if (entries.size() > before) entries_->Append(entries.back());
    // The fields are cleared only after success, so a refused mapping stays in them to be
    // corrected.
    from_->clear();
    to_->clear();
    from_->setFocus();
}

void DomainMapDialog::accept() {
    // The refusal check comes before the write, and either failure returns before QDialog::accept,
    // so the dialog and its edits stay open.
    if (std::string refusal = read_.RefusalToSave(DomainMapEditor::FilePath(server_));
        !refusal.empty()) {
        console_.ShowMessage(platform::kTitleInformation, refusal);
        return;
    }
    if (!DomainMapEditor::Save(server_, Entries())) {
        console_.ShowMessage(
            platform::kTitleInformation,
            text::Format(text::kTableNotWritten, DomainMapEditor::FilePath(server_).c_str()));
        return;
    }
    QDialog::accept();
}

DialogResult RunDomainMapEditor(QWidget* parent, platform::OperatorConsole& console,
                                const ServerContext& server) {
    DomainMapDialog dialog(server, console, parent);
    return dialog.exec() == QDialog::Accepted ? DialogResult::Accepted : DialogResult::Cancelled;
}

}  // namespace korvane::ui
