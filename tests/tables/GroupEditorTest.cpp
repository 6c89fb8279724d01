// Group files: properties, membership, member changes written whole, and the expansion of a
// recipient list (plain, moderated, read-only and suppressed lists; aliases and domain maps).
#include "tables/GroupEditor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TablesHome.h"
#include "tables/GroupList.h"

namespace korvane::test {
namespace {

class GroupEditorTest : public TablesHome {
  protected:
    void SetUp() override {
        TablesHome::SetUp();
        home.Write("Team.grp",
                   "# Group Definition Table\r\n; Subscriptions = Y\r\n; ReadOnly = N\r\n\r\n"
                   "ann (Ann Smith)\r\nbob\r\njoe@remote.example\r\n");
        home.Write("MODS.GRP",
                   ";Subscriptions=n\r\n; Moderator = mod (Mod Erator)\r\n\r\nann (Ann Smith)\r\n"
                   "joe@remote.example\r\n");
        home.Write("news.grp", ";ReadOnly=y\r\n; KillFile = " + home.At("news.sup") +
                                   "\r\n\r\nann@example.org\r\n");
        home.Write("news.sup", "spam@bad.example\r\n");
        groups.ReadGroups(home.Path());
    }
    TGroupList groups;
};

TEST_F(GroupEditorTest, PropertiesAndMembership) {
    ServerContext s = Server();
    std::string moderator, value;
    EXPECT_TRUE(GroupEditor::SubscribersAllowed(s, "team"));
    EXPECT_FALSE(GroupEditor::SubscribersAllowed(s, "Mods@example.org"));
    EXPECT_FALSE(GroupEditor::IsReadOnly(s, "team"));
    EXPECT_TRUE(GroupEditor::IsReadOnly(s, "news"));
    EXPECT_TRUE(GroupEditor::IsModerated(s, "mods", moderator));
    EXPECT_EQ(moderator, "mod@example.org");
    EXPECT_FALSE(GroupEditor::IsModerated(s, "team", moderator));
    EXPECT_FALSE(GroupEditor::GetGroupFlag(s, "missing", "ReadOnly", value));
    EXPECT_FALSE(GroupEditor::GetGroupFlag(s, "../etc/passwd", "x", value));
    EXPECT_TRUE(GroupEditor::IsSuppressed(s, "news", "SPAM@bad.example"));
    EXPECT_FALSE(GroupEditor::IsSuppressed(s, "team", "spam@bad.example"));

    struct Case {
        const char* address;
        bool member;
    } cases[] = {
        {"ANN@example.org", true},   // "ann (Ann Smith)"
        {"bob@example.org", false},  // a bare name matches no address
        {"bob", true},               // ... but itself
        {"joe@REMOTE.example", true},
        {"nobody@example.org", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GroupEditor::IsMember(s, "team", c.address), c.member) << c.address;
}

TEST_F(GroupEditorTest, AddAndRemoveRewriteTheFileWhole) {
    ServerContext s = Server();
    std::vector<std::string> welcomed;
    auto welcome = [&](const std::string& a, const std::string& f, const std::string& subject) {
        welcomed.push_back(a + "|" + f + "|" + subject);
    };
    EXPECT_FALSE(GroupEditor::AddMember(s, "team", "Ann@example.org", welcome));
    EXPECT_TRUE(GroupEditor::AddMember(s, "team", "bob@example.org", welcome));  // a second bob
    EXPECT_FALSE(GroupEditor::AddMember(s, "nolist", "x@y", welcome));
    EXPECT_FALSE(GroupEditor::AddMember(s, "team", "x@y\r\n; ReadOnly = Y", welcome));
    EXPECT_FALSE(GroupEditor::IsReadOnly(s, "team"));
    EXPECT_TRUE(welcomed.empty());

    home.Write("welcome.txt", "hi");
    home.Write("Team.grp",
               home.Read("Team.grp") + "; WelcomeFile = " + home.At("welcome.txt") + "\r\n");
    EXPECT_TRUE(GroupEditor::AddMember(s, "TEAM@example.org", "new@x.example", welcome));
    EXPECT_EQ(welcomed, std::vector<std::string>{"new@x.example|" + home.At("welcome.txt") +
                                                 "|Welcome to the TEAM mailing list!"});

    EXPECT_TRUE(GroupEditor::RemoveMember(s, "team", "ann@example.org"));
    EXPECT_FALSE(GroupEditor::RemoveMember(s, "team", "ann@example.org"));
    EXPECT_EQ(home.Read("Team.grp"),
              "# Group Definition Table\r\n; Subscriptions = Y\r\n; ReadOnly = N\r\n\r\n"
              "bob\r\njoe@remote.example\r\nbob@example.org\r\n; WelcomeFile = " +
                  home.At("welcome.txt") + "\r\nnew@x.example\r\n");
    for (const std::string& f : home.Files("")) EXPECT_EQ(f.find(".tmp"), std::string::npos) << f;
}

TEST_F(GroupEditorTest, ExpansionOfPlainModeratedReadOnlyAndSuppressedLists) {
    home.Write("alias.dat", "sales = team\r\nboss = mod\r\n");
    home.Write("domains.dat", "old.example = example.org\r\n");
    ServerContext s = Server();
    struct Case {
        const char* name;
        std::string sender;
        std::vector<std::string> in, out;
        std::vector<std::string> refused;
    } cases[] = {
        {"plain list between two addresses, each translated once",
         "poster@x.example",
         {"Boss@old.example", "team@example.org", "sales@example.org"},
         {"mod@example.org", "{LIST:Team}ann@example.org", "{LIST:Team}bob@example.org",
          "{LIST:Team}joe@remote.example", "{LIST:Team}ann@example.org",
          "{LIST:Team}bob@example.org", "{LIST:Team}joe@remote.example"},
         {}},
        {"moderated list: one marker for the moderator",
         "poster@x.example",
         {"mods@example.org"},
         {"{MODERATED-LIST:mods@example.org:poster@x.example}mod@example.org"},
         {}},
        {"moderated list: the moderator's own post goes to the members",
         "MOD@example.org",
         {"mods@old.example"},
         {"{LIST:Mods}ann@example.org", "{LIST:Mods}joe@remote.example"},
         {}},
        {"read-only list: nobody, and a warning",
         "poster@x.example",
         {"news@example.org", "c@d.example"},
         {"c@d.example"},
         {"poster@x.example>news@example.org"}},
        {"suppressed sender", "spam@bad.example", {"news@example.org"}, {}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> r = c.in, refused;
        TGroupList::ExpansionHooks hooks;
        hooks.readOnlyRefused = [&](const std::string& from, const std::string& list) {
            refused.push_back(from + ">" + list);
        };
        shown.clear();
        groups.ExpandMailingLists(s, c.sender, r, hooks);
        EXPECT_EQ(r, c.out) << c.name;
        EXPECT_EQ(refused, c.refused) << c.name;
    }
    EXPECT_NE(shown.find("\r\n[ROUTER] Message sent by (spam@bad.example) to group "
                         "(news@example.org) rejected\r\n[ROUTER] The sender is named in the "
                         "group's suppression file.\r\n"),
              std::string::npos);
}

TEST_F(GroupEditorTest, AListInsideAListIsNotExpandedAgain) {
    home.Write("loop.grp", "team@example.org\r\nloop@example.org\r\n");
    groups.ReadGroups(home.Path());
    std::vector<std::string> r{"loop@example.org"};
    groups.ExpandMailingLists(Server(), "a@x", r);
    EXPECT_EQ(r, (std::vector<std::string>{"{LIST:Loop}team@example.org",
                                           "{LIST:Loop}loop@example.org"}));
}

}  // namespace
}  // namespace korvane::test
