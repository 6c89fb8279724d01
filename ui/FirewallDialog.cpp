/*
 * Edits the firewall: the address pattern table sits in an EntryList with an add row above it, and
 * the ALLOW/PREVENT mode is shown as two radio buttons started from the Setup. Add passes the
 * typed pattern to FirewallEditor::AddPattern and appends only what the entries gained. accept
 * first asks the snapshot taken at opening for a refusal. It then saves the entries and the mode
 * together through FirewallEditor::Save. Refusals and failed writes appear on the operator console
 * and leave the dialog open.
 */
#include "ui/FirewallDialog.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "base/Strings.h"
#include "config/Setup.h"
#include "platform/OperatorConsole.h"
#include "tables/FirewallEditor.h"
#include "ui/Editors.h"
#include "ui/EntryList.h"
#include "ui/QtText.h"

namespace korvane::ui {

namespace {

// Room for any dotted pattern with some slack for what an operator types.
constexpr int kPatternWidth = 63;

}  // namespace

FirewallDialog::FirewallDialog(const ServerContext& server, Setup& setup,
                               platform::OperatorConsole& console, QWidget* parent)
    : QDialog(parent), server_(server), setup_(setup), console_(console) {
    setWindowTitle(tr("Firewall"));
    // server_ is the dialog's own copy; when it carries no setup it is pointed at the caller's
    // Setup, so FirewallEditor calls given server_ see the same Setup as setup_.
    if (!server_.setup) server_.setup = &setup_;

    pattern_ = new QLineEdit;
    pattern_->setObjectName(QStringLiteral("pattern"));
    pattern_->setMaxLength(kPatternWidth);
    pattern_->setPlaceholderText(tr("nnn.nnn.nnn.nnn, * for any part"));
    auto* add = new QPushButton(tr("&Add"));
    add->setObjectName(QStringLiteral("add"));
    add->setDefault(true);  // Enter in a field adds the entry rather than closing the editor
    connect(add, &QPushButton::clicked, this, &FirewallDialog::Add);

    // Taken before Load, so accept checks against a file state no newer than the one listed.
    read_ = table_file::Snapshot::Of(FirewallEditor::FilePath(server_));
    entries_ =
        new EntryList(tr("IP Address Patterns"), FirewallEditor::Load(server_), QSize(280, 180));
    auto* addRow = new QHBoxLayout;
    addRow->addWidget(pattern_, 1);
    addRow->addWidget(add);
    // Index 0 puts the pattern row above the list inside the entries box.
    entries_->Layout()->insertLayout(0, addRow);

    allow_ = new QRadioButton(tr("ALLOW: only the listed addresses may connect"));
    allow_->setObjectName(QStringLiteral("allowMode"));
    prevent_ = new QRadioButton(tr("PREVENT: the listed addresses may not connect"));
    prevent_->setObjectName(QStringLiteral("preventMode"));
    (setup_.AllowOrPrevent() ? allow_ : prevent_)->setChecked(true);
    auto* modeBox = new QGroupBox(tr("Mode"));
    auto* modeLayout = new QVBoxLayout(modeBox);
    modeLayout->addWidget(allow_);
    modeLayout->addWidget(prevent_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &FirewallDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &FirewallDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(entries_, 1);
    layout->addWidget(modeBox);
    layout->addWidget(buttons);
    resize(460, 480);
}

std::vector<std::string> FirewallDialog::Entries() const {
    return entries_->Entries();
}

void FirewallDialog::Add() {
    std::vector<std::string> entries = Entries();
    const std::size_t before = entries.size();
    if (const char* refusal = FirewallEditor::AddPattern(entries, ToStdString(pattern_->text()))) {
        console_.ShowMessage(platform::kTitleInformation, refusal);
        return;
    }
    // Only a grown copy adds a row, and the new pattern is taken from its end.
    if (entries.size() > before) entries_->Append(entries.back());
    // Cleared only on success, so a refused pattern stays in the field for correction.
    pattern_->clear();
    pattern_->setFocus();
}

void FirewallDialog::accept() {
    if (std::string refusal = read_.RefusalToSave(FirewallEditor::FilePath(server_));
        !refusal.empty()) {
        console_.ShowMessage(platform::kTitleInformation, refusal);
        return;
    }
    std::vector<std::string> entries = Entries();
    // The mode is read at OK time and written in the same Save as the entries; Cancel goes through
    // reject and writes neither.
    bool allow = allow_->isChecked();
    if (!FirewallEditor::Save(server_, setup_, entries, allow)) {
        console_.ShowMessage(
            platform::kTitleInformation,
            text::Format(text::kTableNotWritten, FirewallEditor::FilePath(server_).c_str()));
        return;
    }
    QDialog::accept();
}

DialogResult RunFirewallEditor(QWidget* parent, platform::OperatorConsole& console,
                               const ServerContext& server, Setup& setup) {
    FirewallDialog dialog(server, setup, console, parent);
    return dialog.exec() == QDialog::Accepted ? DialogResult::Accepted : DialogResult::Cancelled;
}

}  // namespace korvane::ui
