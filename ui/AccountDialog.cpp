/*
 * Builds the modal account editor for a new or existing account and stores the result through
 * AccountEditor. The constructor fills every field from a UserPacket, which is a template packet
 * for a new account or one read from the user list for an existing one. While a new account's real
 * name is typed, ApplyTemplates keeps the derived fields filled in. accept copies the widgets back
 * over that packet and hands it to AccountEditor::Add or AccountEditor::Save. A refusal leaves the
 * dialog open.
 */
#include "ui/AccountDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/OperatorConsole.h"
#include "tables/AccountEditor.h"
#include "tables/UserListObj.h"
#include "ui/Editors.h"
#include "ui/QtText.h"

namespace korvane::ui {

namespace {

// Longest signature path the signature list keeps.
constexpr int kSignatureWidth = 254;

// Makes a named line edit capped at the stored column width. The limit is set before the text, so
// a stored value longer than width is cut to width characters when it is shown and again when it
// is saved.
QLineEdit* Field(const char* name, const std::string& value, std::size_t width) {
    auto* edit = new QLineEdit;
    edit->setObjectName(QString::fromLatin1(name));
    edit->setMaxLength(static_cast<int>(width));
    edit->setText(ToQString(value));
    return edit;
}

// Makes a named check box that is checked for any nonzero stored value, so 1 and 7 both show as
// checked.
QCheckBox* Flag(const char* name, const QString& label, int value) {
    auto* box = new QCheckBox(label);
    box->setObjectName(QString::fromLatin1(name));
    box->setChecked(value != 0);
    return box;
}

}  // namespace

// An index outside 0..Count()-1, such as -1, means a new account. packet_ is declared after
// newAccount_, so its initializer can already read newAccount_ to choose between the template
// packet and the stored one.
AccountDialog::AccountDialog(const ServerContext& server, UserListObj& users, int index,
                             platform::OperatorConsole& console, QWidget* parent)
    : QDialog(parent),
      server_(server),
      users_(users),
      console_(console),
      newAccount_(index < 0 || index >= users.Count()),
      packet_(newAccount_ ? UserPacket(server.programDir) : UserPacket::FromIndex(users, index)) {
    // The record is kept exactly as read so that Save can refuse when the stored account has
    // changed since the dialog opened. It stays empty for a new account.
    if (!newAccount_) originalRecord_ = users.GetRecord(index);
    setWindowTitle(newAccount_ ? tr("New Account") : tr("Edit Account"));

    realName_ = Field("realName", packet_.realName, UserListObj::kRealNameWidth);
    mailbox_ = Field("mailbox", packet_.mailbox, UserListObj::kMailboxWidth);
    mailDir_ = Field("mailDir", packet_.mailDir, UserListObj::kMailDirWidth);
    fileDir_ = Field("fileDir", packet_.fileDir, UserListObj::kFileDirWidth);
    popName_ = Field("popName", packet_.popName, UserListObj::kPopNameWidth);
    popPassword_ = Field("popPassword", packet_.popPassword, UserListObj::kPopPasswordWidth);
    forwardAddress_ =
        Field("forwardAddress", packet_.forwardAddress, UserPacket::kForwardAddressWidth);
    signatureFile_ = Field("signatureFile", packet_.signatureFile, kSignatureWidth);
    for (QLineEdit* path : {mailDir_, fileDir_, signatureFile_}) path->setMinimumWidth(420);

    autoDecode_ = Flag("autoDecode", tr("Auto-decode incoming encoded files"), packet_.autoDecode);
    forwarding_ = Flag("forwarding", tr("Currently Forwarding"), packet_.forwarding);
    popAccess_ = Flag("popAccess", tr("POP access to the mailbox"), packet_.popAccess);
    remoteControl_ = Flag("remoteControl", tr("Remote message control"), packet_.remoteControl);

    // The stored format stays selectable even when its *.mbf file is gone, so an edit that
    // leaves it alone keeps it.
    std::vector<std::string> formats = packet_.formats;
    // Suppose the format files give {"A", "B"} and the account stores "C". Then the combo lists A,
    // B, C and starts on C, so saving without touching it writes "C" back.
    if (std::find(formats.begin(), formats.end(), packet_.selectedFormat) == formats.end()) {
        formats.push_back(packet_.selectedFormat);
    }
    format_ = new QComboBox;
    format_->setObjectName(QStringLiteral("format"));
    for (const std::string& f : formats) format_->addItem(ToQString(f));
    format_->setCurrentText(ToQString(packet_.selectedFormat));

    auto* browse = new QPushButton(tr("Browse..."));
    browse->setObjectName(QStringLiteral("browseSignature"));
    connect(browse, &QPushButton::clicked, this, &AccountDialog::ChooseSignature);
    auto* signatureRow = new QHBoxLayout;
    signatureRow->addWidget(signatureFile_, 1);
    signatureRow->addWidget(browse);

    auto* holder = new QGroupBox(tr("Account"));
    auto* holderForm = new QFormLayout(holder);
    holderForm->addRow(tr("Real name:"), realName_);
    holderForm->addRow(tr("Mailbox:"), mailbox_);
    holderForm->addRow(tr("Mail directory:"), mailDir_);
    holderForm->addRow(tr("File directory:"), fileDir_);

    auto* pop = new QGroupBox(tr("POP3 Access"));
    auto* popForm = new QFormLayout(pop);
    popForm->addRow(tr("POP user name:"), popName_);
    popForm->addRow(tr("POP password:"), popPassword_);
    popForm->addRow(popAccess_);

    auto* delivery = new QGroupBox(tr("Delivery"));
    auto* deliveryForm = new QFormLayout(delivery);
    deliveryForm->addRow(forwarding_);
    deliveryForm->addRow(tr("Forwarding address:"), forwardAddress_);
    deliveryForm->addRow(autoDecode_);
    deliveryForm->addRow(remoteControl_);
    deliveryForm->addRow(tr("Mailbox format:"), format_);
    deliveryForm->addRow(tr("Signature file:"), signatureRow);

    // Disabled widgets still hold the values read at open, and accept copies every widget. The
    // server account's locked fields are therefore saved unchanged rather than cleared.
    if (!newAccount_ && users_.IsServerAccount(index)) {
        for (QWidget* w : std::initializer_list<QWidget*>{mailbox_, realName_, format_, autoDecode_,
                                                          forwarding_, forwardAddress_}) {
            w->setEnabled(false);
        }
    }
    // textEdited fires only for the operator's own typing, not for setText. Templates run only for
    // new accounts, so an existing account's fields are never overwritten.
    if (newAccount_)
        connect(realName_, &QLineEdit::textEdited, this, &AccountDialog::ApplyTemplates);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &AccountDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &AccountDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(holder);
    layout->addWidget(pop);
    layout->addWidget(delivery);
    layout->addWidget(buttons);

    // One label column through all three groups, so the fields line up.
    const QList<QLabel*> labels = findChildren<QLabel*>();
    int labelWidth = 0;
    for (const QLabel* label : labels) labelWidth = std::max(labelWidth, label->sizeHint().width());
    for (QLabel* label : labels) label->setMinimumWidth(labelWidth);
}

// Each keystroke in the real name replaces all five template fields. Any manual change to them is
// lost if the real name is edited afterwards.
void AccountDialog::ApplyTemplates(const QString& realName) {
    // Applied to a fresh account each time, so the result depends on the real name alone
    // (the directory templates see the empty mailbox of a new account).
    UserPacket filled;
    filled.realName = ToStdString(realName);
    filled.FilterAllStrings(server_);
    mailbox_->setText(ToQString(filled.mailbox));
    mailDir_->setText(ToQString(filled.mailDir));
    fileDir_->setText(ToQString(filled.fileDir));
    popName_->setText(ToQString(filled.popName));
    popPassword_->setText(ToQString(filled.popPassword));
}

void AccountDialog::ChooseSignature() {
    const QString path = QFileDialog::getOpenFileName(this, tr("Signature File"),
                                                      signatureFile_->text(), tr("All Files (*)"));
    // A cancelled file dialog returns an empty path, which leaves the current signature path in
    // place.
    if (!path.isEmpty()) signatureFile_->setText(path);
}

void AccountDialog::accept() {
    // Starting from packet_ keeps every UserPacket value that has no widget as it was read or
    // templated. Only the fields shown here are replaced.
    UserPacket account = packet_;
    account.realName = ToStdString(realName_->text());
    account.mailbox = ToStdString(mailbox_->text());
    account.mailDir = ToStdString(mailDir_->text());
    account.fileDir = ToStdString(fileDir_->text());
    account.popName = ToStdString(popName_->text());
    account.popPassword = ToStdString(popPassword_->text());
    account.autoDecode = autoDecode_->isChecked() ? 1 : 0;
    account.forwarding = forwarding_->isChecked() ? 1 : 0;
    account.popAccess = popAccess_->isChecked() ? 1 : 0;
    account.remoteControl = remoteControl_->isChecked() ? 1 : 0;
    account.forwardAddress = ToStdString(forwardAddress_->text());
    account.selectedFormat = ToStdString(format_->currentText());
    account.signatureFile = ToStdString(signatureFile_->text());

    std::string refusal;
    // New accounts go through Add. Edits go through Save with the original record, so a record
    // changed by another writer is refused rather than overwritten.
    const bool stored =
        newAccount_ ? AccountEditor::Add(server_, users_, account, &refusal)
                    : AccountEditor::Save(server_, users_, originalRecord_, account, &refusal);
    if (!stored) {
        console_.ShowMessage(platform::kTitleInformation, refusal);
        return;
    }
    QDialog::accept();
}

DialogResult RunAccountEditor(QWidget* parent, platform::OperatorConsole& console,
                              const ServerContext& server, UserListObj& users, int index) {
    // exec blocks until OK succeeds or the dialog is cancelled. Only a stored account yields
    // Accepted.
    AccountDialog dialog(server, users, index, console, parent);
    return dialog.exec() == QDialog::Accepted ? DialogResult::Accepted : DialogResult::Cancelled;
}

}  // namespace korvane::ui
