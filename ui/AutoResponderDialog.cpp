/*
 * Edits each account's auto-response section, writing every change at once. The left list names
 * the accounts, and its current row drives LoadSelected, which reads the section into the path
 * fields and the check box. Apply and Erase work on the mailbox parsed from that row and set
 * changed_ only after a successful write. The dialog has only a Close button, so the caller learns
 * from Changed() whether anything was written.
 */
#include "ui/AutoResponderDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/Strings.h"
#include "platform/OperatorConsole.h"
#include "tables/AutoResponseEditor.h"
#include "tables/UserListObj.h"
#include "ui/Editors.h"
#include "ui/QtText.h"

namespace korvane::ui {

namespace {

// Longest path the auto-response file keeps.
constexpr int kPathWidth = 254;

// Both path fields share the file's line width and a width wide enough for full paths.
QLineEdit* PathField(const char* name) {
    auto* edit = new QLineEdit;
    edit->setObjectName(QString::fromLatin1(name));
    edit->setMaxLength(kPathWidth);
    edit->setMinimumWidth(380);
    return edit;
}

}  // namespace

AutoResponderDialog::AutoResponderDialog(const ServerContext& server, UserListObj& users,
                                         platform::OperatorConsole& console, QWidget* parent)
    : QDialog(parent), server_(server), console_(console) {
    setWindowTitle(tr("Auto-Responders"));

    accounts_ = new QListWidget;
    accounts_->setObjectName(QStringLiteral("accounts"));
    accounts_->setMinimumWidth(240);
    for (int i = 0; i < users.Count(); ++i) {
        accounts_->addItem(ToQString(text::Format("%s (%s)", users.GetUserMailbox(i).c_str(),
                                                  users.GetUserNameA(i).c_str())));
    }
    auto* accountsBox = new QGroupBox(tr("Accounts"));
    auto* accountsLayout = new QVBoxLayout(accountsBox);
    accountsLayout->addWidget(accounts_);

    mailBackFile_ = PathField("mailBackFile");
    runProcess_ = PathField("runProcess");
    passMessage_ = new QCheckBox(tr("Pass the message file to the program"));
    passMessage_->setObjectName(QStringLiteral("passMessage"));

    // Builds one path row. The Browse button's lambda captures the field, title and filter by
    // value, so each button opens its own file dialog starting at its field's current text.
    auto pathRow = [this](QLineEdit* field, const char* name, const QString& title,
                          const QString& filter) {
        auto* browse = new QPushButton(tr("Browse..."));
        browse->setObjectName(QString::fromLatin1(name));
        connect(browse, &QPushButton::clicked, this,
                [this, field, title, filter] { Browse(field, title, filter); });
        auto* row = new QHBoxLayout;
        row->addWidget(field, 1);
        row->addWidget(browse);
        return row;
    };

    responder_ = new QGroupBox(tr("Auto Responder for the Selected Account"));
    auto* form = new QFormLayout(responder_);
    form->addRow(tr("Response script:"),
                 pathRow(mailBackFile_, "browseScript", tr("Response Script"),
                         tr("Response Scripts (*.RSP *.rsp);;All Files (*)")));
    form->addRow(tr("Program to run:"),
                 pathRow(runProcess_, "browseProgram", tr("Program"),
                         tr("Executable Files (*.EXE *.exe);;All Files (*)")));
    form->addRow(passMessage_);

    apply_ = new QPushButton(tr("&Apply"));
    apply_->setObjectName(QStringLiteral("apply"));
    erase_ = new QPushButton(tr("&Erase"));
    erase_->setObjectName(QStringLiteral("erase"));
    connect(apply_, &QPushButton::clicked, this, &AutoResponderDialog::Apply);
    connect(erase_, &QPushButton::clicked, this, &AutoResponderDialog::Erase);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    actions->addWidget(apply_);
    actions->addWidget(erase_);

    auto* right = new QVBoxLayout;
    right->addWidget(responder_);
    right->addLayout(actions);
    right->addStretch(1);

    auto* body = new QHBoxLayout;
    body->addWidget(accountsBox);
    body->addLayout(right, 1);

    // With only Close, exec always ends rejected. The caller's result therefore comes from
    // changed_, not from the exec code.
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    connect(buttons, &QDialogButtonBox::rejected, this, &AutoResponderDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(body);
    layout->addWidget(buttons);

    // setCurrentRow(0) emits currentRowChanged and loads the first account. The explicit
    // LoadSelected call also covers an empty list, where no signal fires, and then disables the
    // editing controls.
    connect(accounts_, &QListWidget::currentRowChanged, this, &AutoResponderDialog::LoadSelected);
    if (accounts_->count() > 0) accounts_->setCurrentRow(0);
    LoadSelected();
}

// An entry "sales (Sales Desk)" yields "sales". With no space at all, find returns npos and substr
// keeps the whole text.
std::string AutoResponderDialog::SelectedMailbox() const {
    const QListWidgetItem* item = accounts_->currentItem();
    if (!item) return {};
    // A mailbox holds no space: the entry's text up to its first space is the section.
    const std::string entry = ToStdString(item->text());
    return entry.substr(0, entry.find(' '));
}

void AutoResponderDialog::LoadSelected() {
    const std::string mailbox = SelectedMailbox();
    const AutoResponseEditor::Entry entry = AutoResponseEditor::Read(server_, mailbox);
    mailBackFile_->setText(ToQString(entry.mailBackFile));
    runProcess_->setText(ToQString(entry.runProcess));
    passMessage_->setChecked(entry.passMessage);
    // With no account selected, the fields cannot be edited and neither button can be pressed.
    for (QWidget* w : std::initializer_list<QWidget*>{responder_, apply_, erase_}) {
        w->setEnabled(!mailbox.empty());
    }
}

void AutoResponderDialog::Browse(QLineEdit* field, const QString& title, const QString& filter) {
    const QString path = QFileDialog::getOpenFileName(this, title, field->text(), filter);
    if (!path.isEmpty()) field->setText(path);
}

void AutoResponderDialog::Apply() {
    const std::string mailbox = SelectedMailbox();
    if (mailbox.empty()) return;
    AutoResponseEditor::Entry entry;
    entry.mailBackFile = ToStdString(mailBackFile_->text());
    entry.runProcess = ToStdString(runProcess_->text());
    entry.passMessage = passMessage_->isChecked();
    // A failed write shows the file's path and leaves changed_ as it was.
    if (!AutoResponseEditor::Apply(server_, mailbox, entry)) {
        console_.ShowMessage(platform::kTitleInformation,
                             text::Format(text::kAutoResponseNotWritten,
                                          AutoResponseEditor::FilePath(server_).c_str()));
        return;
    }
    changed_ = true;
    // Both paths empty removed the section: there is nothing installed to confirm.
    if (!entry.mailBackFile.empty() || !entry.runProcess.empty()) {
        console_.ShowMessage(platform::kTitleInformation, text::kAutoResponderInstalled);
    }
}

void AutoResponderDialog::Erase() {
    const std::string mailbox = SelectedMailbox();
    if (mailbox.empty()) return;
    // Answering no leaves the file untouched.
    if (!console_.AskYesNo(platform::kTitleQuestion, text::kRemoveAutoResponder)) return;
    if (!AutoResponseEditor::Erase(server_, mailbox)) {
        console_.ShowMessage(platform::kTitleInformation,
                             text::Format(text::kAutoResponseNotWritten,
                                          AutoResponseEditor::FilePath(server_).c_str()));
        return;
    }
    changed_ = true;
    // Reloading shows what the file now holds for the account after the section was removed.
    LoadSelected();
}

DialogResult RunAutoResponderEditor(QWidget* parent, platform::OperatorConsole& console,
                                    const ServerContext& server, UserListObj& users) {
    AutoResponderDialog dialog(server, users, console, parent);
    // The result is Accepted if any Apply or Erase succeeded, even when later actions failed.
    dialog.exec();
    return dialog.Changed() ? DialogResult::Accepted : DialogResult::Cancelled;
}

}  // namespace korvane::ui
