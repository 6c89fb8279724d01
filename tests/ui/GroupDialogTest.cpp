// The list editor: a list round-trips byte for byte, edits write the list in its order and
// notify new members once saved, and refusals keep the editor open with nothing written.
#include "ui/GroupDialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>

#include "ConfiguredHome.h"
#include "ModalAnswerer.h"
#include "base/Strings.h"
#include "tables/GroupEditor.h"
#include "tables/GroupList.h"
#include "tables/KillFileEditor.h"
#include "tables/UserListObj.h"
#include "ui/KillFileDialog.h"

namespace korvane::ui {
namespace {

std::string Header() {
    std::string h;
    // The header constant uses LF; the list files on disk use CRLF, so each LF is expanded.
    for (char c : text::kGroupHeader) h += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return h;
}

std::string Record(const std::string& mailbox, const std::string& name) {
    auto pad = [](std::string s, std::size_t n) {
        s.resize(n, ' ');
        return s;
    };
    // Fixed-width user record padded, and cut if longer, to 30, 30, 90, 90, 20 and 20 characters,
    // then flags and 16 blanks, 300 characters before CRLF.
    return pad(mailbox, 30) + pad(name, 30) + pad("users/" + mailbox + "/", 90) +
           pad("users/" + mailbox + "/f/", 90) + pad(mailbox, 20) + pad("pw", 20) + "YNYN" +
           std::string(16, ' ') + "\r\n";
}

class GroupDialogTest : public test::ConfiguredHome {
  protected:
    void SetUp() override {
        ConfiguredHome::SetUp();
        home.Write("userlist.dat", Record("ann", "Ann Smith") + Record("bob", "Bob Jones"));
        users.ImportUsers();
        home.Write("w.msg", "Welcome to $LISTNAME$\r\n");
        // Staff's settings block is followed by a blank line and then the members; bob appears in
        // the account form "mailbox (name)" and carl as a bare address.
        staff = Header() +
                "; Subscriptions = N\r\n; ReadOnly = N\r\n; Moderator = ann (Ann Smith)"
                "\r\n; WelcomeFile = " +
                home.At("w.msg") + "\r\n\r\nbob (Bob Jones)\r\ncarl@x.example\r\n";
        home.Write("Staff.grp", staff);
        groups.ReadGroups(home.Path());
    }
    template <typename T>
    T* Find(GroupDialog& d, const char* name) {
        return d.findChild<T*>(name);
    }
    void Add(GroupDialog& d, const char* typed) {
        // The typed text goes into the editable combo, which is the text AddMember reads.
        Find<QComboBox>(d, "newMember")->setEditText(QString::fromUtf8(typed));
        d.AddMember();
    }
    // The notices sent to new members are expected as files in rawfiles.
    std::vector<std::string> RawFiles() { return home.Files("rawfiles"); }

    UserListObj users{Server()};
    TGroupList groups;
    std::string staff;
};

TEST_F(GroupDialogTest, OpensAndSavesAListUnchanged) {
    GroupDialog d(Server(), console, users, groups, "Staff");
    EXPECT_EQ(Find<QLineEdit>(d, "name")->text(), "Staff");
    EXPECT_FALSE(Find<QCheckBox>(d, "subscriptions")->isChecked());
    // The Moderator line alone makes the list show as moderated.
    EXPECT_TRUE(Find<QCheckBox>(d, "moderated")->isChecked());
    EXPECT_EQ(Find<QComboBox>(d, "moderator")->currentText(), "ann (Ann Smith)");
    auto* offered = Find<QComboBox>(d, "newMember");
    // The new-member combo offers every imported account.
    ASSERT_EQ(offered->count(), users.Count());
    EXPECT_EQ(offered->findText("ann (Ann Smith)") >= 0, true);
    d.accept();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_TRUE(console.boxes.empty());
    EXPECT_EQ(home.Read("Staff.grp"), staff);
    // Saving an unchanged list notifies nobody.
    EXPECT_TRUE(RawFiles().empty());
}

TEST_F(GroupDialogTest, EditsWriteTheListAndNotifyTheNewMembersOnce) {
    GroupDialog d(Server(), console, users, groups, "Staff");
    // A case-insensitive match on a mailbox is stored in the account's "mailbox (name)" form.
    Add(d, "ANN");                 // an account: its editor form
    Add(d, "dora");                // no account: the bare name
    Add(d, "ann (Ann Smith)");     // present already
    // Text after the first space is dropped, leaving the address.
    Add(d, "joe@y.example junk");  // cut at the first space
    auto* members = Find<QListWidget>(d, "members");
    members->clearSelection();
    // The members now read bob, carl, ann, dora, joe, so rows 1 and 3 are carl and dora.
    members->item(1)->setSelected(true);  // carl@x.example
    members->item(3)->setSelected(true);  // dora: added, then removed again
    d.RemoveMembers();
    Find<QCheckBox>(d, "readOnly")->setChecked(true);
    Find<QCheckBox>(d, "subscriptions")->setChecked(true);
    Find<QLineEdit>(d, "name")->setText("crew");
    EXPECT_TRUE(RawFiles().empty());  // nobody is told before the list is saved
    d.accept();
    // On failure this prints the first box's text.
    ASSERT_TRUE(console.boxes.empty()) << console.boxes[0].text;
    // Members keep their list order, the flags are rewritten, and the moderator and welcome file
    // lines survive the rename.
    EXPECT_EQ(home.Read("crew.grp"),
              Header() +
                  "; Subscriptions = Y\r\n; ReadOnly = Y\r\n; Moderator = ann (Ann Smith)"
                  "\r\n; WelcomeFile = " +
                  home.At("w.msg") +
                  "\r\n\r\nbob (Bob Jones)\r\nann (Ann Smith)\r\njoe@y.example\r\n");
    EXPECT_FALSE(home.Exists("Staff.grp"));
    // The renamed list replaces Staff under the capitalised name Crew.
    EXPECT_EQ(groups.Names(), std::vector<std::string>{"Crew"});
    // ann and joe: a subscription notice and the welcome file each.
    EXPECT_EQ(RawFiles().size(), 4u);
    std::string all;
    for (const std::string& f : RawFiles()) all += home.Read("rawfiles/" + f);
    EXPECT_NE(all.find("To <ann@example.org>"), std::string::npos);
    EXPECT_NE(all.find("To <joe@y.example>"), std::string::npos);
    // The welcome subject uses the list name in upper case.
    EXPECT_NE(all.find("Subject <Welcome to the CREW mailing list!>"), std::string::npos);
    // Dora was removed before the save, so she gets no notice at all.
    EXPECT_EQ(all.find("dora"), std::string::npos);
}

TEST_F(GroupDialogTest, ANewListWithAModeratorIsModerated) {
    GroupDialog d(Server(), console, users, groups, "");
    // A new list allows subscriptions by default.
    EXPECT_TRUE(Find<QCheckBox>(d, "subscriptions")->isChecked());
    Find<QLineEdit>(d, "name")->setText("news");
    Find<QComboBox>(d, "moderator")->setEditText("bob (Bob Jones)");
    Add(d, "carl@x.example");
    d.accept();
    // Setting a moderator is enough to write the Moderator line; no WelcomeFile line is written
    // when none was given.
    EXPECT_EQ(home.Read("news.grp"), Header() +
                                         "; Subscriptions = Y\r\n; ReadOnly = N\r\n"
                                         "; Moderator = bob (Bob Jones)\r\n\r\n"
                                         "carl@x.example\r\n");
    // The new list is added last, with its name capitalised.
    EXPECT_EQ(groups.GetGroupName(groups.Count() - 1), "News");
}

// A list without a suppression file gets one named after it, edited in the suppression editor.
TEST_F(GroupDialogTest, TheSuppressionFileOpensInItsEditor) {
    GroupDialog d(Server(), console, users, groups, "Staff");
    d.show();
    test::ModalAnswerer answerer;
    // EditKillFile opens the suppression editor modally, so the answerer acts on it: it checks the
    // editor's type, adds one address and accepts.
    answerer.onDialog = [](QWidget* w) {
        auto* editor = qobject_cast<KillFileDialog*>(w);
        ASSERT_NE(editor, nullptr);
        editor->findChild<QLineEdit*>("address")->setText("spam@bad.example");
        editor->AddEntry();
        editor->accept();
    };
    d.EditKillFile();
    const std::string sup = home.At("Staff.sup");
    // With no suppression file set, the list gets one named after itself in the home directory.
    EXPECT_EQ(Find<QLineEdit>(d, "killFile")->text().toStdString(), sup);
    EXPECT_EQ(home.Read("Staff.sup"), KillFileEditor::Header() + "spam@bad.example\r\n");
    d.accept();
    // The KillFile setting is the last setting, just before the blank line that starts the
    // members.
    EXPECT_NE(home.Read("Staff.grp").find("; KillFile = " + sup + "\r\n\r\n"), std::string::npos);
}

TEST_F(GroupDialogTest, RefusalsShowTheirTextAndWriteNothing) {
    // Other.grp exists so that a rename onto another list's name can clash.
    home.Write("Other.grp", "x@y.example\r\n");
    struct Case {
        const char* original;
        const char* name;
        bool moderated;
        const char* moderator;
        std::string welcome;
        std::string message;
    } cases[] = {
        {"", "", false, "", "", text::kGroupNameLength},
        {"", "toolongname", false, "", "", text::kGroupNameLength},
        {"", "a b", false, "", "", text::kGroupNameSpace},
        {"", "STAFF", false, "", "", "A list named STAFF exists already; it was left as it is."},
        {"Staff", "other", true, "ann", "",
         "A list named other exists already; it was left as it is."},
        {"", "Bob", false, "", "",
         "The name Bob is the mailbox of an account; a list of that name would take over its "
         "mail."},
        {"", "KORVANE", false, "", "",
         "The name KORVANE is reserved for the server; a list of that name would take over its "
         "mail."},
        {"Staff", "Staff", true, "", "", text::kGroupNeedModerator},
        {"Staff", "Staff", true, "ann", home.At("none.msg"), text::kGroupNoWelcomeFile},
    };
    // The directory listing before the loop proves that no refusal created or removed any file.
    const std::vector<std::string> before = home.Files("");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        console.boxes.clear();
        GroupDialog d(Server(), console, users, groups, c.original);
        d.show();
        Find<QLineEdit>(d, "name")->setText(QString::fromUtf8(c.name));
        Find<QCheckBox>(d, "moderated")->setChecked(c.moderated);
        Find<QComboBox>(d, "moderator")->setEditText(QString::fromUtf8(c.moderator));
        Find<QLineEdit>(d, "welcomeFile")->setText(QString::fromStdString(c.welcome));
        Add(d, "carl@x.example");
        d.accept();
        ASSERT_EQ(console.boxes.size(), 1u);
        EXPECT_EQ(console.boxes[0].title, "Program Information");
        EXPECT_EQ(console.boxes[0].text, c.message);
        EXPECT_TRUE(d.isVisible());
        // Beyond the listing, the two existing lists must keep their exact bytes.
        EXPECT_EQ(home.Files(""), before);
        EXPECT_EQ(home.Read("Staff.grp"), staff);
        EXPECT_EQ(home.Read("Other.grp"), "x@y.example\r\n");
    }
}

}  // namespace
}  // namespace korvane::ui
