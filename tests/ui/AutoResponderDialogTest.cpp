/*
 * Tests AutoResponderDialog, which lists the accounts and edits one section per mailbox in an
 * INI-style auto-responder file. Choosing a row loads that section's MailBackFile, RunProcess and
 * PassMessage into the fields. Apply writes them back, replacing values in place and keeping other
 * sections and comments as they were. A section whose two paths are both empty is dropped. Erase
 * asks before removing the current account's section and then reloads the fields. Changed reports
 * whether the file was written, and stays false when a write is declined or fails.
 */
#include "ui/AutoResponderDialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <string>

#include "ConfiguredHome.h"
#include "base/Strings.h"
#include "tables/UserListObj.h"

namespace korvane::ui {
namespace {

class AutoResponderDialogTest : public test::ConfiguredHome {
  protected:
    void SetUp() override {
        ConfiguredHome::SetUp();
        // Fixed-width record of 300 characters before CRLF: 30 mailbox, 30 name, two 90-wide blank
        // fields, 40 blanks, the YNYN flags and 16 blanks.
        auto record = [](std::string mailbox, std::string name) {
            mailbox.resize(30, ' ');
            name.resize(30, ' ');
            return mailbox + name + std::string(90, ' ') + std::string(90, ' ') +
                   std::string(40, ' ') + "YNYN" + std::string(16, ' ') + "\r\n";
        };
        home.Write("userlist.dat", record("ann", "Ann Smith") + record("bob", "Bob Jones"));
        ASSERT_EQ(users.ImportUsers(), 2);
        home.Write("autoresp.dat", kFile);
    }

    template <typename T = QLineEdit>
    static T* Get(AutoResponderDialog& dialog, const char* name) {
        T* widget = dialog.findChild<T*>(name);
        // Reports a missing widget by its object name without stopping the test.
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    static void Choose(AutoResponderDialog& dialog, int row) {
        Get<QListWidget>(dialog, "accounts")->setCurrentRow(row);
    }

    // The two sections list their keys in different orders after a leading comment; the rewrites
    // checked below must keep both orders and the comment.
    const std::string kFile =
        "; auto responders\r\n"
        "[ann]\r\nMailBackFile=/srv/away.rsp\r\nRunProcess=\r\nPassMessage=No\r\n"
        "[bob]\r\nRunProcess=/usr/bin/notify\r\nPassMessage=Yes\r\nMailBackFile=\r\n";
    UserListObj users{Server()};
};

TEST_F(AutoResponderDialogTest, ListsAccountsAndShowsTheChosenOnesValues) {
    AutoResponderDialog dialog(Server(), users, console);
    auto* list = Get<QListWidget>(dialog, "accounts");
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), "ann (Ann Smith)");
    EXPECT_EQ(list->item(1)->text(), "bob (Bob Jones)");
    // Row 0 (ann) is loaded as soon as the dialog opens, before any row is chosen.
    EXPECT_EQ(Get(dialog, "mailBackFile")->text(), "/srv/away.rsp");
    EXPECT_FALSE(Get<QCheckBox>(dialog, "passMessage")->isChecked());
    Choose(dialog, 1);
    // Bob's section has an empty MailBackFile, so the field is cleared rather than keeping ann's
    // value.
    EXPECT_EQ(Get(dialog, "mailBackFile")->text(), "");
    EXPECT_EQ(Get(dialog, "runProcess")->text(), "/usr/bin/notify");
    EXPECT_TRUE(Get<QCheckBox>(dialog, "passMessage")->isChecked());
}

TEST_F(AutoResponderDialogTest, ApplyWritesTheFile) {
    AutoResponderDialog dialog(Server(), users, console);
    // Unchanged: the same bytes, confirmed.
    for (int row : {0, 1}) {
        Choose(dialog, row);
        dialog.Apply();
    }
    // Applying unchanged values must leave every byte, including key order, as read.
    EXPECT_EQ(home.Read("autoresp.dat"), kFile);
    // One box per Apply, each saying the responder is installed.
    ASSERT_EQ(console.boxes.size(), 2u);
    EXPECT_EQ(console.boxes[0].title, "Program Information");
    EXPECT_EQ(console.boxes[0].text, text::kAutoResponderInstalled);

    Choose(dialog, 0);
    Get(dialog, "runProcess")->setText("/usr/bin/log-mail");
    Get<QCheckBox>(dialog, "passMessage")->setChecked(true);
    dialog.Apply();
    // Only ann's RunProcess and PassMessage values change, in place; bob's section is untouched.
    EXPECT_EQ(home.Read("autoresp.dat"),
              "; auto responders\r\n"
              "[ann]\r\nMailBackFile=/srv/away.rsp\r\nRunProcess=/usr/bin/log-mail\r\n"
              "PassMessage=Yes\r\n"
              "[bob]\r\nRunProcess=/usr/bin/notify\r\nPassMessage=Yes\r\nMailBackFile=\r\n");

    // Both paths empty: the section goes, and nothing is said to be installed.
    console.boxes.clear();
    Choose(dialog, 1);
    Get(dialog, "runProcess")->clear();
    // Bob's MailBackFile was already empty, so clearing RunProcess leaves both paths empty and his
    // whole section is removed, with no installed message.
    dialog.Apply();
    EXPECT_TRUE(console.boxes.empty());
    EXPECT_EQ(home.Read("autoresp.dat"),
              "; auto responders\r\n"
              "[ann]\r\nMailBackFile=/srv/away.rsp\r\nRunProcess=/usr/bin/log-mail\r\n"
              "PassMessage=Yes\r\n");
    EXPECT_TRUE(dialog.Changed());
}

TEST_F(AutoResponderDialogTest, EraseAsksFirst) {
    AutoResponderDialog dialog(Server(), users, console);
    // Answers are used in order: the first question is declined, the second confirmed.
    console.answers = {false, true};
    dialog.Erase();
    EXPECT_EQ(home.Read("autoresp.dat"), kFile);
    // A declined erase writes nothing and so does not count as a change.
    EXPECT_FALSE(dialog.Changed());
    dialog.Erase();
    // Both Erase calls asked a question, which gives two boxes.
    ASSERT_EQ(console.boxes.size(), 2u);
    EXPECT_EQ(console.boxes[1].title, "Program Question");
    EXPECT_EQ(console.boxes[1].text, text::kRemoveAutoResponder);
    // Erase removes the section of the current row, row 0 (ann), and leaves the comment and bob's
    // section.
    EXPECT_EQ(home.Read("autoresp.dat"),
              "; auto responders\r\n"
              "[bob]\r\nRunProcess=/usr/bin/notify\r\nPassMessage=Yes\r\nMailBackFile=\r\n");
    EXPECT_EQ(Get(dialog, "mailBackFile")->text(), "");  // the (now empty) values reloaded
}

TEST_F(AutoResponderDialogTest, UnwritableFileIsReported) {
    // The database path goes through "blocked", which is then written as a plain file, so the
    // responder file cannot be written.
    setup->SetAutoResponseDatabase("blocked/autoresp.dat");
    home.Write("blocked", "a file, not a directory");
    AutoResponderDialog dialog(Server(), users, console);
    Get(dialog, "mailBackFile")->setText("/srv/away.rsp");
    dialog.Apply();
    ASSERT_EQ(console.boxes.size(), 1u);
    EXPECT_EQ(console.boxes[0].text,
              text::Format(text::kAutoResponseNotWritten, home.At("blocked/autoresp.dat").c_str()));
    // A failed write must not mark the dialog as changed.
    EXPECT_FALSE(dialog.Changed());
}

}  // namespace
}  // namespace korvane::ui
