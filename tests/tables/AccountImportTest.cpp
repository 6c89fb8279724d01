/*
 * Checks SendWelcomeMessage and ImportAccounts on a configured test home. A welcome is built from
 * welcome.dat through a welcome.WRK work file into one CRLF RAW file in rawfiles/, with header
 * lines, a blank line and the filled-in template; the work file must be gone afterwards, and a
 * missing template or unwritable RAW directory yields false with nothing left behind.
 * ImportAccounts reads one real name per line, adds each passing account with its welcome, reports
 * each refusal as a console box and returns the number added, or -1 when the file cannot be
 * opened.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "TablesHome.h"
#include "base/Strings.h"
#include "tables/AccountImport.h"
#include "tables/UserListObj.h"
#include "tables/UserPacket.h"

namespace korvane::test {
namespace {

class AccountImportTest : public TablesHome {
  protected:
    // Directories and POP fields are set explicitly so the expected welcome text can be matched
    // exactly; the POP password itself never appears in it.
    static UserPacket Mary() {
        UserPacket p;
        p.realName = "Mary Smith";
        p.mailbox = "mary";
        p.mailDir = "users/mary/";
        p.fileDir = "users/mary/files/";
        p.popName = "mary";
        p.popPassword = ".mary";
        return p;
    }

    UserListObj users{Server()};
};

TEST_F(AccountImportTest, WelcomeMessageIsACompleteRawFile) {
    ASSERT_TRUE(SendWelcomeMessage(Server(), Mary()));
    ASSERT_EQ(home.Files("rawfiles"), std::vector<std::string>{"KV0000.RAW"});
    // Flags the packet leaves at their defaults come out as forwarding off, auto-decode on, POP
    // access on and remote control off.
    EXPECT_EQ(home.Read("rawfiles/KV0000.RAW"),
              "From <Korvane@example.org>\r\n"
              "To <mary@example.org>\r\n"
              "Subject <Welcome to the email system for domain example.org>\r\n"
              "\r\n"
              "\r\n"
              "Welcome Mary Smith!\r\n"
              "\r\n"
              "Since you are new to this domain there are some things you should know:\r\n"
              "\r\n"
              "Here is your account information:\r\n"
              "\r\n"
              "Real Name             : Mary Smith\r\n"
              "Email Address         : mary@example.org (domain name may vary)\r\n"
              "\r\n"
              "Mail Message Directory: users/mary/\r\n"
              "Mail File Directory   : users/mary/files/\r\n"
              "\r\n"
              "Pop Account User Name : mary\r\n"
              "Pop Account Password  : Contact your email administrator\r\n"
              "\r\n"
              "Mail Forwarding Turned: Off\r\n"
              "Forwarding Address    : \r\n"
              "\r\n"
              "Auto-Decode Incoming Encoded Files Turned: On\r\n"
              "Pop Access to Mailbox Turned             : On\r\n"
              "Remote Message Control Turned            : Off\r\n"
              "\r\n"
              "\r\n"
              "\r\n"
              "Your system administator has not yet written a help file.\r\n"
              "\r\n");
    EXPECT_FALSE(home.Exists("welcome.WRK"));
}

TEST_F(AccountImportTest, LeftoverWorkFileDoesNotLeakIntoTheMessage) {
    home.Write("welcome.dat", "Hi $USERFIRSTNAME$\n");
    // A stale work file from an earlier run must be replaced, not appended to, or its text would
    // reach Mary's message.
    home.Write("welcome.WRK", "somebody else's welcome\r\n");
    ASSERT_TRUE(SendWelcomeMessage(Server(), Mary()));
    std::string raw = home.Read("rawfiles/KV0000.RAW");
    // The body starts after the first empty line; $USERFIRSTNAME$ becomes "Mary" and the
    // template's LF ending becomes CRLF.
    EXPECT_EQ(raw.substr(raw.find("\r\n\r\n") + 4), "Hi Mary\r\n");
}

TEST_F(AccountImportTest, NoWelcomeFileNoMessage) {
    std::remove(home.At("welcome.dat").c_str());
    EXPECT_FALSE(SendWelcomeMessage(Server(), Mary()));
    EXPECT_TRUE(home.Files("rawfiles").empty());
}

TEST_F(AccountImportTest, UnwritableRawDirectoryLeavesNothingBehind) {
    home.Write("blocked", "a file, not a directory");
    // The RAW path now names a regular file, so no RAW file can be created under it.
    setup->SetRawFilePath("blocked/");
    EXPECT_FALSE(SendWelcomeMessage(Server(), Mary()));
    EXPECT_FALSE(home.Exists("welcome.WRK"));
    // Failure must remove the work file and leave the blocking file untouched.
    EXPECT_EQ(home.Read("blocked"), "a file, not a directory");
}

TEST_F(AccountImportTest, ImportAddsValidNamesAndSkipsTheRest) {
    // Of five lines, the blank one is skipped without a message, "korvane" is reserved and "Mary
    // Jones" collides with Mary's mailbox, leaving two accounts.
    home.Write("names.imp", "Mary Smith\r\n\r\nkorvane\r\nPeter\r\nMary Jones\r\n");
    EXPECT_EQ(ImportAccounts(Server(), home.At("names.imp"), users, console), 2);

    ASSERT_EQ(users.Count(), 2);
    EXPECT_EQ(users.GetUserNameA(0), "Mary Smith");
    EXPECT_EQ(users.GetUserMailbox(0), "Mary");
    // Mail directory derived as users/<mailbox>/.
    EXPECT_EQ(users.GetUserMailDir(0), "users/Mary/");
    EXPECT_EQ(users.GetUserNameA(1), "Peter");
    EXPECT_TRUE(home.Exists("users/Peter/files"));

    ASSERT_EQ(console.boxes.size(), 2u);
    EXPECT_EQ(console.boxes[0].text, text::kAcctReservedName);
    EXPECT_EQ(console.boxes[1].text, text::kAcctMailboxInUse);
    // Each added account gets its own welcome, numbered in the order added.
    EXPECT_EQ(home.Files("rawfiles"), (std::vector<std::string>{"KV0000.RAW", "KV0001.RAW"}));
    EXPECT_NE(home.Read("rawfiles/KV0001.RAW").find("To <Peter@example.org>\r\n"),
              std::string::npos);

    EXPECT_EQ(ImportAccounts(Server(), home.At("missing.imp"), users, console), -1);
}

}  // namespace
}  // namespace korvane::test
