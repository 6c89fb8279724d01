/*
 * Builds and runs the mailing-list editor. The constructor loads the named list, or starts from an
 * empty packet for a new one, fills the form and member list, and offers every account as a member
 * or moderator. AddMember and RemoveMembers change the shown members and keep added_ in step with
 * the lines added in this session. accept gathers the form into a packet, validates it, refuses to
 * save when the list's file changed since it was read, saves through GroupEditor and only then
 * mails the added members. EditKillFile hands a suppression file path to the suppression editor
 * and writes the accepted path back into its field.
 */
#include "ui/GroupDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "base/Strings.h"
#include "platform/OperatorConsole.h"
#include "services/MailCommands.h"
#include "tables/GroupEditor.h"
#include "tables/GroupList.h"
#include "tables/UserListObj.h"
#include "ui/Editors.h"
#include "ui/QtText.h"

namespace korvane::ui {

namespace {

// Longest line a group file keeps.
constexpr int kLineWidth = 254;

// Makes a button with auto-default off, so Enter in a text field runs that field's own action
// instead of pressing a button that last had focus.
QPushButton* Button(const QString& text, const char* name) {
    auto* b = new QPushButton(text);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoDefault(false);
    return b;
}

}  // namespace

GroupDialog::GroupDialog(const ServerContext& server, platform::OperatorConsole& console,
                         UserListObj& users, TGroupList& groups, const std::string& name,
                         QWidget* parent)
    : QDialog(parent),
      server_(server),
      console_(console),
      users_(users),
      groups_(groups),
      originalName_(name) {
    setWindowTitle(name.empty() ? tr("New Mailing List") : tr("Edit Mailing List"));
    GroupPacket packet;
    // Taken before the packet is loaded, so a write that lands between the two shows up as a
    // change when OK is pressed rather than being missed.
    read_ = table_file::Snapshot::Of(GroupEditor::FindGroupFile(server_, originalName_));
    // A new list keeps the default packet: empty fields and no members.
    if (!name.empty()) packet = GroupPacket::Load(server_, name);

    QStringList accounts;
    // Each account becomes one entry, e.g. mailbox "sales" named "Sales Desk" gives "sales (Sales
    // Desk)"; the same list fills both the moderator and new-member boxes.
    for (int i = 0; i < users_.Count(); ++i) {
        accounts << ToQString(users_.GetUserMailbox(i) + " (" + users_.GetUserNameA(i) + ")");
    }

    name_ = new QLineEdit(ToQString(packet.name));
    name_->setObjectName(QStringLiteral("name"));
    name_->setMaxLength(64);  // longer names are refused with their text, not cut
    auto* nameForm = new QFormLayout;
    nameForm->addRow(tr("List &name (1 to 8 characters):"), name_);

    subscriptions_ = new QCheckBox(tr("&Subscription requests are honoured"));
    subscriptions_->setObjectName(QStringLiteral("subscriptions"));
    subscriptions_->setChecked(packet.subscriptions);
    readOnly_ = new QCheckBox(tr("Read &only (nobody may post)"));
    readOnly_->setObjectName(QStringLiteral("readOnly"));
    readOnly_->setChecked(packet.readOnly);
    moderated_ = new QCheckBox(tr("&Moderated: posts go to the moderator"));
    moderated_->setObjectName(QStringLiteral("moderated"));
    moderated_->setChecked(packet.moderated);

    moderator_ = new QComboBox;
    moderator_->setObjectName(QStringLiteral("moderator"));
    moderator_->setEditable(true);
    moderator_->addItems(accounts);
    moderator_->lineEdit()->setMaxLength(kLineWidth);
    // Set after addItems, which leaves the first account in an editable combo's field; this shows
    // the stored moderator even when it is not one of the accounts.
    moderator_->setEditText(ToQString(packet.moderator));
    moderator_->setMinimumContentsLength(32);
    moderator_->setToolTip(tr("An account, or the address of whoever moderates the list."));

    welcomeFile_ = new QLineEdit(ToQString(packet.welcomeFile));
    welcomeFile_->setObjectName(QStringLiteral("welcomeFile"));
    welcomeFile_->setMaxLength(kLineWidth);
    welcomeFile_->setMinimumWidth(320);
    auto* browseWelcome = Button(tr("Browse..."), "browseWelcome");
    // The lambda passes the field to fill, so both Browse buttons share ChooseFile.
    connect(browseWelcome, &QPushButton::clicked, this,
            [this] { ChooseFile(welcomeFile_, tr("Welcome File")); });
    auto* welcomeRow = new QHBoxLayout;
    welcomeRow->addWidget(welcomeFile_, 1);
    welcomeRow->addWidget(browseWelcome);

    killFile_ = new QLineEdit(ToQString(packet.killFile));
    killFile_->setObjectName(QStringLiteral("killFile"));
    killFile_->setMaxLength(kLineWidth);
    killFile_->setMinimumWidth(320);
    auto* browseKill = Button(tr("Browse..."), "browseKillFile");
    connect(browseKill, &QPushButton::clicked, this,
            [this] { ChooseFile(killFile_, tr("Suppression File")); });
    auto* editKill = Button(tr("&Edit..."), "editKillFile");
    connect(editKill, &QPushButton::clicked, this, &GroupDialog::EditKillFile);
    auto* killRow = new QHBoxLayout;
    killRow->addWidget(killFile_, 1);
    killRow->addWidget(browseKill);
    killRow->addWidget(editKill);

    auto* properties = new QGroupBox(tr("Properties"));
    auto* form = new QFormLayout(properties);
    form->addRow(subscriptions_);
    form->addRow(readOnly_);
    form->addRow(moderated_);
    form->addRow(tr("Mo&derator:"), moderator_);
    // A row that is a layout names its field through the label's buddy.
    auto* welcomeLabel = new QLabel(tr("&Welcome file:"));
    welcomeLabel->setBuddy(welcomeFile_);
    auto* killLabel = new QLabel(tr("Su&ppression file:"));
    killLabel->setBuddy(killFile_);
    form->addRow(welcomeLabel, welcomeRow);
    form->addRow(killLabel, killRow);

    members_ = new QListWidget;
    members_->setObjectName(QStringLiteral("members"));
    members_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    members_->setMinimumSize(420, 180);
    // Members are listed in the order the packet holds them, and accept writes them back in list
    // order.
    for (const std::string& m : packet.members) members_->addItem(ToQString(m));

    newMember_ = new QComboBox;
    newMember_->setObjectName(QStringLiteral("newMember"));
    newMember_->setEditable(true);
    newMember_->addItems(accounts);
    newMember_->lineEdit()->setMaxLength(kLineWidth);
    // Clears the first account that addItems put in the field, so the box starts empty and shows
    // its placeholder.
    newMember_->setEditText(QString());
    newMember_->setMinimumContentsLength(32);
    newMember_->lineEdit()->setPlaceholderText(tr("An account, a mailbox name or an address"));
    auto* add = Button(tr("&Add"), "addMember");
    auto* remove = Button(tr("&Remove"), "removeMembers");
    connect(add, &QPushButton::clicked, this, &GroupDialog::AddMember);
    // Enter in the field adds the member; because every push button here has auto-default off, the
    // same Enter does not also press OK.
    connect(newMember_->lineEdit(), &QLineEdit::returnPressed, this, &GroupDialog::AddMember);
    connect(remove, &QPushButton::clicked, this, &GroupDialog::RemoveMembers);
    auto* addRow = new QHBoxLayout;
    addRow->addWidget(newMember_, 1);
    addRow->addWidget(add);
    addRow->addWidget(remove);

    auto* membersBox = new QGroupBox(tr("Members"));
    auto* membersLayout = new QVBoxLayout(membersBox);
    membersLayout->addWidget(members_, 1);
    membersLayout->addLayout(addRow);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &GroupDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &GroupDialog::reject);
    // Without this OK would act as the default, and Enter in any line edit would close the dialog.
    for (QAbstractButton* b : buttons->buttons()) {
        if (auto* p = qobject_cast<QPushButton*>(b)) p->setAutoDefault(false);
    }

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(nameForm);
    layout->addWidget(properties);
    layout->addWidget(membersBox, 1);
    layout->addWidget(buttons);
    resize(640, 620);
}

void GroupDialog::ChooseFile(QLineEdit* field, const QString& title) {
    // Opens at the field's current path; a cancelled file dialog returns an empty string and
    // leaves the field unchanged.
    const QString chosen = QFileDialog::getOpenFileName(this, title, field->text());
    if (!chosen.isEmpty()) field->setText(chosen);
}

void GroupDialog::AddMember() {
    // GroupEditor turns the typed text into the stored member line; an empty result means the text
    // named no member and nothing is added.
    const std::string line =
        GroupEditor::MemberLineFor(server_, users_, ToStdString(newMember_->currentText()));
    // Cleared before the checks so the field is ready for the next entry whichever way this ends.
    newMember_->setEditText(QString());
    if (line.empty()) return;
    const QString text = ToQString(line);
    // An exact duplicate is only selected, not added again, and stays out of added_.
    QList<QListWidgetItem*> same = members_->findItems(text, Qt::MatchExactly);
    if (!same.isEmpty()) {
        members_->setCurrentItem(same.front());
        return;
    }
    members_->setCurrentItem(new QListWidgetItem(text, members_));
    // Recorded so accept can notify the member; lines that came from the file are never put here.
    added_.push_back(line);
}

void GroupDialog::RemoveMembers() {
    for (QListWidgetItem* item : members_->selectedItems()) {
        // A line added this session also leaves added_, so a member added and then removed is not
        // notified.
        std::erase(added_, ToStdString(item->text()));
        delete item;
    }
}

void GroupDialog::EditKillFile() {
    std::string path = ToStdString(killFile_->text());
    // Without a path the file is named after the list, so the typed name must pass CheckName
    // first; e.g. list "staff" gets programDir + "staff.sup".
    if (path.empty()) {
        const std::string name = ToStdString(name_->text());
        const GroupCheck check = GroupEditor::CheckName(server_, users_, name, name);
        if (check != GroupCheck::kPassed) {
            console_.ShowMessage(platform::kTitleInformation, GroupCheckText(check, name));
            return;
        }
        path = server_.programDir + name + ".sup";
    } else if (path.front() != '/') {
        path = server_.programDir + path;
    }
    // Only an accepted edit writes the resolved path into the field; a cancelled one leaves the
    // field as it was.
    if (RunKillFileEditor(this, console_, server_, path) == DialogResult::Accepted) {
        killFile_->setText(ToQString(path));
    }
}

void GroupDialog::accept() {
    GroupPacket packet;
    packet.name = ToStdString(name_->text());
    packet.subscriptions = subscriptions_->isChecked();
    packet.readOnly = readOnly_->isChecked();
    packet.moderated = moderated_->isChecked();
    // Trimmed so stray spaces around a moderator or file name are not stored.
    packet.moderator = ToStdString(moderator_->currentText().trimmed());
    packet.welcomeFile = ToStdString(welcomeFile_->text().trimmed());
    packet.killFile = ToStdString(killFile_->text().trimmed());
    for (int i = 0; i < members_->count(); ++i) {
        packet.members.push_back(ToStdString(members_->item(i)->text()));
    }
    // All checks run before anything is written; the first failure is reported through
    // GroupCheckText and the dialog stays open.
    const GroupCheck check = GroupEditor::Validate(server_, users_, packet, originalName_);
    if (check != GroupCheck::kPassed) {
        console_.ShowMessage(platform::kTitleInformation, GroupCheckText(check, packet.name));
        return;
    }
    // A new name taken meanwhile is refused above as another list's.
    if (std::string refusal =
            read_.RefusalToSave(GroupEditor::FindGroupFile(server_, originalName_));
        !refusal.empty()) {
        console_.ShowMessage(platform::kTitleInformation, refusal);
        return;
    }
    // Save writes the file and updates groups_; on failure the message names the .grp file, e.g.
    // list "staff" gives programDir + "staff.grp".
    if (!GroupEditor::Save(server_, packet, originalName_, groups_)) {
        const std::string file = server_.programDir + packet.name + ".grp";
        console_.ShowMessage(platform::kTitleInformation,
                             text::Format(text::kEditorNotSaved, file.c_str()));
        return;
    }
    // Only now that the list holds them are the new members told so.
    for (const std::string& line : added_) {
        // Each added line is turned into an address for the subscription notice; the welcome file
        // is sent as well only when the list has one.
        const std::string address = GroupEditor::MemberAddress(server_, line);
        MailCommands::SendSubscriptionMessage(server_, address, packet.name, true);
        if (!packet.welcomeFile.empty()) {
            MailCommands::SendNewMemberMessage(server_, address, packet.welcomeFile,
                                               GroupEditor::WelcomeSubject(packet.name));
        }
    }
    // Closing comes last, so any failure above leaves the editor open with the operator's changes.
    QDialog::accept();
}

DialogResult RunGroupEditor(QWidget* parent, platform::OperatorConsole& console,
                            const ServerContext& server, UserListObj& users, TGroupList& groups,
                            const std::string& name) {
    // A stack dialog run modally; the caller gets only Accepted or Cancelled.
    GroupDialog dialog(server, console, users, groups, name, parent);
    return dialog.exec() == QDialog::Accepted ? DialogResult::Accepted : DialogResult::Cancelled;
}

}  // namespace korvane::ui
