/*
 * Checks how TGroupList builds list names from the .grp files in a directory and how
 * RebuildEveryoneGroup writes the Everyone list from the account table. Names are title-cased,
 * spellings that differ only in case become one entry, and other extensions are ignored. Lookups
 * go by index or by full address in the local domain, and deleting a group removes every file
 * spelled with its name in any case.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "TablesHome.h"
#include "base/Strings.h"
#include "tables/GroupList.h"
#include "tables/UserListObj.h"

namespace korvane::test {
namespace {

class GroupListTest : public TablesHome {};

// Inserts a CR before each LF of kGroupHeader, giving the CR LF form that written group files
// hold.
std::string HeaderWithCrLf() {
    std::string out;
    for (char c : text::kGroupHeader) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// sales.grp and Sales.GRP become one 'Sales', and notes.txt is ignored. Names come back sorted, so
// Sales is index 2 and index 3 gives an empty string. IsValidGroup matches a full address in the
// given domain without case and returns -1 for another domain or a bare name.
TEST_F(GroupListTest, ReadGroupsTitleCasesEachNameOnce) {
    for (const char* name : {"sales.grp", "DEV.GRP", "mixed CASE.Grp", "Sales.GRP", "notes.txt"}) {
        home.Write(name, "");
    }
    TGroupList groups;
    groups.ReadGroups(home.Path());
    EXPECT_EQ(groups.Names(), (std::vector<std::string>{"Dev", "Mixed Case", "Sales"}));
    EXPECT_EQ(groups.GetGroupName(2), "Sales");
    EXPECT_EQ(groups.GetGroupName(3), "");
    EXPECT_EQ(groups.IsValidGroup("SALES@Example.Org", "example.org"), 2);
    EXPECT_EQ(groups.IsValidGroup("sales@example.net", "example.org"), -1);
    EXPECT_EQ(groups.IsValidGroup("sales", "example.org"), -1);

    groups.DeleteGroup(home.Path(), "SALES");
    EXPECT_EQ(groups.Names(), (std::vector<std::string>{"Dev", "Mixed Case"}));
    EXPECT_FALSE(home.Exists("sales.grp"));
    EXPECT_FALSE(home.Exists("Sales.GRP"));
    EXPECT_TRUE(home.Exists("DEV.GRP"));
}

TEST_F(GroupListTest, EveryoneHoldsEveryAccountButTheServer) {
    home.Write(
        "userlist.dat",
        Record("Korvane", "Korvane Server", "users/korvane/", "users/korvane/files/", "k", "p") +
            "\r\n" + Record("bob", "Bob Jones", "users/bob/", "users/bob/files/", "b", "p") +
            "\r\n" + Record("ann", "Ann Smith", "users/ann/", "users/ann/files/", "a", "p") +
            "\r\n");
    home.Write("EVERYONE.GRP", "ann\r\n");
    UserListObj users{Server()};
    ASSERT_EQ(users.ImportUsers(), 3);
    TGroupList groups;
    groups.ReadGroups(home.Path());

    ASSERT_TRUE(RebuildEveryoneGroup(Server(), users, groups));
    const std::string members = "\r\nann (Ann Smith)\r\nbob (Bob Jones)\r\n";
    EXPECT_EQ(home.Read("Everyone.grp"),
              HeaderWithCrLf() + "; Subscriptions = N\r\n; ReadOnly = N\r\n" +
                  "; WelcomeFile = " + home.At("welcome.dat") + "\r\n" + members);
    EXPECT_FALSE(home.Exists("EVERYONE.GRP"));
    EXPECT_FALSE(home.Exists("Everyone.grp.tmp"));
    EXPECT_EQ(groups.Names(), std::vector<std::string>{"Everyone"});

    // Removing welcome.dat drops the WelcomeFile line, and deleting bob drops his member line on
    // the next rebuild.
    std::remove(home.At("welcome.dat").c_str());
    ASSERT_TRUE(users.DeleteUserAt(users.GetUserByMailbox("bob")));
    ASSERT_TRUE(RebuildEveryoneGroup(Server(), users, groups));
    EXPECT_EQ(
        home.Read("Everyone.grp"),
        HeaderWithCrLf() + "; Subscriptions = N\r\n; ReadOnly = N\r\n\r\nann (Ann Smith)\r\n");
    EXPECT_EQ(groups.Count(), 1);
}

}  // namespace
}  // namespace korvane::test
