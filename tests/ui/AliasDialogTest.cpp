/*
 * Tests AliasDialog, which edits the alias table (alias.dat) against a fixture holding two
 * accounts and one local list. The Add helper drives the dialog's widgets by object name: it fills
 * the alias field, selects a target row and clicks Add. One test checks which targets are offered
 * and that accepting an untouched dialog rewrites the table byte for byte. It then checks that a
 * removal and two additions produce the expected table. The other test runs each refusal through
 * the same Add path and expects exactly one information box, with the entry list left as it was.
 */
#include "ui/AliasDialog.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "ConfiguredHome.h"
#include "base/Strings.h"
#include "tables/GroupList.h"
#include "tables/TablesHome.h"
#include "tables/UserListObj.h"

namespace korvane::ui {
namespace {

class AliasDialogTest : public test::ConfiguredHome {
  protected:
    void SetUp() override {
        ConfiguredHome::SetUp();
        // The user file lists postmaster before ann, and sales.grp gives the list Sales one
        // member; ImportUsers must find both accounts, because the dialog builds its target list
        // from them.
        home.Write("userlist.dat",
                   test::Record("postmaster", "Post Master", "pm/", "pm/f/", "pm", "x") + "\r\n" +
                       test::Record("ann", "Ann Smith", "ann/", "ann/f/", "ann", "y") + "\r\n");
        home.Write("sales.grp", "ann@example.org\r\n");
        users = std::make_unique<UserListObj>(Server());
        ASSERT_EQ(users->ImportUsers(), 2);
        groups.ReadGroups(home.Path());
    }

    // Names the alias, picks the target whose text begins with target, and presses Add.
    void Add(AliasDialog& dialog, const char* alias, const char* target) {
        dialog.findChild<QLineEdit*>("aliasName")->setText(QString::fromLatin1(alias));
        auto* targets = dialog.findChild<QListWidget*>("targets");
        targets->clearSelection();
        // Each row whose text starts with target is selected in turn, so the last match wins; a
        // null target leaves nothing selected, which is how the missing-target refusal is reached.
        for (int i = 0; target && i < targets->count(); ++i) {
            if (targets->item(i)->text().startsWith(QString::fromLatin1(target))) {
                targets->setCurrentRow(i);
            }
        }
        dialog.findChild<QPushButton*>("add")->click();
    }

    std::unique_ptr<UserListObj> users;
    TGroupList groups;
};

TEST_F(AliasDialogTest, OffersAccountsAndListsAndRewritesTheTable) {
    const std::string original = home.Read("alias.dat");
    // The second half of the test expects this stock listserv entry to survive the edits.
    ASSERT_NE(original.find("\r\nlistserv = korvane\r\n"), std::string::npos);
    {
        AliasDialog dialog(Server(), console, *users, groups);
        QStringList offered;
        auto* targets = dialog.findChild<QListWidget*>("targets");
        for (int i = 0; i < targets->count(); ++i) offered << targets->item(i)->text();
        // Accounts show as "mailbox (name)", with ann before postmaster even though the user file
        // has them the other way round, and lists follow with a local-list tag.
        EXPECT_EQ(offered, QStringList({"ann (Ann Smith)", "postmaster (Post Master)",
                                        "Sales (Local List)"}));
        dialog.accept();
    }
    // Accepting without edits must reproduce the table exactly, header included.
    EXPECT_EQ(home.Read("alias.dat"), original);

    AliasDialog dialog(Server(), console, *users, groups);
    // Row 1 is the middle of the three stock entries. The two kept entries stay in order, the new
    // aliases are appended in the order added, and each target is written as the bare mailbox or
    // list name.
    dialog.findChild<QListWidget*>("entries")->setCurrentRow(1);
    dialog.findChild<QPushButton*>("remove")->click();
    Add(dialog, "annie", "ann (");
    Add(dialog, "orders", "Sales");
    dialog.accept();
    EXPECT_TRUE(console.boxes.empty());
    // The header ends at the first blank line and includes both of its CRLF pairs (+4).
    const std::string header = original.substr(0, original.find("\r\n\r\n") + 4);
    EXPECT_EQ(home.Read("alias.dat"), header +
                                          "listserv = korvane\r\nlist-serv = korvane\r\n"
                                          "annie = ann\r\norders = Sales\r\n");
}

TEST_F(AliasDialogTest, RefusesWithItsText) {
    struct Case {
        const char* alias;
        const char* target;
        const char* text;
    };
    // An alias that trims to nothing, one equal to an account mailbox or to an existing alias
    // whatever the case, and one with no target selected.
    const Case cases[] = {
        {" ", "ann (", text::kAliasNeedFrom},
        {"PostMaster", "ann (", text::kAliasIsMailbox},
        {"ListServ", "ann (", text::kAliasInUse},
        {"help", nullptr, text::kAliasNeedTarget},
    };
    AliasDialog dialog(Server(), console, *users, groups);
    // Shown so that isVisible can prove a refusal keeps the dialog open.
    dialog.show();
    for (const Case& c : cases) {
        console.boxes.clear();
        Add(dialog, c.alias, c.target);
        ASSERT_EQ(console.boxes.size(), 1u) << c.alias;
        EXPECT_EQ(console.boxes[0].title, "Program Information");
        EXPECT_EQ(console.boxes[0].text, c.text);
    }
    // No refused add reached the entry list, so only the three stock entries remain.
    EXPECT_EQ(dialog.findChild<QListWidget*>("entries")->count(), 3);
    EXPECT_TRUE(dialog.isVisible());
}

}  // namespace
}  // namespace korvane::ui
