/*
 * Exercises the packet that holds one account while it is created or edited: its defaults, the
 * filling of its fields from the setup's templates, the validation that yields a single
 * AccountCheck, and the making of its directories. Each test gets a fresh fixture whose
 * UserListObj is bound to the server, so the accounts a test adds with AddNewUser are the ones
 * Validate compares against in that test. Validate and MakeDirectories are separate steps. The
 * Check helper runs them in the order callers use and turns the result into its message text.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "TablesHome.h"
#include "base/Strings.h"
#include "tables/UserListObj.h"
#include "tables/UserPacket.h"

namespace korvane::test {
namespace {

// Fixture on top of TablesHome, whose home directory the tests write into and inspect; each test
// adds the accounts it needs through users.
class UserPacketTest : public TablesHome {
  protected:
    // A packet that passes every check.
    static UserPacket Valid() {
        // Every field is set by hand, so no template is involved; mailDir is left without its
        // trailing '/', which a passing Validate adds.
        UserPacket p;
        p.realName = "Mary Smith";
        p.mailbox = "mary";
        p.mailDir = "users/mary";
        p.fileDir = "users/mary/files/";
        p.popName = "mary";
        p.popPassword = ".mary";
        return p;
    }

    // Validation followed by making the directories, as the callers do; the text shown.
    std::string Check(UserPacket& p, std::string_view originalMailbox = "") {
        // An empty originalMailbox means a new account; for an edit it is the stored mailbox,
        // which lets the account keep its own name without clashing with itself.
        AccountCheck c = p.Validate(users, "example.org", originalMailbox);
        // Directories are made only after a pass, so a refused packet leaves the home as it was.
        if (c == AccountCheck::kPassed) c = p.MakeDirectories();
        // A pass turns into an empty text, which is why the tests below compare a valid packet's
        // result with "".
        return AccountCheckText(c);
    }

    // Members are built after the base class, so Server() is ready when the list binds to it.
    UserListObj users{Server()};
};

TEST_F(UserPacketTest, DefaultsAndFormatList) {
    // Five files in the home: three spellings of .mbf names, one plain text file, and rfc822.mbf,
    // which repeats the built-in format.
    for (const char* name : {"rfc822.mbf", "notes.mbf", "Html.MBF", "html.mbf", "readme.txt"}) {
        home.Write(name, "x");
    }
    // Without a home only the built-in RFC822 is listed.
    EXPECT_EQ(UserPacket().formats, std::vector<std::string>{"RFC822"});
    UserPacket p(home.Path());
    // With the home, .mbf stems are upper-cased, Html.MBF and html.mbf collapse into one HTML,
    // rfc822.mbf adds no second RFC822, readme.txt is ignored, and RFC822 stays first.
    EXPECT_EQ(p.formats, (std::vector<std::string>{"RFC822", "HTML", "NOTES"}));
    EXPECT_EQ(p.selectedFormat, "RFC822");
    EXPECT_EQ(p.autoDecode, 1);
    EXPECT_EQ(p.forwarding, 0);
    EXPECT_EQ(p.popAccess, 1);
    EXPECT_EQ(p.remoteControl, 0);
    // -1 marks a packet tied to no stored record; FromName and FromIndex also give -1 when nothing
    // is found.
    EXPECT_EQ(p.index, -1);
    EXPECT_TRUE(p.mailbox.empty() && p.realName.empty() && p.mailDir.empty());
}

TEST_F(UserPacketTest, TemplatesFillANewAccount) {
    UserPacket p;
    p.realName = "Mary";
    // With the default templates a one-word name gives users/Mary/ for mail, a files/ directory
    // inside it, and a password that is the mailbox after a dot.
    p.FilterAllStrings(Server());
    EXPECT_EQ(p.mailDir, "users/Mary/");
    EXPECT_EQ(p.fileDir, "users/Mary/files/");
    EXPECT_EQ(p.mailbox, "Mary");
    EXPECT_EQ(p.popName, "Mary");
    EXPECT_EQ(p.popPassword, ".Mary");
}

TEST_F(UserPacketTest, TemplateOrderAndWidths) {
    // Each template refers to fields filled before or after it, to show the order in which
    // FilterAllStrings applies them: mail dir, file dir, mailbox, POP name, password.
    setup->SetDefRootMailPath("mail/$MAILBOX$/");
    setup->SetDefRootFilePath("files/" + std::string(100, 'f'));
    setup->SetDefMailboxName("$USERLASTNAME$$USERFIRSTINITIAL$");
    setup->SetDefPopName("pop-$MAILBOX$-$MAILDIR$");
    setup->SetDefPopPassword("$POPNAME$");

    UserPacket p;
    p.realName = "Mary Smith";
    p.FilterAllStrings(Server());
    EXPECT_EQ(p.mailDir, "mail//");  // the mailbox was still empty
    // The file directory is cut to 90 characters: "files/" takes 6, leaving 84 of the 100 f's.
    EXPECT_EQ(p.fileDir, "files/" + std::string(84, 'f'));
    // $USERLASTNAME$ gives Smith and $USERFIRSTINITIAL$ gives M.
    EXPECT_EQ(p.mailbox, "SmithM");
    EXPECT_EQ(p.popName, "pop-SmithM-mail//");  // later templates see earlier results
    EXPECT_EQ(p.popPassword, "pop-SmithM-mail//");

    p.realName = "Ann Jones";
    // A second pass rebuilds the already filled fields too: the mailbox becomes JonesA, while the
    // mail dir, made first, still sees SmithM.
    p.FilterAllStrings(Server());
    EXPECT_EQ(p.mailDir, "mail/SmithM/");  // the mailbox before this application
    EXPECT_EQ(p.mailbox, "JonesA");
}

TEST_F(UserPacketTest, ValidationChecksInOrder) {
    // A plain file named blocker makes any directory below it impossible to create, which drives
    // the two "not made" cases.
    home.Write("blocker", "a file where a directory should go");
    // The existing account the clash cases collide with: mailbox ann, POP name annpop and the
    // users/ann/ directories.
    UserPacket taken = Valid();
    taken.mailbox = "ann";
    taken.realName = "Ann";
    taken.popName = "annpop";
    taken.mailDir = "users/ann/";
    taken.fileDir = "users/ann/files/";
    ASSERT_TRUE(users.AddNewUser(taken));

    struct Case {
        const char* name;
        std::function<void(UserPacket&)> change;
        const char* message;
    };
    // Each case changes one field of a valid packet. ANN and ANNPOP clash with ann and annpop, so
    // those names are compared regardless of case, and PostMaster is reserved in any case. The
    // pair that also empties the real name shows the mailbox clash is reported before the missing
    // name.
    const Case cases[] = {
        {"control character", [](UserPacket& p) { p.realName = "Mary\tSmith"; },
         text::kAcctControlCharacters},
        {"at sign", [](UserPacket& p) { p.mailbox = "mary@example.org"; },
         text::kAcctMailboxHasDomain},
        {"in use", [](UserPacket& p) { p.mailbox = "ANN"; }, text::kAcctMailboxInUse},
        {"in use before name check",
         [](UserPacket& p) {
             p.mailbox = "ann";
             p.realName = "";
         },
         text::kAcctMailboxInUse},
        {"no real name", [](UserPacket& p) { p.realName = ""; }, text::kAcctNeedRealName},
        {"postmaster", [](UserPacket& p) { p.realName = "PostMaster"; }, text::kAcctReservedName},
        {"korvane", [](UserPacket& p) { p.realName = "korvane"; }, text::kAcctReservedName},
        {"no mailbox", [](UserPacket& p) { p.mailbox = ""; }, text::kAcctNeedMailbox},
        {"no mail dir", [](UserPacket& p) { p.mailDir = ""; }, text::kAcctNeedMailDir},
        {"no file dir", [](UserPacket& p) { p.fileDir = ""; }, text::kAcctNeedFileDir},
        {"no pop name", [](UserPacket& p) { p.popName = ""; }, text::kAcctNeedPopName},
        {"no password", [](UserPacket& p) { p.popPassword = ""; }, text::kAcctNeedPopPassword},
        {"pop name in use", [](UserPacket& p) { p.popName = "ANNPOP"; }, text::kAcctPopNameInUse},
        {"forwarding nowhere", [](UserPacket& p) { p.forwarding = 1; },
         text::kAcctNeedForwardAddress},
        {"mailbox space", [](UserPacket& p) { p.mailbox = "mary s"; }, text::kAcctMailboxHasSpace},
        {"listserv", [](UserPacket& p) { p.mailbox = "listserv"; }, text::kAcctMailboxListServ},
        {"mail dir space", [](UserPacket& p) { p.mailDir = "users/m s/"; },
         text::kAcctMailDirHasSpace},
        {"file dir space", [](UserPacket& p) { p.fileDir = "users/m s/"; },
         text::kAcctFileDirHasSpace},
        {"mail dir not made", [](UserPacket& p) { p.mailDir = "blocker/mail/"; },
         text::kAcctMailDirNotCreated},
        {"file dir not made", [](UserPacket& p) { p.fileDir = "blocker/files/"; },
         text::kAcctFileDirNotCreated},
        {"mail dir shared", [](UserPacket& p) { p.mailDir = "users/ann"; },
         text::kAcctMailDirShared},
        {"file dir shared", [](UserPacket& p) { p.fileDir = "users/ann/files/"; },
         text::kAcctFileDirShared},
    };
    for (const Case& c : cases) {
        // A fresh valid packet for each case, so no change carries over into the next; the case
        // name is printed with a failure.
        UserPacket p = Valid();
        c.change(p);
        // Check also makes the directories, which is where the two blocker cases fail; "users/ann"
        // without its '/' is still found to be ann's directory.
        EXPECT_EQ(Check(p), c.message) << c.name;
    }
}

TEST_F(UserPacketTest, MailboxIsCheckedAsItWillBeStored) {
    UserPacket first = Valid();
    first.mailbox = std::string(30, 'z');
    ASSERT_TRUE(users.AddNewUser(first));
    UserPacket second = Valid();
    // The new mailbox is cut to the stored 30 characters before the lookup, so 31 z's match the 30
    // already stored.
    second.mailbox = std::string(31, 'z');  // the record keeps 30 characters
    EXPECT_EQ(Check(second), text::kAcctMailboxInUse);
}

TEST_F(UserPacketTest, ValidAccountGetsItsDirectories) {
    UserPacket p = Valid();
    p.realName = "Korvane Server";  // only "korvane" and "postmaster" are reserved
    // A pass also rewrites mailDir with the trailing '/' that Valid leaves off.
    ASSERT_EQ(p.Validate(users, "example.org", ""), AccountCheck::kPassed);
    EXPECT_EQ(p.mailDir, "users/mary/");
    EXPECT_EQ(p.fileDir, "users/mary/files/");
    EXPECT_FALSE(home.Exists("users"));  // validation creates nothing
    ASSERT_EQ(p.MakeDirectories(), AccountCheck::kPassed);
    // One call creates the whole chain, the mail directory and the file directory nested in it.
    EXPECT_TRUE(home.Exists("users/mary/files"));

    // A full-width directory without its "/" gives up its last character to it, so the
    // directory made is the one the record stores.
    p.mailDir = "d/" + std::string(88, 'x');
    // "d/" plus 88 x's is 90 characters, the full width; adding '/' would make 91, so one x is
    // dropped and "d/" + 87 x + "/" is again 90.
    ASSERT_EQ(Check(p), "");
    EXPECT_EQ(p.mailDir, "d/" + std::string(87, 'x') + "/");
    EXPECT_TRUE(home.Exists(p.mailDir));
}

TEST_F(UserPacketTest, EditingKeepsOrChangesTheMailbox) {
    for (const char* mailbox : {"ann", "bob"}) {
        UserPacket p = Valid();
        p.mailbox = mailbox;
        p.realName = mailbox;
        p.mailDir = std::string("users/") + mailbox + "/";
        p.fileDir = std::string("users/") + mailbox + "/files/";
        ASSERT_TRUE(users.AddNewUser(p));
    }
    // The lookup ignores case, and ann, added first, is record 0.
    UserPacket ann = UserPacket::FromName(users, "ANN");
    ASSERT_EQ(ann.index, 0);
    EXPECT_EQ(Check(ann, "ann"), "");
    ann.mailbox = "Ann";
    // Re-casing its own mailbox to "Ann" is allowed, since "ann" is the original.
    EXPECT_EQ(Check(ann, "ann"), "");
    ann.mailbox = "BOB";
    // Taking bob's mailbox is refused even when it is written in upper case.
    EXPECT_EQ(Check(ann, "ann"), text::kAcctMailboxInUse);
}

TEST_F(UserPacketTest, NoTwoAccountsShareADirectory) {
    // Bob Stone holds users/Bob/ (the default template's directory for any Bob).
    UserPacket bob = Valid();
    bob.mailbox = "bob";
    bob.realName = "Bob Stone";
    bob.popName = "bob";
    bob.mailDir = "users/Bob/";
    bob.fileDir = "users/Bob/files/";
    ASSERT_TRUE(users.AddNewUser(bob));
    // The home's absolute path, used below to write each directory a second way.
    const std::string abs = home.Path();

    struct Case {
        const char* mailDir;
        const char* fileDir;
        AccountCheck result;
    };
    // Directories are compared after resolving ".", "..", and a missing '/'. A directory clashes
    // when it equals, holds or lies inside either of bob's. Names that only begin alike, or differ
    // in case (bob against Bob), pass.
    const Case cases[] = {
        {"users/Bob/", "users/bobj/files/", AccountCheck::kMailDirShared},      // the same
        {"users/Bob", "users/bobj/files/", AccountCheck::kMailDirShared},       // without its "/"
        {"users/./x/../Bob/", "users/bobj/f/", AccountCheck::kMailDirShared},   // written otherwise
        {"users/", "files/bobj/", AccountCheck::kMailDirShared},                // holds it
        {"users/Bob/files/x/", "users/bobj/f/", AccountCheck::kMailDirShared},  // lies inside
        {"users/bobj/", "users/Bob/files/", AccountCheck::kFileDirShared},      // its file dir
        {"users/bobj/", "users/Bob/f/", AccountCheck::kFileDirShared},          // inside its mail
        {"users/bobj/", "users/bobj/files/", AccountCheck::kPassed},
        {"users/Bobby/", "users/Bobby/files/", AccountCheck::kPassed},  // a name that begins alike
        {"users/bob/", "users/bob/files/", AccountCheck::kPassed},      // names differ in case
    };
    for (const Case& c : cases) {
        for (bool absolute : {false, true}) {
            UserPacket p = Valid();
            p.mailbox = "bobj";
            p.realName = "Bob Jones";
            p.popName = "bobj";
            // Each case runs twice, relative and then under the home's absolute path, and both
            // spellings must give the same result.
            p.mailDir = (absolute ? abs + "/" : "") + c.mailDir;
            p.fileDir = c.fileDir;
            EXPECT_EQ(p.Validate(users, "example.org", ""), c.result)
                << c.mailDir << " " << c.fileDir << (absolute ? " (absolute)" : "");
        }
    }

    // The refusal names the directory, the other account and the way out.
    UserPacket jones = Valid();
    jones.mailbox = "bobj";
    jones.realName = "Bob Jones";
    jones.popName = "bobj";
    jones.mailDir = "users/Bob/";
    jones.fileDir = "users/Bob/files/";
    AccountCheck check = jones.Validate(users, "example.org", "");
    EXPECT_EQ(
        jones.RefusalText(check, users),
        text::Format(text::kAcctMailDirSharedWith, "users/Bob/", "is", "mail", "bob", "Bob Stone"));
    // With the mail dir moved away, the file dir users/Bob/files/ is now the first clash.
    jones.mailDir = "users/bobj/";
    check = jones.Validate(users, "example.org", "");
    EXPECT_EQ(jones.RefusalText(check, users),
              text::Format(text::kAcctFileDirSharedWith, "users/Bob/files/", "is", "file", "bob",
                           "Bob Stone"));
    // The file-directory refusal points to the --file-dir option.
    EXPECT_NE(jones.RefusalText(check, users).find("--file-dir"), std::string::npos);

    // An account is not compared with itself: editing Bob Stone keeps his directories.
    UserPacket stone = UserPacket::FromIndex(users, users.GetUserByMailbox("bob"));
    stone.popPassword = "new";
    EXPECT_EQ(stone.Validate(users, "example.org", "bob"), AccountCheck::kPassed);
}

TEST_F(UserPacketTest, NoAccountDirectoryIsTheServersOwn) {
    // The gateway's Messages directory lies under gateway/, so gateway/ holds it and anything
    // below it lies inside it.
    home.Write("gateways.dat",
               "[Gateways]\r\nbranch.example.org=branch.example.org\r\n"
               "[branch.example.org]\r\nMessages=gateway/branch/messages/\r\n");
    std::filesystem::create_directories(home.At("mlspool"));
    std::filesystem::create_directories(home.At("users"));
    // users/spool is a symbolic link to mlspool, so the check has to resolve links to see the
    // spool behind it.
    std::filesystem::create_directory_symlink(home.At("mlspool"), home.At("users/spool"));
    const std::string abs = home.Path();
    // The list is given the configuration whose spool, queues, logs, bad-message and gateway
    // directories Validate compares against.
    users.SetSetup(&Config());

    struct Case {
        const char* mailDir;
        const char* fileDir;
        AccountCheck result;
    };
    // The mail dir cases cover the spool, a path inside it, a link to it, the home, "/" above the
    // home, raw files, logs and gateways. The last three rows pass: a directory holding none of
    // the server's, and names that only begin alike.
    const Case cases[] = {
        {"mlspool/", "users/mary/files/", AccountCheck::kMailDirServers},       // the spool
        {"mlspool", "users/mary/files/", AccountCheck::kMailDirServers},        // without its "/"
        {"mlspool/mary/", "users/mary/files/", AccountCheck::kMailDirServers},  // inside it
        {"users/spool/", "users/mary/files/", AccountCheck::kMailDirServers},   // a link to it
        {"./", "users/mary/files/", AccountCheck::kMailDirServers},             // the home
        {"/", "users/mary/files/", AccountCheck::kMailDirServers},              // above it
        {"rawfiles/", "users/mary/files/", AccountCheck::kMailDirServers},
        {"logs/old/", "users/mary/files/", AccountCheck::kMailDirServers},
        {"badmsgs/", "users/mary/files/", AccountCheck::kMailDirServers},
        {"gateway/", "users/mary/files/", AccountCheck::kMailDirServers},  // holds a gateway's
        {"gateway/branch/messages/x/", "users/mary/f/", AccountCheck::kMailDirServers},
        {"users/mary/", "smtpin/", AccountCheck::kFileDirServers},
        {"users/mary/", "badmsgs/mary/", AccountCheck::kFileDirServers},
        {"users/mary/", "users/mary/files/", AccountCheck::kPassed},
        {"users/", "files/mary/", AccountCheck::kPassed},          // holds nothing of the server's
        {"mlspoolx/", "gateway/branchx/", AccountCheck::kPassed},  // names that begin alike
    };
    for (const Case& c : cases) {
        for (bool absolute : {false, true}) {
            UserPacket p = Valid();
            const bool rooted = c.mailDir[0] == '/';
            // A path rooted at '/' is used as written in both runs; the others get the home's
            // absolute path in the second run.
            p.mailDir = (absolute && !rooted ? abs : "") + std::string(c.mailDir);
            p.fileDir = c.fileDir;
            EXPECT_EQ(p.Validate(users, "example.org", ""), c.result)
                << c.mailDir << " " << c.fileDir << (absolute ? " (absolute)" : "");
        }
    }

    // The refusal names the directory, the server's directory and the way out.
    UserPacket p = Valid();
    p.mailDir = "mlspool/";
    AccountCheck check = p.Validate(users, "example.org", "");
    // The server's directory is named by its absolute path, the home's path followed by mlspool/.
    EXPECT_EQ(p.RefusalText(check, users), text::Format(text::kAcctMailDirServersWith, "mlspool/",
                                                        "is", "the mail spool", abs + "mlspool/"));

    // A queue set to the home itself still lets accounts live below it.
    Config().SetRawFilePath("./");
    p = Valid();
    EXPECT_EQ(p.Validate(users, "example.org", ""), AccountCheck::kPassed);
}

TEST_F(UserPacketTest, FromNameReadsRecordAndCompanionFiles) {
    UserPacket p = Valid();
    p.mailDir = "users/mary/";
    p.forwarding = 1;
    // A 47-character address, longer than what is stored.
    p.forwardAddress = std::string(45, 'f') + "@x";
    p.autoDecode = 0;
    p.popAccess = 0;
    p.remoteControl = 1;
    p.selectedFormat = "NOTES";
    ASSERT_TRUE(users.AddNewUser(p));

    // The packet is rebuilt from the record and the files stored beside it. The forward address
    // comes back as its first 40 characters, losing the "@x".
    UserPacket q = UserPacket::FromName(users, "mary");
    EXPECT_EQ(q.index, 0);
    EXPECT_EQ(q.realName, "Mary Smith");
    EXPECT_EQ(q.mailbox, "mary");
    EXPECT_EQ(q.mailDir, "users/mary/");
    EXPECT_EQ(q.fileDir, "users/mary/files/");
    EXPECT_EQ(q.popName, "mary");
    EXPECT_EQ(q.popPassword, ".mary");
    EXPECT_EQ(q.forwardAddress, std::string(40, 'f'));
    EXPECT_EQ(q.selectedFormat, "NOTES");
    EXPECT_EQ((std::vector<int>{q.autoDecode, q.forwarding, q.popAccess, q.remoteControl}),
              (std::vector<int>{0, 1, 0, 1}));

    // An unknown name and an index past the one stored record both give -1.
    EXPECT_EQ(UserPacket::FromName(users, "nobody").index, -1);
    EXPECT_EQ(UserPacket::FromIndex(users, 5).index, -1);
}

TEST_F(UserPacketTest, TemplateEditorRefusesAFieldsOwnMacro) {
    struct Case {
        std::vector<const char*> templates;  // mailbox, mail dir, file dir, pop name, password
        const char* message;                 // null: accepted
    };
    // A template may use macros of other fields, as the accepted first case shows, but not its own
    // field's macro. When several templates do that, the first one in field order is the one
    // reported; the second case, where the mailbox and mail dir templates both do, reports the
    // mailbox.
    const Case cases[] = {
        {{"$USERFIRSTNAME$", "users/$MAILBOX$/", "f/$MAILDIR$", "$FILEDIR$", "$POPNAME$x"},
         nullptr},
        {{"$MAILBOX$", "$MAILDIR$", "x", "x", "x"}, text::kTemplateHasMailbox},
        {{"x", "m/$MAILDIR$/", "$FILEDIR$", "x", "x"}, text::kTemplateHasMailDir},
        {{"x", "x", "$FILEDIR$", "$POPNAME$", "x"}, text::kTemplateHasFileDir},
        {{"x", "x", "x", "$POPNAME$", "$POPPASSWORD$"}, text::kTemplateHasPopName},
        {{"x", "x", "x", "x", "p$POPPASSWORD$"}, text::kTemplateHasPopPassword},
    };
    for (const Case& c : cases) {
        const auto& t = c.templates;
        // Accepted templates give kPassed, whose text is empty, so a null message is compared with
        // "".
        EXPECT_STREQ(AccountCheckText(ValidateTemplates(t[0], t[1], t[2], t[3], t[4])),
                     c.message ? c.message : "")
            << t[0];
    }
}

}  // namespace
}  // namespace korvane::test
