/*
 * Edits the mail gateways through GatewayEditor; each gateway is stored by domain with a message
 * directory, a file directory, an extraction flag and a mailbox format. Picking a domain in the
 * list loads its settings into the form through Choose. Apply validates the form and normalizes
 * the directories, creating missing ones if the operator agrees. It then saves and re-lists with
 * the saved domain current. The list is refilled with its signals blocked, so refilling never
 * reloads the form. OK saves a non-blank form as Apply would, without the confirmation box.
 */
#include "ui/GatewayDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/FileHelpers.h"
#include "base/Strings.h"
#include "platform/OperatorConsole.h"
#include "tables/GatewayEditor.h"
#include "ui/Editors.h"
#include "ui/QtText.h"

namespace korvane::ui {

namespace {

constexpr int kDomainWidth = 127;
constexpr int kPathWidth = 254;

QLineEdit* Field(const char* name, int width) {
    auto* edit = new QLineEdit;
    edit->setObjectName(QString::fromLatin1(name));
    edit->setMaxLength(width);
    return edit;
}

// Not auto-default, so a focused button does not take Enter away from the dialog's default button.
QPushButton* Button(const char* name, const QString& label) {
    auto* button = new QPushButton(label);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(false);
    return button;
}

// Leading and trailing whitespace is dropped, so " branch.example.org " reads as
// "branch.example.org".
std::string Trimmed(const QLineEdit* field) {
    return ToStdString(field->text().trimmed());
}

}  // namespace

GatewayDialog::GatewayDialog(const ServerContext& server, platform::OperatorConsole& console,
                             QWidget* parent)
    : QDialog(parent), server_(server), console_(console) {
    setWindowTitle(tr("Gateways"));

    gateways_ = new QListWidget;
    gateways_->setObjectName(QStringLiteral("gateways"));
    gateways_->setMinimumSize(200, 200);
    // An empty text means there is no current item, and the form is then left as it is.
    connect(gateways_, &QListWidget::currentTextChanged, this, [this](const QString& domain) {
        if (!domain.isEmpty()) Choose(ToStdString(domain));
    });
    auto* newButton = Button("newGateway", tr("&New"));
    connect(newButton, &QPushButton::clicked, this, &GatewayDialog::New);
    auto* remove = Button("remove", tr("&Remove"));
    connect(remove, &QPushButton::clicked, this, &GatewayDialog::RemoveChosen);
    auto* listBox = new QGroupBox(tr("Gateway Domains"));
    auto* listLayout = new QVBoxLayout(listBox);
    listLayout->addWidget(gateways_, 1);
    auto* listButtons = new QHBoxLayout;
    listButtons->addWidget(newButton);
    listButtons->addWidget(remove);
    listLayout->addLayout(listButtons);

    domain_ = Field("domain", kDomainWidth);
    domain_->setPlaceholderText(tr("branch.example.org"));
    messages_ = Field("messageDir", kPathWidth);
    messages_->setMinimumWidth(320);
    files_ = Field("fileDir", kPathWidth);
    autoExtract_ = new QCheckBox(tr("Extract encoded attachments into the file directory"));
    autoExtract_->setObjectName(QStringLiteral("autoExtract"));
    format_ = new QComboBox;
    format_->setObjectName(QStringLiteral("format"));
    format_->setMinimumContentsLength(14);
    auto* install = Button("installFormat", tr("&Install Format..."));
    connect(install, &QPushButton::clicked, this, &GatewayDialog::AskForFormatFile);
    auto* formatRow = new QHBoxLayout;
    formatRow->addWidget(format_, 1);
    formatRow->addWidget(install);
    auto* apply = Button("apply", tr("A&pply"));
    connect(apply, &QPushButton::clicked, this, [this] { Apply(true); });

    auto* gatewayBox = new QGroupBox(tr("Gateway"));
    auto* form = new QFormLayout(gatewayBox);
    form->addRow(tr("Domain:"), domain_);
    form->addRow(tr("Message directory:"), messages_);
    form->addRow(tr("File directory:"), files_);
    form->addRow(QString(), autoExtract_);
    form->addRow(tr("Mailbox format:"), formatRow);
    auto* applyRow = new QHBoxLayout;
    applyRow->addStretch();
    applyRow->addWidget(apply);
    form->addRow(applyRow);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &GatewayDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &GatewayDialog::reject);

    auto* body = new QHBoxLayout;
    body->addWidget(listBox);
    body->addWidget(gatewayBox, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(body, 1);
    layout->addWidget(buttons);

    // New puts the defaults in the form first. The list is then filled with no current row and its
    // signals blocked, so setting row 0 afterwards emits the change that Choose loads. With no
    // gateways the form keeps the defaults.
    New();
    FillGateways({});
    if (gateways_->count() > 0) gateways_->setCurrentRow(0);
    resize(760, 360);
}

void GatewayDialog::FillGateways(const std::string& current) {
    // Blocking keeps clear and setCurrentRow from firing Choose, which would reload the form over
    // what the operator typed or just applied.
    QSignalBlocker block(gateways_);
    gateways_->clear();
    for (const std::string& domain : GatewayEditor::ListGateways(server_)) {
        gateways_->addItem(ToQString(domain));
        if (domain == current) gateways_->setCurrentRow(gateways_->count() - 1);
    }
}

void GatewayDialog::FillFormats(const std::string& current) {
    format_->clear();
    for (const std::string& name : GatewayEditor::FormatNames(server_.programDir)) {
        format_->addItem(ToQString(name));
    }
    // A format whose file has gone stays as it is stored rather than turning into another.
    if (format_->findText(ToQString(current), Qt::MatchFixedString) < 0) {
        format_->addItem(ToQString(current));
    }
    format_->setCurrentIndex(format_->findText(ToQString(current), Qt::MatchFixedString));
}

void GatewayDialog::Choose(const std::string& domain) {
    GatewayEditor::Gateway gateway;
    GatewayEditor::GetGatewayPath(server_, domain, gateway);
    domain_->setText(ToQString(domain));
    messages_->setText(ToQString(gateway.messages));
    files_->setText(ToQString(gateway.files));
    autoExtract_->setChecked(gateway.autoExtract);
    FillFormats(gateway.format);
}

void GatewayDialog::New() {
    // clearSelection leaves the current item in place but unselected, so RemoveChosen removes
    // nothing after New.
    gateways_->clearSelection();
    const GatewayEditor::Gateway defaults;
    domain_->clear();
    messages_->clear();
    files_->clear();
    autoExtract_->setChecked(defaults.autoExtract);
    FillFormats(defaults.format);
    domain_->setFocus();
}

bool GatewayDialog::CheckDirectory(QLineEdit* field, const char* question) {
    // The normalized directory is written back to the field, so Apply's later read of the field
    // gets that form.
    std::string dir = GatewayEditor::Directory(Trimmed(field));
    field->setText(ToQString(dir));
    // An empty directory or an existing one passes. A No to creating it also passes, leaving the
    // directory missing, and so does a successful create.
    if (dir.empty() || DirExists(dir)) return true;
    if (!console_.AskYesNo(platform::kTitleInformation, question)) return true;
    if (CreateDir(dir)) return true;
    // Yes: back to the dialog to give another directory.
    return !console_.AskYesNo(platform::kTitleInformation, text::kGatewayDirNotCreated);
}

bool GatewayDialog::Apply(bool confirm) {
    const std::string domain = Trimmed(domain_);
    if (domain.empty()) {
        console_.ShowMessage(platform::kTitleInformation, text::kGatewayNeedDomain);
        return false;
    }
    // Inner spaces, tabs and any of []=; refuse the domain; its ends were already trimmed.
    if (domain.find_first_of(" \t[]=;") != std::string::npos) {
        console_.ShowMessage(platform::kTitleInformation, text::kGatewayBadDomain);
        return false;
    }
    // The message directory is checked first; if that check sends the operator back, the file
    // directory is not asked about.
    if (!CheckDirectory(messages_, text::kGatewayMessageDirMissing) ||
        !CheckDirectory(files_, text::kGatewayFileDirMissing)) {
        return false;
    }
    GatewayEditor::Gateway gateway;
    // These reads get the normalized text that CheckDirectory wrote back.
    gateway.messages = Trimmed(messages_);
    gateway.files = Trimmed(files_);
    gateway.autoExtract = autoExtract_->isChecked();
    gateway.format = ToStdString(format_->currentText());
    // An empty choice, such as the empty item FillFormats adds for an empty current, is stored as
    // a default-constructed Gateway's format.
    if (gateway.format.empty()) gateway.format = GatewayEditor::Gateway{}.format;
    if (!GatewayEditor::Save(server_, domain, gateway)) {
        console_.ShowMessage(
            platform::kTitleInformation,
            text::Format(text::kTableNotWritten, GatewayEditor::FilePath(server_).c_str()));
        return false;
    }
    // Re-lists with the saved domain current; the signals are blocked, so the form keeps the
    // values just saved.
    FillGateways(domain);
    if (confirm) console_.ShowMessage(platform::kTitleInformation, text::kGatewayInstalled);
    return true;
}

void GatewayDialog::RemoveChosen() {
    QListWidgetItem* item = gateways_->currentItem();
    // A current item that is not selected counts as none.
    if (!item || !item->isSelected()) return;
    if (!console_.AskYesNo(platform::kTitleQuestion, text::kGatewayRemoveQuestion)) return;
    if (!GatewayEditor::Remove(server_, ToStdString(item->text()))) {
        console_.ShowMessage(
            platform::kTitleInformation,
            text::Format(text::kTableNotWritten, GatewayEditor::FilePath(server_).c_str()));
        return;
    }
    FillGateways({});
    New();
}

bool GatewayDialog::InstallFormatFile(const std::string& path) {
    if (!GatewayEditor::InstallFormat(server_.programDir, path)) {
        console_.ShowMessage(platform::kTitleInformation,
                             text::Format(text::kGatewayFormatNotInstalled, path.c_str()));
        return false;
    }
    // The name starts after the last '/'; with none, npos + 1 wraps to 0 and the whole path is
    // kept.
    std::string name = path.substr(path.find_last_of('/') + 1);
    // Drops the last four characters, so "/tmp/fmt/Plain.mbf" gives "Plain" and then "PLAIN"
    // below; a name shorter than four characters becomes empty.
    name.resize(name.size() - std::min<std::size_t>(name.size(), 4));  // ".mbf"
    // FillFormats re-lists the program directory's formats and selects this one, adding it if it
    // is not found.
    FillFormats(ToStdString(ToQString(name).toUpper()));
    return true;
}

void GatewayDialog::AskForFormatFile() {
    QString path = QFileDialog::getOpenFileName(this, tr("Install Mailbox Format"), QString(),
                                                tr("Mailbox Format Files (*.MBF *.mbf)"));
    // A cancelled file dialog returns an empty path, and nothing is installed.
    if (!path.isEmpty()) InstallFormatFile(ToStdString(path));
}

void GatewayDialog::accept() {
    // A form left empty saves nothing; anything else is saved as Apply would.
    const bool blank =
        Trimmed(domain_).empty() && Trimmed(messages_).empty() && Trimmed(files_).empty();
    // Apply(false) skips the confirmation box, and a false return keeps the dialog open.
    if (!blank && !Apply(false)) return;
    QDialog::accept();
}

DialogResult RunGatewayEditor(QWidget* parent, platform::OperatorConsole& console,
                              const ServerContext& server) {
    GatewayDialog dialog(server, console, parent);
    // exec runs the dialog modally; any result other than Accepted, including closing the window,
    // counts as Cancelled.
    return dialog.exec() == QDialog::Accepted ? DialogResult::Accepted : DialogResult::Cancelled;
}

}  // namespace korvane::ui
