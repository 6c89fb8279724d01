// Group files: properties, membership, member changes written whole, and the expansion of a
// recipient list (plain, moderated, read-only and suppressed lists; aliases and domain maps).
#include "tables/GroupEditor.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "RecipientText.h"
#include "TablesHome.h"
#include "base/Strings.h"
#include "tables/GroupList.h"
#include "tables/UserListObj.h"

namespace korvane::test {
namespace {

// Before each test, writes three group files whose names differ in case: Team is open to
// subscribers, writable, and mixes a commented local name, a bare name and a remote address. Mods
// has subscriptions off and a bare-name moderator. news is read-only and has a suppression file.
class GroupEditorTest : public TablesHome {
  protected:
    void SetUp() override {
        TablesHome::SetUp();
        // A property line starts with ';' and may pad '=' with spaces. The blank line after the
        // properties comes before the member lines.
        home.Write("Team.grp",
                   "# Group Definition Table\r\n; Subscriptions = Y\r\n; ReadOnly = N\r\n\r\n"
                   "ann (Ann Smith)\r\nbob\r\njoe@remote.example\r\n");
        // The lower-case 'n' with no spaces around '=' must still read as off, as
        // PropertiesAndMembership checks.
        home.Write("MODS.GRP",
                   ";Subscriptions=n\r\n; Moderator = mod (Mod Erator)\r\n\r\nann (Ann Smith)\r\n"
                   "joe@remote.example\r\n");
        // KillFile holds the absolute path of news.sup. Both files are on disk before ReadGroups
        // runs.
        home.Write("news.grp", ";ReadOnly=y\r\n; KillFile = " + home.At("news.sup") +
                                   "\r\n\r\nann@example.org\r\n");
        home.Write("news.sup", "spam@bad.example\r\n");
        // The index is built from the directory as it is now, so tests that write another .grp
        // file later call ReadGroups again.
        groups.ReadGroups(home.Path());
    }
    // Only the expansion tests use this index. The GroupEditor calls find list files through the
    // ServerContext.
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
    // Team has no Moderator property, so the result is false. The moderator string is not checked
    // after this call.
    EXPECT_FALSE(GroupEditor::IsModerated(s, "team", moderator));
    // A property line with a stray CR is no property: its value would carry the CR along.
    home.Write("crlist.grp", "; Moderator = evil\rx\r\n; Moderator = mod\r\n\r\nann\r\n");
    // crlist.grp is written after SetUp's ReadGroups and is still found, because IsModerated goes
    // to the file itself.
    EXPECT_TRUE(GroupEditor::IsModerated(s, "crlist", moderator));
    EXPECT_EQ(moderator, "mod@example.org");
    // An unknown list gives false. So does a name that climbs out of the table directory with
    // '..', whatever the key.
    EXPECT_FALSE(GroupEditor::GetGroupFlag(s, "missing", "ReadOnly", value));
    EXPECT_FALSE(GroupEditor::GetGroupFlag(s, "../etc/passwd", "x", value));
    // The sender is matched against news.sup without case. Team has no KillFile, so nobody is
    // suppressed there.
    EXPECT_TRUE(GroupEditor::IsSuppressed(s, "news", "SPAM@bad.example"));
    EXPECT_FALSE(GroupEditor::IsSuppressed(s, "team", "spam@bad.example"));

    // Each address paired with whether Team must report it as a member.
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
    // The address is streamed into the failure message so a failing case names itself.
    for (const Case& c : cases)
        EXPECT_EQ(GroupEditor::IsMember(s, "team", c.address), c.member) << c.address;
}

// AddMember refuses an address already present, an unknown list and an address holding a line
// break. It calls the welcome hook only when the list has a WelcomeFile, passing the address, that
// file's path and a subject.
TEST_F(GroupEditorTest, AddAndRemoveRewriteTheFileWhole) {
    ServerContext s = Server();
    std::vector<std::string> welcomed;
    // Each call is recorded as address|file|subject, so the one expected call compares as a single
    // string.
    auto welcome = [&](const std::string& a, const std::string& f, const std::string& subject) {
        welcomed.push_back(a + "|" + f + "|" + subject);
    };
    EXPECT_FALSE(GroupEditor::AddMember(s, "team", "Ann@example.org", welcome));
    EXPECT_TRUE(GroupEditor::AddMember(s, "team", "bob@example.org", welcome));  // a second bob
    EXPECT_FALSE(GroupEditor::AddMember(s, "nolist", "x@y", welcome));
    // The CR LF would smuggle in a ReadOnly property line. The next check shows Team still reads
    // as writable.
    EXPECT_FALSE(GroupEditor::AddMember(s, "team", "x@y\r\n; ReadOnly = Y", welcome));
    EXPECT_FALSE(GroupEditor::IsReadOnly(s, "team"));
    EXPECT_TRUE(welcomed.empty());

    home.Write("welcome.txt", "hi");
    // WelcomeFile is appended after the member lines. It is still read as a property there and
    // keeps its place in later rewrites.
    home.Write("Team.grp",
               home.Read("Team.grp") + "; WelcomeFile = " + home.At("welcome.txt") + "\r\n");
    EXPECT_TRUE(GroupEditor::AddMember(s, "TEAM@example.org", "new@x.example", welcome));
    EXPECT_EQ(welcomed, std::vector<std::string>{"new@x.example|" + home.At("welcome.txt") +
                                                 "|Welcome to the TEAM mailing list!"});

    // Removing by full address matches the commented 'ann' line. A second removal finds nothing
    // and returns false.
    EXPECT_TRUE(GroupEditor::RemoveMember(s, "team", "ann@example.org"));
    EXPECT_FALSE(GroupEditor::RemoveMember(s, "team", "ann@example.org"));
    // The rewrite keeps the comment, the properties and the blank line. It drops only the removed
    // line and leaves the other lines in order, with new members after the WelcomeFile line.
    EXPECT_EQ(home.Read("Team.grp"),
              "# Group Definition Table\r\n; Subscriptions = Y\r\n; ReadOnly = N\r\n\r\n"
              "bob\r\njoe@remote.example\r\nbob@example.org\r\n; WelcomeFile = " +
                  home.At("welcome.txt") + "\r\nnew@x.example\r\n");
    // No file with '.tmp' in its name may be left in the directory after the rewrites.
    for (const std::string& f : home.Files("")) EXPECT_EQ(f.find(".tmp"), std::string::npos) << f;
}

// ExpandMailingLists rewrites the recipient vector in place. List addresses become their members
// tagged '(list Name)', while a moderated list goes to its moderator unless the moderator posts. A
// read-only list reaches nobody and calls readOnlyRefused. A suppressed sender is dropped, with a
// router message in 'shown'.
TEST_F(GroupEditorTest, ExpansionOfPlainModeratedReadOnlyAndSuppressedLists) {
    // sales is an alias for the Team list and boss for the moderator's mailbox. old.example maps
    // to the local domain.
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
         {"mod@example.org", "ann@example.org (list Team)", "bob@example.org (list Team)",
          "joe@remote.example (list Team)", "ann@example.org (list Team)",
          "bob@example.org (list Team)", "joe@remote.example (list Team)"},
         {}},
        {"moderated list: one marker for the moderator",
         "poster@x.example",
         {"mods@example.org"},
         {"mod@example.org (moderates mods@example.org for poster@x.example)"},
         {}},
        {"a sender holding braces and colons is the poster, whole",
         "p}o:s{@x.example",
         {"mods@example.org"},
         {"mod@example.org (moderates mods@example.org for p}o:s{@x.example)"},
         {}},
        {"moderated list: the moderator's own post goes to the members",
         "MOD@example.org",
         {"mods@old.example"},
         {"ann@example.org (list Mods)", "joe@remote.example (list Mods)"},
         {}},
        {"read-only list: nobody, and a warning",
         "poster@x.example",
         {"news@example.org", "c@d.example"},
         {"c@d.example"},
         {"poster@x.example>news@example.org"}},
        {"suppressed sender", "spam@bad.example", {"news@example.org"}, {}, {}},
    };
    // The expected texts show that recipients left as they are come first and expanded members
    // follow, whatever the input order.
    for (const Case& c : cases) {
        std::vector<Recipient> r = DirectRecipients(c.in);
        std::vector<std::string> refused;
        // Only readOnlyRefused is set. It records sender>list, so the read-only case expects
        // exactly one entry.
        TGroupList::ExpansionHooks hooks;
        hooks.readOnlyRefused = [&](const std::string& from, const std::string& list) {
            refused.push_back(from + ">" + list);
        };
        // Clearing before each case leaves in 'shown' only the output of the last case, the
        // suppressed sender, for the check after the loop.
        shown.clear();
        groups.ExpandMailingLists(s, c.sender, r, hooks);
        EXPECT_EQ(RecipientTexts(r), c.out) << c.name;
        EXPECT_EQ(refused, c.refused) << c.name;
    }
    // The rejection names the sender and the group in parentheses and gives its reason on a second
    // '[ROUTER]' line.
    EXPECT_NE(shown.find("\r\n[ROUTER] Message sent by (spam@bad.example) to group "
                         "(news@example.org) rejected\r\n[ROUTER] The sender is named in the "
                         "group's suppression file.\r\n"),
              std::string::npos);
}

// loop.grp names Team and itself. Both come out as tagged recipients and neither list is opened
// again, so expansion goes one level deep and the self-reference ends.
TEST_F(GroupEditorTest, AListInsideAListIsNotExpandedAgain) {
    home.Write("loop.grp", "team@example.org\r\nloop@example.org\r\n");
    // loop.grp was written after SetUp, so the index is rebuilt.
    groups.ReadGroups(home.Path());
    std::vector<Recipient> r = DirectRecipients({"loop@example.org"});
    groups.ExpandMailingLists(Server(), "a@x", r);
    EXPECT_EQ(RecipientTexts(r), (std::vector<std::string>{"team@example.org (list Loop)",
                                                           "loop@example.org (list Loop)"}));
}

TEST_F(GroupEditorTest, AListThatCannotBeReadStaysARecipientAndIsNeverRewritten) {
    // Reading /proc/self/mem at offset 0 fails with an I/O error, also for root.
    home.Write("notes.grp", "; KillFile = " + home.At("notes.sup") + "\r\n\r\nbob\r\n");
    // Opening these links succeeds, but reading them fails with EIO.
    std::filesystem::create_symlink("/proc/self/mem", home.At("dead.grp"));
    std::filesystem::create_symlink("/proc/self/mem", home.At("notes.sup"));
    groups.ReadGroups(home.Path());
    UnreadableFiles unread;
    ServerContext s = Server();
    // Read failures during expansion are reported into 'unread' through this pointer.
    s.unreadable = &unread;
    std::vector<Recipient> r = DirectRecipients({"dead@example.org", "team", "notes"});
    groups.ExpandMailingLists(s, "mary@x.example", r);
    EXPECT_EQ(RecipientTexts(r),
              (std::vector<std::string>{
                  "dead@example.org", "notes@example.org", "ann@example.org (list Team)",
                  "bob@example.org (list Team)", "joe@remote.example (list Team)"}));
    // There are two failures, dead.grp and notes.sup, and notes.sup is the last one recorded.
    EXPECT_EQ(unread.Count(), 2u);
    EXPECT_EQ(unread.LastPath(), home.At("notes.sup"));
    EXPECT_EQ(unread.LastError(), EIO);
    // A member change never writes back a list it could not read whole.
    EXPECT_FALSE(GroupEditor::AddMember(s, "dead", "new@x.example"));
    // The path is still a symlink, so no rewritten file took its place.
    EXPECT_TRUE(std::filesystem::is_symlink(home.At("dead.grp")));
}

// Member lines that are not addresses are skipped, each with a router line naming it and the file.
// The file is named by its title-cased list name plus .grp, not by the name on disk. Bare names
// such as ann and the direct recipient bob get the local domain.
TEST_F(GroupEditorTest, LinesThatAreNotAddressesAreSkippedWithALineAndBareNamesAreLocal) {
    home.Write("junk.grp",
               "; ReadOnly = N\r\n\r\nann\r\n<<>>\r\njoe@\r\nx\x01@y.example\r\n@@\r\n"
               "joe@remote.example\r\n");
    groups.ReadGroups(home.Path());
    std::vector<Recipient> r = DirectRecipients({"junk", "bob"});
    shown.clear();
    groups.ExpandMailingLists(Server(), "a@x.example", r);
    EXPECT_EQ(RecipientTexts(r),
              (std::vector<std::string>{"bob@example.org", "ann@example.org (list Junk)",
                                        "joe@remote.example (list Junk)"}));
    for (const char* line : {"<<>>", "joe@", "x?@y.example", "@@"}) {
        EXPECT_NE(shown.find("[ROUTER] Line <" + std::string(line) +
                             "> of group file <Junk.grp> is not an address; it is skipped\r\n"),
                  std::string::npos)
            << line;
    }
}

// The list editor's side: loading a list, its checks, and saving it whole.
class GroupPacketTest : public TablesHome {
  protected:
    // Imports one account, ann, so the name checks can tell a mailbox from a list name. Staff.grp
    // carries the editor's own header and every property, and its KillFile points at a file that
    // is never created.
    void SetUp() override {
        TablesHome::SetUp();
        home.Write("userlist.dat",
                   Record("ann", "Ann Smith", "users/ann/", "users/ann/f/", "a", "p") + "\r\n");
        users.ImportUsers();
        home.Write("w.msg", "welcome\r\n");
        home.Write("Staff.grp", Header() +
                                    "; Subscriptions = N\r\n; ReadOnly = Y\r\n"
                                    "; Moderator = ann (Ann Smith)\r\n; WelcomeFile = " +
                                    home.At("w.msg") + "\r\n; KillFile = " + home.At("gone.sup") +
                                    "\r\n\r\nann (Ann Smith)\r\nbob\r\n");
        groups.ReadGroups(home.Path());
    }
    // kGroupHeader has LF line ends. Each LF becomes CR LF to match the bytes the editor writes.
    static std::string Header() {
        std::string h;
        for (char c : text::kGroupHeader) h += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return h;
    }
    // ImportUsers in SetUp fills this after userlist.dat is written.
    UserListObj users{Server()};
    TGroupList groups;
};

// Load finds the list in any case and keeps the moderator line as written. A KillFile naming a
// missing file loads as empty, so Save writes no KillFile line.
TEST_F(GroupPacketTest, LoadDropsMissingFilesAndSavesInOrder) {
    GroupPacket p = GroupPacket::Load(Server(), "STAFF");
    EXPECT_FALSE(p.subscriptions);
    EXPECT_TRUE(p.readOnly);
    EXPECT_TRUE(p.moderated);
    EXPECT_EQ(p.moderator, "ann (Ann Smith)");
    EXPECT_EQ(p.welcomeFile, home.At("w.msg"));
    EXPECT_EQ(p.killFile, "");  // the suppression file does not exist
    EXPECT_EQ(p.members, (std::vector<std::string>{"ann (Ann Smith)", "bob"}));

    // The expected bytes show the order Save uses: header, Subscriptions, ReadOnly, Moderator,
    // WelcomeFile, a blank line, then the members.
    ASSERT_TRUE(GroupEditor::Save(Server(), p, "Staff", groups));
    EXPECT_EQ(home.Read("Staff.grp"), Header() +
                                          "; Subscriptions = N\r\n; ReadOnly = Y\r\n"
                                          "; Moderator = ann (Ann Smith)\r\n; WelcomeFile = " +
                                          home.At("w.msg") + "\r\n\r\nann (Ann Smith)\r\nbob\r\n");

    // A default packet has subscriptions on, read-only off and no moderator or files, so only the
    // two flag lines follow the header.
    GroupPacket fresh;  // a new list's defaults
    fresh.name = "news";
    fresh.members = {"joe@x.example"};
    EXPECT_EQ(fresh.ToBytes(),
              Header() + "; Subscriptions = Y\r\n; ReadOnly = N\r\n\r\njoe@x.example\r\n");
}

// CheckName tests a proposed name against the list's current name, which is empty for a new list.
// Names of 1 to 8 characters pass the length check: the empty name and the nine-character
// 'ninechars' fail, while the eight-character 'EVERYONE' gets past it. A reserved name is refused
// in any case, even for a rename. The same list under a new case passes.
TEST_F(GroupPacketTest, NameChecks) {
    struct Case {
        const char *name, *original;
        GroupCheck check;
    } cases[] = {
        {"", "", GroupCheck::kNameLength},          {"ninechars", "", GroupCheck::kNameLength},
        {"a b", "", GroupCheck::kNameHasSpace},     {"a/b", "", GroupCheck::kNameChars},
        {"*", "", GroupCheck::kNameChars},          {"x@y", "", GroupCheck::kNameChars},
        {"KORVANE", "", GroupCheck::kNameReserved}, {"korvane", "Staff", GroupCheck::kNameReserved},
        {"Ann", "", GroupCheck::kNameIsMailbox},    {"staff", "", GroupCheck::kExists},
        {"EVERYONE", "Staff", GroupCheck::kExists},  // Everyone.grp written below
        {"STAFF", "Staff", GroupCheck::kPassed},    {"news", "", GroupCheck::kPassed},
    };
    // CheckName takes no group list and still sees this file, although ReadGroups ran before it
    // was written.
    home.Write("Everyone.grp", "ann (Ann Smith)\r\n");
    for (const Case& c : cases) {
        EXPECT_EQ(GroupEditor::CheckName(Server(), users, c.name, c.original), c.check) << c.name;
    }
    // The name passed in is placed into the message.
    EXPECT_EQ(GroupCheckText(GroupCheck::kExists, "Staff"),
              "A list named Staff exists already; it was left as it is.");

    GroupPacket p = GroupPacket::Load(Server(), "Staff");
    p.moderator.clear();
    // With moderation still on and the moderator cleared, Validate asks for a moderator.
    EXPECT_EQ(GroupEditor::Validate(Server(), users, p, "Staff"), GroupCheck::kNeedModerator);
    p.moderated = false;
    p.moderator = "mod@x.example";  // a moderator given turns moderation on
    // Validate changes the packet it is given: moderated is now true.
    EXPECT_EQ(GroupEditor::Validate(Server(), users, p, "Staff"), GroupCheck::kPassed);
    EXPECT_TRUE(p.moderated);
    GroupPacket everyone = GroupPacket::Load(Server(), "Everyone");
    everyone.name = "All";  // renaming or emptying "Everyone" would delete it
    // Both a rename of Everyone and an Everyone left without members are refused with the same
    // check.
    EXPECT_EQ(GroupEditor::Validate(Server(), users, everyone, "Everyone"),
              GroupCheck::kCantDeleteEveryone);
    everyone.name = "Everyone";
    everyone.members.clear();
    EXPECT_EQ(GroupEditor::Validate(Server(), users, everyone, "Everyone"),
              GroupCheck::kCantDeleteEveryone);
    // Validate refuses a WelcomeFile or KillFile path that does not exist, though Load quietly
    // drops a missing KillFile.
    p.welcomeFile = home.At("none.msg");
    EXPECT_EQ(GroupEditor::Validate(Server(), users, p, "Staff"), GroupCheck::kNoWelcomeFile);
    p.welcomeFile.clear();
    p.killFile = home.At("none.sup");
    EXPECT_EQ(GroupEditor::Validate(Server(), users, p, "Staff"), GroupCheck::kNoKillFile);
}

// Saving under a new name writes crew.grp, removes Staff.grp and refreshes 'groups', where the
// name appears title-cased as 'Crew'.
TEST_F(GroupPacketTest, RenameWritesTheNewListBeforeRemovingTheOld) {
    GroupPacket p = GroupPacket::Load(Server(), "Staff");
    p.name = "crew";
    ASSERT_TRUE(GroupEditor::Save(Server(), p, "Staff", groups));
    EXPECT_FALSE(home.Exists("Staff.grp"));
    EXPECT_EQ(home.Read("crew.grp"), p.ToBytes());
    for (const std::string& f : home.Files("")) EXPECT_EQ(f.find(".tmp"), std::string::npos) << f;
    EXPECT_EQ(groups.Names(), std::vector<std::string>{"Crew"});

    // A list that cannot be written leaves the old one in place.
    p.name = "sub/x";
    // 'sub/x' cannot be written in the table directory, so Save returns false and crew.grp is
    // untouched.
    EXPECT_FALSE(GroupEditor::Save(Server(), p, "crew", groups));
    EXPECT_TRUE(home.Exists("crew.grp"));

    // A list left without members disappears; a new one without members is not written.
    p.name = "crew";
    p.members.clear();
    // An existing list saved with no members loses its file and its index entry. A new list (empty
    // original name) with no members is not written, yet Save still returns true.
    ASSERT_TRUE(GroupEditor::Save(Server(), p, "crew", groups));
    EXPECT_FALSE(home.Exists("crew.grp"));
    EXPECT_EQ(groups.Count(), 0);
    p.name = "empty";
    ASSERT_TRUE(GroupEditor::Save(Server(), p, "", groups));
    EXPECT_FALSE(home.Exists("empty.grp"));
}

// Typed text is cut at its first space. A name matching an account in any case becomes the
// account's editor form, 'mailbox (Full Name)'. Text starting with ';' or '#' gives an empty line,
// so it can never become a property or comment line.
TEST_F(GroupPacketTest, TypedMembers) {
    struct Case {
        const char *typed, *line;
    } cases[] = {
        {"ANN", "ann (Ann Smith)"},             // an account: its editor form
        {"ann (anything)", "ann (Ann Smith)"},  // cut at the first space
        {"carl", "carl"},                       // no account: the bare name
        {"joe@x.example more", "joe@x.example"},
        {"", ""},
        {";ReadOnly=Y", ""},  // never a property line
        {"#x", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GroupEditor::MemberLineFor(Server(), users, c.typed), c.line) << c.typed;
    }
    // MemberAddress drops the comment and adds the local domain to a bare name. A full address
    // comes back as it is.
    EXPECT_EQ(GroupEditor::MemberAddress(Server(), "ann (Ann Smith)"), "ann@example.org");
    EXPECT_EQ(GroupEditor::MemberAddress(Server(), "joe@x.example"), "joe@x.example");
}

}  // namespace
}  // namespace korvane::test
