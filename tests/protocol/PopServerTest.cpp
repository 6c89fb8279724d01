// PopServer: dialogues in, replies, transfers, the index and deletions out.
#include "protocol/PopServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PopTestSupport.h"

namespace korvane {
namespace {

using namespace std::string_literals;
using test::FakeMaildrops;
using test::kPopGreeting;
using test::PopDriver;
using test::PopOutcome;

// Client lines that log in as ann, whose password in FakeMaildrops is "secret"; most dialogues and
// tests start with them.
const std::string kLogin = "USER ann\r\nPASS secret\r\n";
// Expected replies to kLogin. The count of 3 messages and 600 octets is 100 + 200 + 300 from ann's
// three KV*.MSG entries; the "~kv0003.TMP" and ".hidden" entries in the fake directory are left
// out.
const std::string kLoginOk =
    "+OK ann... Recipient ok\r\n+OK ann's mailbox has 3 total messages (600 octets).\r\n";
// The dialogues expect this same reply for a number that is zero, negative, non-numeric, missing,
// beyond the count or marked for deletion, and for a listed message whose file no longer exists.
const std::string kNoSuch = "-ERR no such message\r\n";
const std::string kOnlyTrans = "-ERR that command is valid only in the TRANSACTION state!\r\n";
const std::string kOnlyAuth = "-ERR that command is valid only in the AUTHORIZATION state!\r\n";
// The dialogues expect this one text for an unknown user, an account with an empty stored
// password, a missing password and a wrong one alike.
const std::string kBadPassword = "-ERR invalid password!\r\n";

// One scripted session: the bytes the client sends, and what the server must send, delete and
// whether it must close.
struct Dialogue {
    const char* name;
    std::string client;
    std::string replies;  // after the greeting
    // Paths handed to kDeleteFiles, in the order they were handed over; empty when nothing is
    // removed.
    std::vector<std::string> deleted = {};
    // True when a kClose action was seen; the server closes after QUIT, a locked maildrop, or the
    // QUIT-like "quitting" line.
    bool closed = false;
};

// Each entry is one session and is replayed under every split of its input that Reads gives.
// Commands are matched without regard to case ("list 2", "noop"). Replies come in command order,
// and a transfer marker follows its own positive reply. "TOP 1 -4" shows a negative line count
// sent as 0. After a second DELE 1 the message stays marked, and RSET clears every mark. A USER
// line is answered "Recipient ok" even for a name with no account. The whole rest of the PASS line
// is the password, so "PASS secret extra" fails and "two words" succeeds.
std::vector<Dialogue> Dialogues() {
    return {
        {"listings", kLogin + "STAT\r\nLIST\r\nlist 2\r\nLIST 4\r\nLIST -1\r\nUIDL\r\nUIDL 2\r\n",
         kLoginOk +
             "+OK 3 600\r\n"
             "+OK 3 600\r\n1 100\r\n2 200\r\n3 300\r\n.\r\n"
             "+OK 2 200\r\n"
             "-ERR no such message, only 3 messages are present in your inbox\r\n" +
             kNoSuch +
             "+OK\r\n1 KV0000.MSG-100-i1\r\n2 KV0001.MSG-200-i2\r\n3 KV0002.MSG-300-i3\r\n.\r\n"
             "+OK 2 KV0001.MSG-200-i2\r\n"},
        {"messages sent in order with the replies around them",
         kLogin + "RETR 1\r\nTOP 2 5\r\nTOP 3\r\nTOP 1 -4\r\nNOOP\r\n",
         kLoginOk +
             "+OK 100 octets\r\n<RETR /mail/ann/KV0000.MSG>+OK\r\n<TOP /mail/ann/KV0001.MSG 5>"
             "+OK\r\n<TOP /mail/ann/KV0002.MSG 3>+OK\r\n<TOP /mail/ann/KV0000.MSG 0>+OK\r\n"},
        {"no such message",
         kLogin + "RETR 0\r\nRETR 4\r\nRETR\r\nTOP 9 1\r\nUIDL 7\r\nDELE 0\r\nDELE -2\r\n"
                  "DELE x\r\n",
         kLoginOk + kNoSuch + kNoSuch + kNoSuch + kNoSuch + kNoSuch + kNoSuch + kNoSuch + kNoSuch},
        {"a deletion beyond the count is answered and changes nothing",
         kLogin + "DELE 99\r\nDELE 99\r\nSTAT\r\nQUIT\r\n",
         kLoginOk + "+OK message 99 deleted\r\n+OK message 99 deleted\r\n+OK 3 600\r\n"
                    "+OK ann example.org Pop Server signing off (3 messages left)\r\n",
         {},
         true},
        {"delete, reset, delete, quit",
         kLogin + "DELE 1\r\nDELE 1\r\nSTAT\r\nLIST\r\nRETR 1\r\nUIDL\r\nRSET\r\nSTAT\r\n"
                  "DELE 2\r\nQUIT\r\n",
         kLoginOk +
             "+OK message 1 deleted\r\n-ERR message 1 already marked for deletion\r\n"
             "+OK 2 500\r\n+OK 2 500\r\n2 200\r\n3 300\r\n.\r\n" +
             kNoSuch +
             "+OK\r\n2 KV0001.MSG-200-i2\r\n3 KV0002.MSG-300-i3\r\n.\r\n"
             "+OK\r\n+OK 3 600\r\n+OK message 2 deleted\r\n"
             "+OK ann example.org Pop Server signing off (2 messages left)\r\n",
         {"/mail/ann/KV0001.MSG"},
         true},
        {"everything deleted",
         kLogin + "DELE 1\r\nDELE 2\r\nDELE 3\r\nQUIT\r\n",
         kLoginOk + "+OK message 1 deleted\r\n+OK message 2 deleted\r\n+OK message 3 deleted\r\n"
                    "+OK ann example.org Pop Server signing off (mailbox empty)\r\n",
         {"/mail/ann/KV0000.MSG", "/mail/ann/KV0001.MSG", "/mail/ann/KV0002.MSG"},
         true},
        {"commands in the wrong state", "STAT\r\nRETR 1\r\nTOP 1 1\r\n" + kLogin + "USER bob\r\n",
         kOnlyTrans + kOnlyTrans + kOnlyTrans + kLoginOk + kOnlyAuth},
        {"unknown user, empty stored password, wrong password",
         "USER nobody\r\nPASS x\r\nUSER bob\r\nPASS \r\nPASS\r\nUSER ann\r\nPASS Secret\r\n"
         "PASS secret extra\r\n",
         "+OK nobody... Recipient ok\r\n" + kBadPassword + "+OK bob... Recipient ok\r\n" +
             kBadPassword + kBadPassword + "+OK ann... Recipient ok\r\n" + kBadPassword +
             kBadPassword},
        {"a password with blanks",
         "USER cy\r\nPASS two words\r\nSTAT\r\nLIST\r\nQUIT\r\n",
         "+OK cy... Recipient ok\r\n+OK cy's mailbox has 0 total messages (0 octets).\r\n"
         "+OK 0 0\r\n+OK 0 0\r\n.\r\n+OK cy example.org Pop Server signing off (mailbox empty)\r\n",
         {},
         true},
        {"a locked maildrop",
         "USER dee\r\nPASS pw\r\nSTAT\r\n",
         "+OK dee... Recipient ok\r\n-ERR maildrop already locked\r\n",
         {},
         true},
        {"odd lines",
         "noop\r\nXYZZY\r\nLIS-\r\nFOO\r\n\r\nUSER a\0b\r\nquitting\r\nNOOP\r\n"s,
         kOnlyTrans + "+OK Nothing Happens\r\n-ERR unknown Pop command!\r\n"
                      "-ERR unknown Pop command!\r\n-ERR unknown Pop command!\r\n"
                      "+OK ... see ya in cyberspace\r\n",
         {},
         true},
        {"an over-long line is refused whole",
         "USER " + std::string(9000, 'a') + "\r\n" + kLogin + "STAT\r\n",
         "-ERR line too long\r\n" + kLoginOk + "+OK 3 600\r\n"},
    };
}

// Splits text into read sequences. For "ab" this gives {"ab"}, {"a","b"} and {"a","b"}: the whole
// text, every cut into two parts, and then one byte per read. Texts over 400 bytes, such as the
// 9000-byte line, get only the whole and the byte-by-byte splits.
std::vector<std::vector<std::string>> Reads(const std::string& text) {
    std::vector<std::vector<std::string>> out = {{text}};
    if (text.size() <= 400) {
        for (std::size_t i = 1; i < text.size(); ++i)
            out.push_back({text.substr(0, i), text.substr(i)});
    }
    std::vector<std::string> bytes;
    for (char c : text) bytes.emplace_back(1, c);
    out.push_back(bytes);
    return out;
}

// The replies, deletions and closing must be the same however the client bytes are cut, so line
// assembly cannot depend on read boundaries.
TEST(PopServerTest, Dialogues) {
    for (const Dialogue& d : Dialogues()) {
        for (const std::vector<std::string>& reads : Reads(d.client)) {
            // Each split runs on fresh fakes and a fresh server, so no state carries from one
            // split to the next.
            FakeMaildrops maildrops;
            PopDriver driver(maildrops);
            for (const std::string& read : reads) driver.Feed(read);
            const PopOutcome& o = driver.outcome;
            // Labels a failure with the dialogue name, the number of reads and the size of the
            // first read, which identifies the split that failed.
            std::string how = std::string(d.name) + " in " + std::to_string(reads.size()) +
                              " reads, first " + std::to_string(reads[0].size()) + " bytes";
            ASSERT_EQ(o.replies, kPopGreeting + d.replies) << how;
            ASSERT_EQ(o.deleted, d.deleted) << how;
            ASSERT_EQ(o.closed, d.closed) << how;
        }
    }
}

// The index is written in full at a successful PASS and again at QUIT, to "poplock.lck" in the
// user's mail directory.
TEST(PopServerTest, TheIndexIsWrittenWholeAtPassAndAtQuit) {
    FakeMaildrops maildrops;
    PopDriver driver(maildrops);
    driver.Feed(kLogin);
    // One block per listed message, numbered from 1 in directory order: index, delete flag, size,
    // file path and unique id. Only the three KV*.MSG entries appear.
    const std::string atPass =
        "[Pop]\r\n"
        "Message1-Index=1\r\nMessage1-DelFlag=FALSE\r\nMessage1-Size=100\r\n"
        "Message1-MsgFile=/mail/ann/KV0000.MSG\r\nMessage1-Id=KV0000.MSG-100-i1\r\n"
        "Message2-Index=2\r\nMessage2-DelFlag=FALSE\r\nMessage2-Size=200\r\n"
        "Message2-MsgFile=/mail/ann/KV0001.MSG\r\nMessage2-Id=KV0001.MSG-200-i2\r\n"
        "Message3-Index=3\r\nMessage3-DelFlag=FALSE\r\nMessage3-Size=300\r\n"
        "Message3-MsgFile=/mail/ann/KV0002.MSG\r\nMessage3-Id=KV0002.MSG-300-i3\r\n";
    ASSERT_EQ(driver.outcome.indexWrites.size(), 1u);
    EXPECT_EQ(driver.outcome.indexWrites[0].first, "/mail/ann/poplock.lck");
    EXPECT_EQ(driver.outcome.indexWrites[0].second, atPass);
    EXPECT_EQ(driver.server.GetIndexPath(), "/mail/ann/poplock.lck");

    driver.Feed("DELE 2\r\nQUIT\r\n");
    ASSERT_EQ(driver.outcome.indexWrites.size(), 2u);
    std::string atQuit = atPass;
    // 22 is the length of "Message2-DelFlag=FALSE". Only the flag of the message deleted by DELE 2
    // changes at QUIT.
    atQuit.replace(atQuit.find("Message2-DelFlag=FALSE"), 22, "Message2-DelFlag=TRUE");
    EXPECT_EQ(driver.outcome.indexWrites[1].second, atQuit);

    // An empty mailbox gets no index, so no lock.
    PopDriver empty(maildrops);
    // cy's directory is empty, so no index is written and GetIndexPath stays empty.
    empty.Feed("USER cy\r\nPASS two words\r\nQUIT\r\n");
    EXPECT_TRUE(empty.outcome.indexWrites.empty());
    EXPECT_EQ(empty.server.GetIndexPath(), "");
}

// The counter rises on each command that changes nothing, including refused and unknown ones. USER
// and PASS reset it to 0 whether or not they succeed, and so does STAT.
TEST(PopServerTest, CommandsThatChangeNothingAreCountedInARow) {
    struct Step {
        const char* line;
        int idle;
        bool loggedIn;
    } steps[] = {
        {"CAPA\r\n", 1, false}, {"NOOP\r\n", 2, false},  // valid only after a login
        {"FOO\r\n", 3, false},  {"USER ann\r\n", 0, false}, {"PASS wrong\r\n", 0, false},
        {"CAPA\r\n", 1, false}, {"USER ann\r\n", 0, false}, {"PASS secret\r\n", 0, true},
        {"NOOP\r\n", 1, true},  {"RSET\r\n", 2, true},      {"USER x\r\n", 3, true},
        {"STAT\r\n", 0, true},  {"NOOP\r\n", 1, true},
    };
    FakeMaildrops maildrops;
    PopDriver driver(maildrops);
    for (const auto& s : steps) {
        driver.Feed(s.line);
        EXPECT_EQ(driver.server.IdleCommandsInARow(), s.idle) << s.line;
        EXPECT_EQ(driver.server.IsLoggedIn(), s.loggedIn) << s.line;
    }
}

// The password is shown as asterisks. The XYZZ line and any answer to it do not show in the
// transcript, and a RETR logs the file sent and the client address from the identity.
TEST(PopServerTest, TranscriptHidesThePassword) {
    FakeMaildrops maildrops;
    PopDriver driver(maildrops);
    driver.Feed(kLogin + "XYZZ\r\nTOP 2 0\r\nRETR 1\r\n");
    EXPECT_EQ(driver.outcome.transcript,
              kPopGreeting +
                  "USER ann\r\n+OK ann... Recipient ok\r\nPASS ******\r\n"
                  "+OK ann's mailbox has 3 total messages (600 octets).\r\n"
                  "TOP 2 0\r\nSending TOP of message [2]\r\n+OK\r\n"
                  "RETR 1\r\n+OK 100 octets\r\nSending </mail/ann/KV0000.MSG> to "
                  "[192.0.2.7]\r\n");
    EXPECT_EQ(driver.outcome.transcript.find("secret"), std::string::npos);
}

// With autoAnswer off, the kSendMessage stays unanswered. STAT and QUIT are held, unanswered,
// until TransferDone, and are then answered in order by the next Drain.
TEST(PopServerTest, CommandsWaitForTheTransfer) {
    FakeMaildrops maildrops;
    PopDriver driver(maildrops);
    driver.autoAnswer = false;
    driver.Feed(kLogin + "RETR 1\r\nSTAT\r\n");
    EXPECT_TRUE(driver.server.IsWaiting());
    driver.Feed("QUIT\r\n");
    EXPECT_EQ(driver.outcome.replies,
              kPopGreeting + kLoginOk + "+OK 100 octets\r\n<RETR /mail/ann/KV0000.MSG>");
    driver.server.TransferDone(true);
    driver.Drain();
    EXPECT_TRUE(driver.outcome.replies.ends_with(
        "<RETR /mail/ann/KV0000.MSG>+OK 3 600\r\n"
        "+OK ann example.org Pop Server signing off (3 messages left)\r\n"));

    // A transfer that broke off ends the session: the client must not take it for a message.
    PopDriver broken(maildrops, 1, false);
    broken.Feed(kLogin + "RETR 1\r\nDELE 1\r\nQUIT\r\n");
    EXPECT_TRUE(broken.outcome.closed);
    EXPECT_TRUE(broken.outcome.deleted.empty());
    EXPECT_TRUE(broken.outcome.replies.ends_with("<RETR /mail/ann/KV0000.MSG>"));
}

// RFC 1939's UPDATE state: the sign-off comes only once the marked messages are removed; a
// removal that failed is said.
TEST(PopServerTest, TheSignOffWaitsForTheRemoval) {
    // QUIT hands over the files marked by DELE 1 and DELE 3, but the sign-off and the close wait
    // for FilesDeleted. The NOOP after QUIT gets no reply.
    FakeMaildrops maildrops;
    PopDriver driver(maildrops);
    driver.autoAnswer = false;
    driver.Feed(kLogin + "DELE 1\r\nDELE 3\r\nQUIT\r\nNOOP\r\n");
    EXPECT_EQ(driver.outcome.deleted,
              (std::vector<std::string>{"/mail/ann/KV0000.MSG", "/mail/ann/KV0002.MSG"}));
    EXPECT_TRUE(driver.server.IsWaiting());
    EXPECT_FALSE(driver.outcome.closed);
    EXPECT_TRUE(driver.outcome.replies.ends_with("+OK message 3 deleted\r\n"));
    driver.server.FilesDeleted(true);
    driver.Drain();
    EXPECT_TRUE(driver.outcome.replies.ends_with(
        "+OK message 3 deleted\r\n+OK ann example.org Pop Server signing off (1 messages "
        "left)\r\n"));
    EXPECT_TRUE(driver.outcome.closed);

    // deletesOk false answers kDeleteFiles with failure; the session still closes, after an error
    // reply instead of the sign-off.
    PopDriver failing(maildrops);
    failing.deletesOk = false;
    failing.Feed(kLogin + "DELE 2\r\nQUIT\r\n");
    EXPECT_TRUE(failing.outcome.replies.ends_with(
        "+OK message 2 deleted\r\n-ERR some deleted messages not removed\r\n"));
    EXPECT_TRUE(failing.outcome.closed);
}

// KV0001.MSG stays in the listing but its file is gone. RETR and TOP then give kNoSuch, while LIST
// still reports the size from the listing.
TEST(PopServerTest, VanishedFilesAndABusyServer) {
    FakeMaildrops maildrops;
    maildrops.files.erase("/mail/ann/KV0001.MSG");
    PopDriver driver(maildrops);
    driver.Feed(kLogin + "RETR 2\r\nTOP 2 1\r\nLIST 2\r\n");
    EXPECT_EQ(driver.outcome.replies,
              kPopGreeting + kLoginOk + kNoSuch + kNoSuch + "+OK 2 200\r\n");

    // Starting with kBusySessions open sessions gives only the busy reply and a close, and later
    // input gets no answer.
    PopDriver busy(maildrops, PopServer::kBusySessions);
    EXPECT_EQ(busy.outcome.replies,
              "-ERR sorry, POP server too busy right now.  Try again later.\r\n");
    EXPECT_TRUE(busy.outcome.closed);
    busy.Feed(kLogin);
    EXPECT_EQ(busy.outcome.replies,
              "-ERR sorry, POP server too busy right now.  Try again later.\r\n");
}

// An id is name-size, with "-unique" added when that part is non-empty. Blanks and DEL become '_',
// and the result is at most 70 characters. A 100-character name is cut to 65 so that "-12-u" fits.
// When size and unique part alone pass 70, the name drops out and "-1-uuu..." is cut to 70.
TEST(PopServerTest, UniqueIds) {
    struct Case {
        MailboxFile file;
        std::string id;
    };
    const std::vector<Case> cases = {
        {{"kv0012.msg", 1432, ""}, "kv0012.msg-1432"},
        {{"kv0012.msg", 1432, "8f3a.65f1c2"}, "kv0012.msg-1432-8f3a.65f1c2"},
        {{"with space\x7f.msg", 1, "a b"}, "with_space_.msg-1-a_b"},
        {{std::string(100, 'n'), 12, "u"}, std::string(70 - 5, 'n') + "-12-u"},
        {{"n", 1, std::string(100, 'u')}, ("-1-" + std::string(100, 'u')).substr(0, 70)},
    };
    for (const Case& c : cases) EXPECT_EQ(MakeUniqueId(c.file), c.id) << c.file.name;
    // The same name and size with another unique part gives another id.
    EXPECT_NE(MakeUniqueId({"kv0001.msg", 10, "1.100"}), MakeUniqueId({"kv0001.msg", 10, "2.100"}));
}

}  // namespace
}  // namespace korvane
