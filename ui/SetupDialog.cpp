/*
 * Edits a SetupPacket held by reference. Fixed fields cover the domain, directories, queue-run
 * programs, spool choice and unknown-user handling, and each entry of the packet's table-driven
 * fields gets a generated widget in a group named after its section. The constructor builds the
 * widgets and calls Load to copy the packet in; Edited copies the widgets back into a copy of the
 * packet. accept validates that copy, reloads it so the operator sees the changes validation made,
 * and offers to create missing directories. It overwrites the packet only when nothing was
 * refused, while reject asks for confirmation and never touches it. fieldWidgets_ and
 * packet_.fields are paired by index, so their order must match.
 */
#include "ui/SetupDialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "base/FileHelpers.h"
#include "base/Strings.h"
#include "config/Settings.h"
#include "config/Setup.h"
#include "platform/OperatorConsole.h"
#include "ui/QtText.h"

namespace korvane::ui {

namespace {

// Field widths of the set-up record.
constexpr int kNameWidth = 127;
constexpr int kIpWidth = 19;
constexpr int kPathWidth = 259;

// setMaxLength caps typed, pasted and programmatically set text alike, so Load's values are also
// cut to the record's width, e.g. at most 19 characters for an IP address.
QLineEdit* Field(const char* name, int width) {
    auto* edit = new QLineEdit;
    edit->setObjectName(QString::fromLatin1(name));
    edit->setMaxLength(width);
    return edit;
}

QCheckBox* Option(const char* name, const QString& label) {
    auto* box = new QCheckBox(label);
    box->setObjectName(QString::fromLatin1(name));
    return box;
}

}  // namespace

// Widgets are created group by group; Load runs last because it needs every widget, including the
// generated ones in fieldWidgets_.
SetupDialog::SetupDialog(SetupPacket& packet, platform::OperatorConsole& console, QWidget* parent)
    : QDialog(parent), packet_(packet), console_(console) {
    setWindowTitle(tr("Domain Setup"));

    domainName_ = Field("domainName", kNameWidth);
    domainIp_ = Field("domainIp", kIpWidth);
    gatewayName_ = Field("gatewayName", kNameWidth);
    // The option names match those the validation messages refer to.
    autoDetectName_ = Option("autoDetectName", tr("Auto Detect Domain Name"));
    autoDetectIp_ = Option("autoDetectIp", tr("Auto Detect IP Address"));

    auto* domain = new QGroupBox(tr("Domain"));
    auto* domainGrid = new QGridLayout(domain);
    domainGrid->addWidget(new QLabel(tr("Domain name:")), 0, 0);
    domainGrid->addWidget(domainName_, 0, 1);
    domainGrid->addWidget(autoDetectName_, 0, 2);
    domainGrid->addWidget(new QLabel(tr("IP address:")), 1, 0);
    domainGrid->addWidget(domainIp_, 1, 1);
    domainGrid->addWidget(autoDetectIp_, 1, 2);
    domainGrid->addWidget(new QLabel(tr("Gateway host:")), 2, 0);
    // The gateway field spans the last two columns because its row has no auto-detect option.
    domainGrid->addWidget(gatewayName_, 2, 1, 1, 2);
    // Only the edit column stretches, so labels and check boxes keep their natural width.
    domainGrid->setColumnStretch(1, 1);

    badMessageDir_ = Field("badMessageDir", kPathWidth);
    mailSpoolDir_ = Field("mailSpoolDir", kPathWidth);
    rawDir_ = Field("rawDir", kPathWidth);
    logDir_ = Field("logDir", kPathWidth);
    smtpInboundDir_ = Field("smtpInboundDir", kPathWidth);
    auto* dirs = new QGroupBox(tr("Directories"));
    auto* dirForm = new QFormLayout(dirs);
    dirForm->addRow(tr("Bad messages:"), badMessageDir_);
    dirForm->addRow(tr("Mail spool:"), mailSpoolDir_);
    dirForm->addRow(tr("RAW files:"), rawDir_);
    dirForm->addRow(tr("SMTP inbound:"), smtpInboundDir_);
    dirForm->addRow(tr("Log files:"), logDir_);

    inpost_ = Field("inpost", kPathWidth);
    outpost_ = Field("outpost", kPathWidth);
    auto* programs = new QGroupBox(tr("Programs Started at Queue Runs"));
    auto* programForm = new QFormLayout(programs);
    programForm->addRow(tr("Inpost:"), inpost_);
    programForm->addRow(tr("Outpost:"), outpost_);

    spoolUndeliverable_ = new QRadioButton(tr("Only mail that cannot be delivered directly"));
    spoolUndeliverable_->setObjectName(QStringLiteral("spoolUndeliverable"));
    spoolAll_ = new QRadioButton(tr("All remote mail"));
    spoolAll_->setObjectName(QStringLiteral("spoolAll"));
    // A QButtonGroup is exclusive by default, so checking one spool choice unchecks the other and
    // the operator can never leave both off.
    auto* spoolGroup = new QButtonGroup(this);
    spoolGroup->addButton(spoolUndeliverable_);
    spoolGroup->addButton(spoolAll_);
    auto* spool = new QGroupBox(tr("Send to the Gateway Host"));
    auto* spoolLayout = new QVBoxLayout(spool);
    spoolLayout->addWidget(spoolUndeliverable_);
    spoolLayout->addWidget(spoolAll_);

    routeBack_ = Option("routeBack", tr("Return it to the sender"));
    sendToPostmaster_ = Option("sendToPostmaster", tr("Send it to the postmaster"));
    sendToBad_ = Option("sendToBad", tr("Keep it in the bad message directory"));
    auto* unknown = new QGroupBox(tr("Mail for Unknown Local Users"));
    auto* unknownLayout = new QVBoxLayout(unknown);
    unknownLayout->addWidget(routeBack_);
    unknownLayout->addWidget(sendToPostmaster_);
    unknownLayout->addWidget(sendToBad_);

    // One group per section of the table-driven fields; each field is named after its key,
    // labelled with it (as korvane.ini and the manual page name it) and explains itself.
    std::vector<QGroupBox*> settingGroups;
    // form starts null so the first field always opens a group. A new group opens whenever a
    // field's section differs from the previous field's, so a section split by another section
    // yields two groups with the same title.
    QFormLayout* form = nullptr;
    std::string section;
    for (const SetupPacket::Field& f : packet_.fields) {
        const Setting& k = *f.setting;
        if (!form || section != k.section) {
            section = k.section;
            auto* group = new QGroupBox(ToQString(section));
            form = new QFormLayout(group);
            settingGroups.push_back(group);
        }
        QWidget* widget = nullptr;
        // Yes/no settings get a check box; every other type gets a line edit capped at the
        // setting's max length.
        if (k.type == SettingType::kYesNo) {
            widget = new QCheckBox;
        } else {
            auto* edit = new QLineEdit;
            edit->setMaxLength(static_cast<int>(k.max));
            // Words settings show their kind as the placeholder; all others show "default: " and
            // the default, e.g. "default: 25" for a default of "25".
            edit->setPlaceholderText(ToQString(
                k.type == SettingType::kWords ? SettingKind(k) : std::string("default: ") + k.def));
            widget = edit;
        }
        widget->setObjectName(QString::fromLatin1(k.key));
        widget->setToolTip(ToQString(SettingKind(k) + ". " + k.help));
        form->addRow(ToQString(std::string(k.key) + ":"), widget);
        // Pushed in the order of packet_.fields, which Load and Edited rely on when they pair
        // widgets with fields by index.
        fieldWidgets_.push_back(widget);
    }

    auto* choices = new QHBoxLayout;
    choices->addWidget(spool);
    choices->addWidget(unknown);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &SetupDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SetupDialog::reject);

    // The record's version and release are the program's own: shown, not edited.
    auto* version = new QLabel(tr("%1 version %2, release %3")
                                   .arg(ToQString(text::kProductName), ToQString(packet_.version),
                                        ToQString(packet_.release)));
    version->setObjectName(QStringLiteral("versionInfo"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(version);
    layout->addWidget(domain);
    layout->addWidget(dirs);
    layout->addWidget(programs);
    layout->addLayout(choices);
    for (QGroupBox* group : settingGroups) layout->addWidget(group);
    layout->addWidget(buttons);
    // The width is fixed at 640; the height is whatever the layout's size hint asks for to fit all
    // the groups.
    resize(640, sizeHint().height());

    // Only fills the widgets; nothing reaches packet_ until accept succeeds.
    Load(packet_);
}

void SetupDialog::Load(const SetupPacket& p) {
    domainName_->setText(ToQString(p.domainName));
    domainIp_->setText(ToQString(p.domainIp));
    gatewayName_->setText(ToQString(p.gatewayName));
    badMessageDir_->setText(ToQString(p.badMessageDir));
    mailSpoolDir_->setText(ToQString(p.mailSpoolDir));
    rawDir_->setText(ToQString(p.rawDir));
    logDir_->setText(ToQString(p.logDir));
    smtpInboundDir_->setText(ToQString(p.smtpInboundDir));
    inpost_->setText(ToQString(p.inpost));
    outpost_->setText(ToQString(p.outpost));
    // Exactly one of the two is on; a record that says otherwise shows the default choice.
    const bool all = p.spoolAll && !p.spoolUndeliverable;
    // Example: a record with both spoolAll and spoolUndeliverable set to 1 gives all false, so
    // "Only mail that cannot be delivered directly" is checked.
    spoolAll_->setChecked(all);
    spoolUndeliverable_->setChecked(!all);
    autoDetectName_->setChecked(p.autoDetectName);
    autoDetectIp_->setChecked(p.autoDetectIp);
    routeBack_->setChecked(p.routeBack);
    sendToPostmaster_->setChecked(p.sendToPostmaster);
    sendToBad_->setChecked(p.sendToBad);
    // Stops at the shorter of the two lists. Check boxes take ReadsAsYes of the stored value; line
    // edits take the value as it is.
    for (std::size_t i = 0; i < fieldWidgets_.size() && i < p.fields.size(); ++i) {
        if (auto* box = qobject_cast<QCheckBox*>(fieldWidgets_[i])) {
            box->setChecked(Setup::ReadsAsYes(p.fields[i].value));
        } else if (auto* edit = qobject_cast<QLineEdit*>(fieldWidgets_[i])) {
            edit->setText(ToQString(p.fields[i].value));
        }
    }
}

// Works on a copy, so packet_ stays as loaded when validation refuses or the operator cancels.
SetupPacket SetupDialog::Edited() const {
    SetupPacket p = packet_;  // release and version are carried through unchanged
    p.domainName = ToStdString(domainName_->text());
    p.domainIp = ToStdString(domainIp_->text());
    p.gatewayName = ToStdString(gatewayName_->text());
    p.badMessageDir = ToStdString(badMessageDir_->text());
    p.mailSpoolDir = ToStdString(mailSpoolDir_->text());
    p.rawDir = ToStdString(rawDir_->text());
    p.logDir = ToStdString(logDir_->text());
    p.smtpInboundDir = ToStdString(smtpInboundDir_->text());
    p.inpost = ToStdString(inpost_->text());
    p.outpost = ToStdString(outpost_->text());
    // Both flags are written from the radio buttons. Load checks one and the exclusive group keeps
    // one checked, so exactly one of them comes back as 1.
    p.spoolUndeliverable = spoolUndeliverable_->isChecked() ? 1 : 0;
    p.spoolAll = spoolAll_->isChecked() ? 1 : 0;
    p.autoDetectName = autoDetectName_->isChecked() ? 1 : 0;
    p.autoDetectIp = autoDetectIp_->isChecked() ? 1 : 0;
    p.routeBack = routeBack_->isChecked() ? 1 : 0;
    p.sendToPostmaster = sendToPostmaster_->isChecked() ? 1 : 0;
    p.sendToBad = sendToBad_->isChecked() ? 1 : 0;
    for (std::size_t i = 0; i < fieldWidgets_.size() && i < p.fields.size(); ++i) {
        if (auto* box = qobject_cast<QCheckBox*>(fieldWidgets_[i])) {
            // Check boxes are written back as "Yes" or "No" whatever spelling the record had. Any
            // value ReadsAsYes accepted is saved as "Yes".
            p.fields[i].value = box->isChecked() ? "Yes" : "No";
        } else if (auto* edit = qobject_cast<QLineEdit*>(fieldWidgets_[i])) {
            p.fields[i].value = ToStdString(edit->text());
        }
    }
    return p;
}

// The order matters. Validation runs on the edited copy, and the copy is shown again with what
// validation filled in. Missing directories are offered before any refusal appears, and only then
// is packet_ overwritten and the dialog closed.
void SetupDialog::accept() {
    SetupPacket edited = Edited();
    const SetupCheck check = edited.Validate();
    // Validation fills empty directories with their defaults and ends each in "/": show that.
    Load(edited);
    // False means the operator chose to go back after a directory could not be created; the dialog
    // stays open with the reloaded values.
    if (!CreateMissingDirectories(check)) return;
    // A refusal given as a string id is shown in preference to one given as text; either one keeps
    // the dialog open.
    if (check.refusalId != 0) {
        console_.ShowMessage(platform::kTitleInformation, text::LoadString(check.refusalId));
        return;
    }
    if (!check.refusalText.empty()) {
        console_.ShowMessage(platform::kTitleInformation, check.refusalText);
        return;
    }
    // packet_ refers to the caller's packet, so this assignment is what makes the edit visible
    // outside the dialog.
    packet_ = edited;
    QDialog::accept();
}

// Walks the missing directories in order. A No skips an entry and a successful create moves on. A
// failed create asks whether to go back, and the first yes returns false; otherwise the loop ends
// with true.
bool SetupDialog::CreateMissingDirectories(const SetupCheck& check) {
    for (const SetupCheck::MissingDirectory& dir : check.missing) {
        if (!console_.AskYesNo(platform::kTitleInformation, text::LoadString(dir.questionId))) {
            continue;  // not created: the operator goes on without it
        }
        if (CreateDir(dir.path)) continue;
        // Yes: back to the dialog to give another directory.
        if (console_.AskYesNo(platform::kTitleInformation, text::LoadString(dir.notCreatedId))) {
            return false;
        }
    }
    return true;
}

// The Cancel button, Escape and the title-bar close all reach reject in a QDialog, so each asks
// for confirmation first; the packet is never changed here.
void SetupDialog::reject() {
    if (!console_.AskYesNo(platform::kTitleQuestion, text::LoadString(text::kCancelSetup))) return;
    QDialog::reject();
}

}  // namespace korvane::ui
