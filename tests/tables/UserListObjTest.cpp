/*
 * Tests check UserListObj, which keeps userlist.dat as fixed-width records in the layout that
 * Record builds. ImportUsers loads the file, Write and AddNewUser rewrite it, and look-ups find an
 * account by name, address, mailbox or POP name. Forwarding addresses, mailbox formats and
 * signature files live in profile files keyed by mailbox. The tests cover damaged and random
 * input, control characters, the directories created and POP locks removed on load, the refusal to
 * rewrite a list that was not read whole, keeping the file mode, and UpdateUser refusing a record
 * that changed since it was read.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "TablesHome.h"
#include "platform/ProfileFile.h"
#include "tables/UserListObj.h"
#include "tables/UserPacket.h"

namespace korvane::test {
namespace {

class UserListTest : public TablesHome {
  protected:
    // Writes userlist.dat and loads it.
    int Load(const std::string& bytes) {
        home.Write("userlist.dat", bytes);
        // The returned count is the number of records loaded.
        return users.ImportUsers();
    }

    std::vector<std::string> Mailboxes() const {
        std::vector<std::string> r;
        // The list order here is the loaded order, which the tests show to be case-insensitive by
        // mailbox.
        for (int i = 0; i < users.Count(); ++i) r.push_back(users.GetUserMailbox(i));
        return r;
    }

    UserListObj users{Server()};
};

// Both records use the default flags "YNYN".
const std::string kAnn =
    Record("ann", "Ann Smith", "users/ann/", "users/ann/files/", "asmith", "pw1");
const std::string kBob = Record("bob", "Bob Jones", "users/bob/", "users/bob/files/", "bj", "pw2");

TEST_F(UserListTest, AddNewUserWritesFixedWidthRecordsAndCompanionEntries) {
    // Bob gets a forwarding entry before he is added, so the test can show that adding him while
    // not forwarding removes it.
    platform::ProfileFile("forward.dat").WriteString("Forwarding", "bob", "old@example.net");

    UserPacket ann;
    ann.mailbox = "ann";
    ann.realName = "Annabelle Maximiliana Carterson";  // 31 characters: cut to 30
    ann.mailDir = "users/ann/";
    ann.fileDir = "users/ann/files/";
    ann.popName = "ann";
    ann.popPassword = ".ann";
    ann.autoDecode = 1;
    ann.forwarding = 1;
    ann.forwardAddress = "ann@elsewhere.net";
    ann.popAccess = 0;
    ann.remoteControl = 1;
    ann.selectedFormat = "HTML";
    // No userlist.dat exists yet, and the first add creates it.
    ASSERT_TRUE(users.AddNewUser(ann));

    UserPacket bob;
    bob.mailbox = "Bob";
    bob.realName = "Bob";
    bob.mailDir = "users/bob/";
    bob.fileDir = "users/bob/files/";
    bob.popName = "bob";
    bob.popPassword = "x";
    bob.selectedFormat = "";
    ASSERT_TRUE(users.AddNewUser(bob));

    // Ann's flags show the field order: auto-decode 1, forwarding 1, POP access 0 and remote
    // control 1 give "YYNY". Bob's unset flags come out "YNYN", and his mailbox keeps its capital.
    const std::string annRecord = Record("ann", "Annabelle Maximiliana Carterso", "users/ann/",
                                         "users/ann/files/", "ann", ".ann", "YYNY");
    const std::string bobRecord =
        Record("Bob", "Bob", "users/bob/", "users/bob/files/", "bob", "x", "YNYN");
    // Each record is followed by CRLF, and no temporary file is left beside the list.
    EXPECT_EQ(home.Read("userlist.dat"), annRecord + "\r\n" + bobRecord + "\r\n");
    EXPECT_FALSE(home.Exists("userlist.dat.tmp"));

    ASSERT_EQ(users.Count(), 2);
    EXPECT_EQ(users.GetUserNameA(0), "Annabelle Maximiliana Carterso");
    EXPECT_EQ(users.GetUserMailDir(0), "users/ann/");
    EXPECT_TRUE(users.AutoDecode(0));
    EXPECT_TRUE(users.IsForwarding(0));
    EXPECT_FALSE(users.AllowPop3(0));
    EXPECT_TRUE(users.AllowRemoteControl(0));
    EXPECT_EQ(users.GetForwardingAddress(0), "ann@elsewhere.net");
    EXPECT_EQ(users.GetMailboxFormat(0), "HTML");
    // Not forwarding: an old forwarding entry of the mailbox is removed; no format is RFC822.
    EXPECT_EQ(users.GetForwardingAddress(1), "");
    EXPECT_FALSE(platform::ProfileFile("forward.dat").HasKey("Forwarding", "bob"));
    EXPECT_EQ(platform::ProfileFile("formats.dat").GetString("MailboxFormat", "Bob", "?"),
              "RFC822");
}

TEST_F(UserListTest, AddNewUserReloadsInCaseInsensitiveOrderAndReportsNames) {
    int changes = 0;
    // The callback fires once per add, and each add reloads the list in case-insensitive mailbox
    // order.
    users.SetNamesChanged([&] { ++changes; });
    for (const char* mailbox : {"carl", "Bob", "ann"}) {
        UserPacket p;
        p.mailbox = mailbox;
        p.realName = mailbox;
        ASSERT_TRUE(users.AddNewUser(p));
    }
    EXPECT_EQ(Mailboxes(), (std::vector<std::string>{"ann", "Bob", "carl"}));
    EXPECT_EQ(users.GetUserNames(), (std::vector<std::string>{"ann", "Bob", "carl"}));
    EXPECT_EQ(changes, 3);
}

// The name becomes the test name, and mailboxes lists the accounts expected in load order.
struct BrokenFileCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> mailboxes;
};

class BrokenUserList : public UserListTest, public ::testing::WithParamInterface<BrokenFileCase> {};

TEST_P(BrokenUserList, LoadsSafelyAndWritesBackEveryAccount) {
    const BrokenFileCase& c = GetParam();
    EXPECT_EQ(Load(c.bytes), static_cast<int>(c.mailboxes.size()));
    EXPECT_EQ(Mailboxes(), c.mailboxes);
    for (int i = 0; i < users.Count(); ++i) {
        // Each loaded record is padded or cut to kRecordLength and holds no CR, LF or NUL,
        // whatever the line looked like in the file.
        EXPECT_EQ(users.GetRecord(i).size(), UserListObj::kRecordLength);
        EXPECT_EQ(users.GetRecord(i).find_first_of(std::string("\r\n\0", 3)), std::string::npos);
    }

    ASSERT_TRUE(users.Write());
    std::string expected;
    for (int i = 0; i < users.Count(); ++i) expected += users.GetRecord(i) + "\r\n";
    // Write emits exactly the loaded records with CRLF endings, and the rewritten file reloads to
    // the same count.
    EXPECT_EQ(home.Read("userlist.dat"), expected);
    UserListObj again{Server()};
    EXPECT_EQ(again.ImportUsers(), users.Count());
}

// A short line is padded and sorts after bob. An overlong line stays one record, so its extra
// characters never become a second account. Blank and all-space lines are skipped, and an empty
// file loads nothing.
INSTANTIATE_TEST_SUITE_P(
    Files, BrokenUserList,
    ::testing::Values(
        BrokenFileCase{"CrLfAndLf", kAnn + "\r\n" + kBob + "\n", {"ann", "bob"}},
        BrokenFileCase{"LastLineWithoutLineEnd", kAnn + "\r\n" + kBob, {"ann", "bob"}},
        BrokenFileCase{"ShortLine", "carl\r\n" + kBob + "\r\n", {"bob", "carl"}},
        BrokenFileCase{"OverlongLineIsOneRecord",
                       kAnn + std::string(1500, 'x') + "\r\n" + kBob + "\r\n",
                       {"ann", "bob"}},
        BrokenFileCase{
            "BlankLines", "\r\n   \r\n" + kAnn + "\r\n\n" + kBob + "\r\n\r\n", {"ann", "bob"}},
        BrokenFileCase{"Empty", "", {}}),
    [](const ::testing::TestParamInfo<BrokenFileCase>& info) { return info.param.name; });

TEST_F(UserListTest, ShortLineReadsAsEmptyFieldsAndFlagsOff) {
    Load("carl\r\n");
    ASSERT_EQ(users.Count(), 1);
    EXPECT_EQ(users.GetUserNameA(0), "");
    EXPECT_EQ(users.GetUserPopPassword(0), "");
    EXPECT_FALSE(users.AutoDecode(0));
    // Missing flag characters read as off, not as the "Y" defaults that a new account gets.
    EXPECT_FALSE(users.AllowRemoteControl(0));
}

TEST_F(UserListTest, OnlyUpperCaseYIsOn) {
    // Only an upper-case 'Y' turns a flag on; 'y', 'N', a space and '1' are all off.
    for (char c : {'Y', 'y', 'N', ' ', '1'}) {
        std::string flags(4, c);
        Load(Record("ann", "Ann", "users/ann/", "users/ann/files/", "a", "p", flags) + "\r\n");
        ASSERT_EQ(users.Count(), 1);
        bool on = c == 'Y';
        EXPECT_EQ(users.AutoDecode(0), on) << c;
        EXPECT_EQ(users.IsForwarding(0), on) << c;
        EXPECT_EQ(users.AllowPop3(0), on) << c;
        EXPECT_EQ(users.AllowRemoteControl(0), on) << c;
    }
}

TEST_F(UserListTest, MissingFileLoadsNothing) {
    EXPECT_EQ(users.ImportUsers(), 0);
    EXPECT_EQ(users.Count(), 0);
    // Out-of-range indices, including negative ones, give empty strings.
    EXPECT_EQ(users.GetUserMailbox(0), "");
    EXPECT_EQ(users.GetRecord(-1), "");
}

TEST_F(UserListTest, LoadCreatesDirectoriesAndRemovesStalePopLocks) {
    home.Write("users/bob/POPLOCK.LCK", "1");
    home.Write("users/bob/KV0001.MSG", "mail");
    Load(kAnn + "\r\n" + kBob + "\r\n");
    EXPECT_TRUE(home.Exists("users/ann/files"));
    EXPECT_TRUE(home.Exists("users/bob/files"));
    // Loading creates each account's file directory and deletes the mail directory's POP lock, and
    // other files in the directory stay.
    EXPECT_EQ(home.Files("users/bob"), std::vector<std::string>{"KV0001.MSG"});

    // Adding an account reloads the list but leaves the locks of running sessions alone;
    // only the start-up load clears them.
    home.Write("users/ann/poplock.lck", "1");
    UserPacket carl;
    carl.mailbox = carl.realName = "carl";
    ASSERT_TRUE(users.AddNewUser(carl));
    EXPECT_TRUE(home.Exists("users/ann/poplock.lck"));
    users.ImportUsers();
    // Both the upper-case and the lower-case lock names are removed, but only by an explicit
    // ImportUsers.
    EXPECT_FALSE(home.Exists("users/ann/poplock.lck"));
}

TEST_F(UserListTest, RecordsWithControlCharactersAreSkippedNamedAndKept) {
    // The line is a real record with its first bytes replaced by a control character and NUL, DEL
    // and ESC appended.
    const std::string garbage = "mal\x01" + kBob.substr(4, 200) + std::string("\0\x7f\x1b", 3);
    Load(kAnn + "\r\n" + garbage + "\r\n" + kBob);
    EXPECT_EQ(Mailboxes(), (std::vector<std::string>{"ann", "bob"}));
    // The reported message counts records from 1, so the skipped line is record 2.
    EXPECT_NE(shown.find("Record 2 of userlist.dat holds control characters"), std::string::npos)
        << shown;

    // Nothing is lost when the list is rewritten: the skipped line stays in the file.
    ASSERT_TRUE(users.Write());
    // Write puts the loaded records first and then the skipped line, so the file keeps every line.
    EXPECT_EQ(home.Read("userlist.dat"), kAnn + "\r\n" + kBob + "\r\n" + garbage + "\r\n");
}

TEST_F(UserListTest, RandomBytesLoadNoControlCharactersAndMakeNoDirectories) {
    std::string bytes;
    // A fixed seed for the multiplier-and-increment sequence makes the 20000 bytes the same on
    // every run.
    unsigned seed = 12345;
    for (int i = 0; i < 20000; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes += static_cast<char>(seed >> 16);
    }
    home.Write("userlist.dat", bytes);
    auto entries = [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::recursive_directory_iterator(home.Path()))
            names.push_back(e.path().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> before = entries();
    users.ImportUsers();
    for (int i = 0; i < users.Count(); ++i) {
        // The check is unsigned, so only bytes below 0x20 are rejected here.
        for (unsigned char c : users.GetRecord(i)) EXPECT_GE(c, 0x20);
    }
    EXPECT_EQ(entries(), before);  // no directory with a binary name
    // The first record of the random file is reported with the "[USERS]" prefix.
    EXPECT_NE(shown.find("[USERS] Record 1 of userlist.dat"), std::string::npos);
}

TEST_F(UserListTest, AListNotReadWholeIsNeverRewritten) {
    UserPacket carl;
    carl.mailbox = carl.realName = "carl";

    // An existing list that was never loaded.
    home.Write("userlist.dat", kAnn + "\r\n");
    // The list on disk was never loaded, so adding an account is refused and the file is left as
    // it was.
    EXPECT_FALSE(users.AddNewUser(carl));
    EXPECT_EQ(home.Read("userlist.dat"), kAnn + "\r\n");
    EXPECT_NE(shown.find("userlist.dat was not read whole"), std::string::npos) << shown;

    // A list that cannot be read (here a directory where the file should be).
    std::filesystem::remove(home.At("userlist.dat"));
    std::filesystem::create_directory(home.At("userlist.dat"));
    // A directory where the list should be loads nothing, and adding or writing then fails without
    // touching it.
    EXPECT_EQ(users.ImportUsers(), 0);
    EXPECT_FALSE(users.AddNewUser(carl));
    EXPECT_FALSE(users.Write());
    EXPECT_TRUE(std::filesystem::is_directory(home.At("userlist.dat")));
}

// The list holds passwords: a rewrite keeps the mode it was given, and a new list is the
// owner's only.
TEST_F(UserListTest, RewriteKeepsTheModeOfTheList) {
    // The list is loaded and then given owner read and write only, so the rewrite below must keep
    // that mode.
    Load(kAnn + "\r\n");
    std::filesystem::permissions(home.At("userlist.dat"), std::filesystem::perms::owner_read |
                                                              std::filesystem::perms::owner_write);
    UserPacket carl;
    carl.mailbox = carl.realName = "carl";
    ASSERT_TRUE(users.AddNewUser(carl));
    EXPECT_EQ(std::filesystem::status(home.At("userlist.dat")).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_FALSE(home.Exists("userlist.dat.tmp"));

    std::filesystem::remove(home.At("userlist.dat"));
    EXPECT_EQ(users.ImportUsers(), 0);
    // Unlike an unreadable list, a missing list counts as read whole, so the add succeeds and the
    // new file is owner-only.
    ASSERT_TRUE(users.AddNewUser(carl));
    EXPECT_EQ(std::filesystem::status(home.At("userlist.dat")).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(UserListTest, MailDirectoriesEndInASlashAndUnusableOnesAreTold) {
    // A plain file named "blocked" stops "blocked/cy/" from being created.
    home.Write("blocked", "a file where a directory should be");
    Load(Record("ann", "Ann", "users/ann", "users/ann/files", "a", "p") + "\r\n" +
         Record("bob", "Bob", "", "users/bob/files/", "b", "p") + "\r\n" +
         Record("cy", "Cy", "blocked/cy/", "users/cy/files/", "c", "p") + "\r\n" +
         Record("dee", "Dee", std::string(90, 'd'), "users/dee/files/", "d", "p") + "\r\n");
    ASSERT_EQ(Mailboxes(), (std::vector<std::string>{"ann", "bob", "cy", "dee"}));

    EXPECT_EQ(users.GetUserMailDir(0), "users/ann/");  // never users/annKV0000.MSG
    EXPECT_EQ(users.GetUserFileDir(0), "users/ann/files/");
    // Offset 60 is past the 30-character mailbox and 30-character name fields, and the record
    // itself gains the trailing slash.
    EXPECT_EQ(users.GetRecord(0).substr(60, 11), "users/ann/ ");  // stored normalised
    EXPECT_TRUE(users.HasUsableMailDir(0));

    EXPECT_EQ(users.GetUserMailDir(1), "");  // never the home
    EXPECT_FALSE(users.HasUsableMailDir(1));
    EXPECT_FALSE(users.HasUsableMailDir(2));                         // cannot be created
    // A mail directory that fills all 90 characters gets its slash from the getter only, because
    // the record has no room for it.
    EXPECT_EQ(users.GetUserMailDir(3), std::string(90, 'd') + "/");  // full width: no room
    EXPECT_FALSE(users.HasUsableMailDir(-1));
}

struct Lookup {
    const char* text;
    int index;
    const char* stored;  // what the argument holds afterwards
};

TEST_F(UserListTest, LookUps) {
    Load(kAnn + "\r\n" + kBob + "\r\n" +
         Record("jo", "jOanna Doe", "users/jo/", "users/jo/files/", "", "") + "\r\n");
    ASSERT_EQ(Mailboxes(), (std::vector<std::string>{"ann", "bob", "jo"}));

    // A name matches a mailbox or a real name case-insensitively and as a whole. On a match the
    // argument is replaced by the stored real name; without one it is left alone.
    const Lookup byName[] = {
        {"Jo", 2, "jOanna Doe"},
        {"", 0, "Ann Smith"},
        {"bob jones", 1, "Bob Jones"},
        {"Zed", -1, "Zed"},
        {"Ann Smith and more", -1, "Ann Smith and more"},
    };
    for (const Lookup& l : byName) {
        std::string arg = l.text;
        EXPECT_EQ(users.GetUserByName(arg), l.index) << l.text;
        EXPECT_EQ(arg, l.stored) << l.text;
    }

    // The local part must match a mailbox and the domain must equal the given domain, both
    // case-insensitively and as a whole. A match rewrites the argument as the stored mailbox, '@'
    // and the domain argument as given; an empty side or a missing '@' never matches.
    const Lookup byAddress[] = {
        {"ANN@EXAMPLE.ORG", 0, "ann@example.org"},
        {"bob@example.org", 1, "bob@example.org"},
        {"ann@example.net", -1, "ann@example.net"},
        {"ann", -1, "ann"},
        {"ann@", -1, "ann@"},
        {"@example.org", -1, "@example.org"},
        {"an@example.org", -1, "an@example.org"},
    };
    for (const Lookup& l : byAddress) {
        std::string arg = l.text;
        EXPECT_EQ(users.GetUserByAddress(arg, "example.org"), l.index) << l.text;
        EXPECT_EQ(arg, l.stored) << l.text;
    }
    std::string address = "ann@example.org";
    EXPECT_EQ(users.GetUserByAddress(address, "Example.ORG"), 0);
    EXPECT_EQ(address, "ann@Example.ORG");

    // Mailbox look-up is case-insensitive and exact, and an empty mailbox finds nothing.
    EXPECT_EQ(users.GetUserByMailbox("BOB"), 1);
    EXPECT_EQ(users.GetUserByMailbox("bo"), -1);
    EXPECT_EQ(users.GetUserByMailbox(""), -1);

    // A match rewrites the argument to the stored POP name. An empty name finds nothing even
    // though jo's POP name is empty.
    const Lookup byPop[] = {{"BJ", 1, "bj"}, {"asmith", 0, "asmith"}, {"", -1, ""}, {"a", -1, "a"}};
    for (const Lookup& l : byPop) {
        std::string arg = l.text;
        EXPECT_EQ(users.GetUserByPopName(arg), l.index) << l.text;
        EXPECT_EQ(arg, l.stored) << l.text;
    }
}

TEST_F(UserListTest, SettersKeepTheRecordLayout) {
    Load(kAnn + "\r\n" + kBob + "\r\n");
    int changes = 0;
    users.SetNamesChanged([&] { ++changes; });

    // Only the part before '@' is stored as the mailbox.
    users.SetUserMailbox(0, "anna@example.org");
    users.SetUserName(0, "Annabelle Maximiliana Carterson");
    users.SetUserMailDir(0, "mail/anna/");
    users.SetUserPopPassword(0, std::string(25, 'p'));
    users.SetAutoDecode(0, 0);
    users.SetAllowRemoteControl(0, 1);
    users.SetUserName(7, "nobody");  // no such index: nothing happens

    // The name is cut to 30 characters and the password to 20. Starting from "YNYN", auto-decode
    // off and remote control on give "NNYY", and bob's record is untouched.
    EXPECT_EQ(users.GetRecord(0),
              Record("anna", "Annabelle Maximiliana Carterso", "mail/anna/", "users/ann/files/",
                     "asmith", std::string(20, 'p'), "NNYY"));
    // The callback fired once over all these calls.
    EXPECT_EQ(changes, 1);
    ASSERT_TRUE(users.Write());
    EXPECT_EQ(home.Read("userlist.dat"), users.GetRecord(0) + "\r\n" + kBob + "\r\n");
}

TEST_F(UserListTest, CompanionFiles) {
    Load(kAnn + "\r\n" + Record("a=b", "Odd Name", "users/odd/", "users/odd/files/", "o", "p") +
         "\r\n");
    // "a=b" sorts before "ann", so ann is at index 1.
    ASSERT_EQ(Mailboxes(), (std::vector<std::string>{"a=b", "ann"}));

    // Without an entry the format is "RFC822" and the forwarding address and signature file are
    // empty; a negative index gives an empty format.
    EXPECT_EQ(users.GetMailboxFormat(1), "RFC822");
    EXPECT_EQ(users.GetMailboxFormat(-1), "");
    EXPECT_EQ(users.GetForwardingAddress(1), "");
    EXPECT_EQ(users.GetSignatureFile(1), "");

    users.SetMailboxFormat(1, "HTML");
    users.SetSignatureFile(1, "sigs/ann.sig");
    users.SetIsForwarding(1, 0, "ann@elsewhere.net");  // stored even when off
    EXPECT_EQ(users.GetMailboxFormat(1), "HTML");
    // The companion settings can also be found by mailbox name, case-insensitively.
    EXPECT_EQ(users.GetMailboxFormat("ANN"), "HTML");
    EXPECT_EQ(users.GetSignatureFile(1), "sigs/ann.sig");
    EXPECT_FALSE(users.IsForwarding(1));
    EXPECT_EQ(users.GetForwardingAddress("ann"), "ann@elsewhere.net");
    // A buffer size of 4 leaves room for three characters.
    EXPECT_EQ(users.GetForwardingAddress(1, 4), "ann");  // cut to the buffer size

    // A mailbox that cannot be a key reads as absent and leaves the files alone.
    users.SetMailboxFormat(0, "HTML");
    users.SetIsForwarding(0, 1, "x@y\r\n[Forwarding]");
    EXPECT_EQ(users.GetMailboxFormat(0), "RFC822");
    // forward.dat holds only ann's entry; the settings for "a=b" were not written.
    EXPECT_EQ(home.Read("forward.dat"), "[Forwarding]\r\nann=ann@elsewhere.net\r\n");
}

// A save looks its record up again: an account changed or removed by another writer since
// it was read is refused with a text, and neither the list nor the file changes.
TEST_F(UserListTest, UpdateUserRefusesAStaleRecord) {
    Load(kAnn + "\r\n" + kBob + "\r\n");
    // This copy of the record is what UpdateUser compares against the current list to detect a
    // change.
    const std::string read = users.GetRecord(0);
    UserPacket edited = UserPacket::FromIndex(users, 0);
    edited.popPassword = "mine";

    // Someone else changes ann's password first.
    users.SetUserPopPassword(0, "theirs");
    // The competing change is saved to the file before the stale update is tried.
    ASSERT_TRUE(users.Write());
    const std::string file = home.Read("userlist.dat");
    std::string why;
    EXPECT_FALSE(users.UpdateUser(read, edited, &why));
    EXPECT_EQ(why,
              "The account ann was changed by someone else after it was read; nothing was "
              "saved.  Read it again and repeat the change.");
    EXPECT_EQ(users.GetUserPopPassword(0), "theirs");
    EXPECT_EQ(home.Read("userlist.dat"), file);

    // Read afresh, the same change is saved in place.
    edited = UserPacket::FromIndex(users, 0);
    edited.popPassword = "mine";
    // Passing the current record lets the same edit through, and it is saved both in the list and
    // in the file.
    EXPECT_TRUE(users.UpdateUser(users.GetRecord(0), edited, &why));
    EXPECT_EQ(users.GetUserPopPassword(0), "mine");
    // Offset 260 is the sum of the field widths 30, 30, 90, 90 and 20, which puts it at the start
    // of the POP password field.
    EXPECT_EQ(home.Read("userlist.dat").substr(260, 4), "mine");

    // Gone meanwhile.
    const std::string bob = users.GetRecord(1);
    ASSERT_TRUE(users.DeleteUserAt(1));
    // Bob's old record no longer matches any account, so the update is refused with a text and
    // ann's record is left as it was.
    EXPECT_FALSE(users.UpdateUser(bob, UserPacket::FromIndex(users, 0), &why));
    EXPECT_EQ(why, "The account bob no longer exists; nothing was saved.");
    EXPECT_EQ(Mailboxes(), std::vector<std::string>{"ann"});
}

}  // namespace
}  // namespace korvane::test
