// SmtpServer: dialogues in, replies, transcript and message files out.
#include "protocol/SmtpServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SmtpTestSupport.h"

namespace korvane {
namespace {

using namespace std::string_literals;
using test::FakeSmtpDirectory;
using test::kSmtpGreeting;
using test::SmtpDriver;
using test::SmtpOutcome;

const std::string kHelo = "HELO client.example\r\n";
const std::string kHeloOk = "250 example.org Hello client.example, pleased to meet you\r\n";
const std::string kMail = "MAIL FROM:<s@remote.example>\r\n";
const std::string kMailOk = "250 <s@remote.example>, Sender accepted\r\n";
const std::string kRcpt = "RCPT TO:<ann@example.org>\r\n";
const std::string kRcptOk = "250 <ann@example.org>, Recipient ok\r\n";
const std::string kBadAddress = "501 Syntax error in the recipient address.\r\n";
// kEnvelope is the whole command run up to DATA. kEnvelopeOk is the four replies it draws, ending
// in 354, after which the server reads message data instead of commands.
const std::string kEnvelope = kHelo + kMail + kRcpt + "DATA\r\n";
const std::string kEnvelopeOk =
    kHeloOk + kMailOk + kRcptOk + "354 Enter mail, end with <CRLF>.<CRLF>\r\n";
const std::string kSaved = "250 Ok, message saved\r\n";
const std::string kBye = "221 See ya in cyberspace\r\n";
// 503 answers a command that comes before what it needs, such as RCPT before MAIL or DATA before
// any accepted RCPT. The "out of sequence" and "each message needs its own envelope" cases show
// both.
const std::string kOutOfSequence = "503 Hey!  Your commands are out of sequence!\r\n";
// 500 answers an unknown command, an empty line and a command that holds a NUL byte.
const std::string kWhat = "500 What? I don't understand that.\r\n";

// One scripted session. The replies exclude the greeting, which the test puts in front as
// kSmtpGreeting. messages and recipients run in parallel: recipients[i] lists, in order, the
// addresses of messages[i]. closed is true only in the cases here that send QUIT or QUITTING.
struct Dialogue {
    const char* name;
    std::string client;                      // everything the client sends
    std::string replies;                     // everything it receives after the greeting
    std::vector<std::string> messages = {};  // the data of each message saved
    std::vector<std::vector<std::string>> recipients = {};  // of each message saved
    bool closed = false;
};

std::vector<Dialogue> Dialogues() {
    // This 10000-byte line is longer than a command may be (9000 bytes already draw "500 Line too
    // long."), yet inside DATA it is saved whole, so the length limit holds for command lines
    // only.
    const std::string longLine(10000, 'z');
    // Dot handling is traced in two cases. In "one message", the line "..dot" is saved as ".dot",
    // and the lone "." ends the data without being saved. In "smuggled end", "a\n.\r\n" has a bare
    // LF before the dot, so it is not an end of data: the bare LF becomes CR LF, the dot line and
    // the MAIL line are saved as data, and only the later "." closes the message.
    return {
        {"one message",
         kEnvelope + "Subject: hi\r\n\r\n..dot\r\n.\r\n" + "QUIT\r\n",
         kEnvelopeOk + kSaved + kBye,
         {"Subject: hi\r\n\r\n.dot\r\n"},
         {{"ann@example.org"}},
         true},
        {"EHLO lists no PIPELINING", "EHLO client.example\r\n",
         "250-example.org Hello client.example, ESMTP hello!\r\n250-VRFY\r\n250 EXPN\r\n"},
        {"HELO without argument", "HELO\r\n",
         "250 example.org Hello HELO, pleased to meet you\r\n"},
        {"out of sequence, then in order",
         "MAIL FROM:<a@b>\r\nRCPT TO:<c@d>\r\nDATA\r\n" + kHelo +
             "DATA\r\nRCPT TO:<c@d>\r\nMAIL FROM:<a@b>\r\nDATA\r\n",
         kOutOfSequence + kOutOfSequence + kOutOfSequence + kHeloOk + kOutOfSequence +
             kOutOfSequence + "250 <a@b>, Sender accepted\r\n" + kOutOfSequence},
        {"MAIL argument forms", kHelo + "MAIL FROM:<a@b> SIZE=100\r\nmail FROM: a@b\r\n",
         kHeloOk + "250 <a@b>, Sender accepted\r\n250 <FROM: a@b>, Sender accepted\r\n"},
        {"two recipients in one RCPT", kHelo + kMail + "RCPT TO:<one@x ,  two@y>\r\n",
         kHeloOk + kMailOk + "250-<one@x>, Recipient ok\r\n250 <two@y>, Recipient ok\r\n"},
        {"addresses no client may write are refused whole; the gateway form still converts",
         kHelo + kMail +
             "RCPT TO:<{LIST:staff}victim@example.net>\r\nRCPT TO:<a\x01@x>\r\nRCPT TO:<>\r\n"
             "RCPT TO:<ok@x, {bad}@y>\r\nRCPT TO:<{LIST:staff}ann@example.org>\r\n"
             "RCPT TO:<{MODERATED-LIST:a@example.org:b}c@example.org>\r\n"
             "RCPT TO:<x{}@example.org>\r\nDATA\r\n"
             "RCPT TO:<carl{gw.example}@example.org>\r\nDATA\r\nx\r\n.\r\n",
         kHeloOk + kMailOk + kBadAddress + kBadAddress + kBadAddress + kBadAddress + kBadAddress +
             kBadAddress + kBadAddress + kOutOfSequence +
             "250 <carl@gw.example>, Recipient ok\r\n" +
             "354 Enter mail, end with <CRLF>.<CRLF>\r\n" + kSaved,
         {"x\r\n"},
         {{"carl@gw.example"}}},
        {"odd lines", "NOOP\r\nnoop\r\nXYZZy\r\n250-ignored\r\nHELP\r\nTURN\r\nFOO bar\r\n\r\n",
         "250 Why is there an NOOP instruction?\r\n250 Why is there an NOOP instruction?\r\n"
         "250 Nothing Happens\r\n214 Help system currently inactive.\r\n"
         "502 Hey!  I don't let remote systems TURN on me.\r\n" +
             kWhat + kWhat},
        {"QUITTING is QUIT and ends the input", "QUITTING\r\nNOOP\r\n", kBye, {}, {}, true},
        {"RSET ends the transaction", kHelo + kMail + kRcpt + "RSET\r\nDATA\r\n",
         kHeloOk + kMailOk + kRcptOk + "250 RSET?  Well, OK.\r\n" + kOutOfSequence},
        {"a new MAIL clears the recipients",
         kHelo + kMail + "RCPT TO:<c@d>\r\n" + kMail + kRcpt + "DATA\r\nx\r\n.\r\n",
         kHeloOk + kMailOk + "250 <c@d>, Recipient ok\r\n" + kMailOk + kRcptOk +
             "354 Enter mail, end with <CRLF>.<CRLF>\r\n" + kSaved,
         {"x\r\n"},
         {{"ann@example.org"}}},
        {"each message needs its own envelope",
         kEnvelope + "a\r\n.\r\nDATA\r\n" + kMail + kRcpt + "DATA\r\nb\r\n.\r\n",
         kEnvelopeOk + kSaved + kOutOfSequence + kMailOk + kRcptOk +
             "354 Enter mail, end with <CRLF>.<CRLF>\r\n" + kSaved,
         {"a\r\n", "b\r\n"},
         {{"ann@example.org"}, {"ann@example.org"}}},
        {"empty message", kEnvelope + ".\r\n", kEnvelopeOk + kSaved, {""}, {{"ann@example.org"}}},
        {"message data kept byte for byte, a bare line end as CR LF",
         kEnvelope + "a\0b\r\n"s + longLine + "\r\nbare\nlf\r\n.\r\n",
         kEnvelopeOk + kSaved,
         {"a\0b\r\n"s + longLine + "\r\nbare\r\nlf\r\n"},
         {{"ann@example.org"}}},
        {"a smuggled end of data is data, its dot kept",
         kEnvelope + "a\n.\r\nMAIL FROM:<evil@x>\r\n.\r\nQUIT\r\n",
         kEnvelopeOk + kSaved + kBye,
         {"a\r\n.\r\nMAIL FROM:<evil@x>\r\n"},
         {{"ann@example.org"}},
         true},
        {"a NUL in a command", kHelo + "MAIL FROM:<a\0b>\r\nRCPT TO:<c@d>\r\n"s,
         kHeloOk + kWhat + kOutOfSequence},
        {"an over-long command is refused whole",
         kHelo + "MAIL FROM:<" + std::string(9000, 'a') + ">\r\nRCPT TO:<c@d>\r\nNOOP\r\n",
         kHeloOk + "500 Line too long.\r\n" + kOutOfSequence +
             "250 Why is there an NOOP instruction?\r\n"},
        {"VRFY", "VRFY ann\r\nVRFY <Bob@Example.org>\r\nVRFY nobody\r\n",
         "250 Yeah, I know that one.  He (or she) is Ann Smith <ann@example.org>.\r\n"
         "250 Yeah, I know that one.  He (or she) is Bob Jones <bob@example.org>.\r\n"
         "550 nobody?  Never heard of 'em.\r\n"},
        {"EXPN", "EXPN staff\r\nEXPN <staff@old.example>\r\n",
         "250-Ann Smith <ann@example.org>\r\n250-N/A <guest@elsewhere>\r\n"
         "250 Bob Jones <bob@example.org>\r\n"
         "250-Ann Smith <ann@example.org>\r\n250-N/A <guest@elsewhere>\r\n"
         "250 Bob Jones <bob@example.org>\r\n"},
        {"EXPN of no list, an empty list and an unreadable one",
         "EXPN nolist\r\nEXPN empty\r\nEXPN broken\r\n",
         "550 nolist@example.org?  There's no mailing list here by that name.\r\n"
         "550 empty@example.org?  That mailing list has no members.\r\n"
         "550 broken@example.org?  There's no mailing list here by that name.\r\n"},
    };
}

// Every way of cutting the client's bytes into two reads (for short dialogues), and one
// read per byte.
std::vector<std::vector<std::string>> Reads(const std::string& text) {
    // The whole text as one read always comes first.
    std::vector<std::vector<std::string>> out = {{text}};
    // Splitting at every inner index adds size-1 two-read runs, so a 300-byte dialogue gives 1 +
    // 299 + 1 = 301 runs. Longer texts, such as the one with the 10000-byte line, get only the
    // whole read and the byte-per-byte read.
    if (text.size() <= 400) {
        for (std::size_t i = 1; i < text.size(); ++i)
            out.push_back({text.substr(0, i), text.substr(i)});
    }
    // One read per byte cuts the input at every boundary, including between CR and LF, so the
    // server's buffering must rebuild each line itself.
    std::vector<std::string> bytes;
    for (char c : text) bytes.emplace_back(1, c);
    out.push_back(bytes);
    return out;
}

// Every dialogue runs once per way of reading it, each time with a fresh directory and driver, so
// no state passes between runs. how names the split, so a failure shows which cut broke it.
TEST(SmtpServerTest, Dialogues) {
    for (const Dialogue& d : Dialogues()) {
        for (const std::vector<std::string>& reads : Reads(d.client)) {
            FakeSmtpDirectory directory;
            SmtpDriver driver(directory);
            for (const std::string& read : reads) driver.Feed(read);
            const SmtpOutcome& o = driver.outcome;
            std::string how = std::string(d.name) + " in " + std::to_string(reads.size()) +
                              " reads, first " + std::to_string(reads[0].size()) + " bytes";
            // The greeting is sent before any input is read, so it always leads the replies.
            ASSERT_EQ(o.replies, kSmtpGreeting + d.replies) << how;
            ASSERT_EQ(o.saved.size(), d.messages.size()) << how;
            for (std::size_t i = 0; i < o.saved.size(); ++i) {
                ASSERT_EQ(o.saved[i].data, d.messages[i]) << how;
                ASSERT_EQ(o.saved[i].Recipients(), d.recipients[i]) << how;
            }
            ASSERT_EQ(o.closed, d.closed) << how;
        }
    }
}

// The idle count rises by one for each command that changed no state, including a second HELO, an
// out-of-sequence RCPT, a silent "250-" line and an over-long line. The first EHLO leaves it at 0.
// MAIL, RCPT and AUTH reset it to 0, and RSET still counts as idle even when it closes a
// transaction.
TEST(SmtpServerTest, CommandsThatChangeNothingAreCountedInARow) {
    // Each line fed alone, then the run of lines that changed nothing and whether a
    // transaction is open.
    struct Step {
        std::string line;
        int idle;
        bool transaction;
    } steps[] = {
        {"EHLO c\r\n", 0, false},
        {"NOOP\r\n", 1, false},
        {"RSET\r\n", 2, false},
        {"HELP\r\n", 3, false},
        {"VRFY ann\r\n", 4, false},
        {"EXPN staff\r\n", 5, false},
        {"FOO bar\r\n", 6, false},                      // unknown
        {"RCPT TO:<a@b>\r\n", 7, false},                // out of sequence
        {"HELO again\r\n", 8, false},                   // a second greeting
        {"250-quiet\r\n", 9, false},                    // no reply at all
        {std::string(10000, 'x') + "\r\n", 10, false},  // too long
        {"NO\0P\r\n"s, 11, false},
        {kMail, 0, true},
        {"NOOP\r\n", 1, true},
        {kRcpt, 0, true},
        {"RSET\r\n", 1, false},
        {"AUTH PLAIN\r\n", 0, false},  // a login, answered or not, is no idle command
    };
    // As the storage test shows, the two true flags let opening the data file and saving succeed.
    // The policy offers authentication, which the final AUTH step uses.
    FakeSmtpDirectory directory;
    SmtpPolicy policy;
    policy.authAvailable = true;
    policy.loopback = true;
    SmtpDriver driver(directory, true, true, policy);
    for (const Step& s : steps) {
        driver.Feed(s.line);
        // Only the first 20 bytes are printed, which keeps the 10000-byte line out of failure
        // messages.
        EXPECT_EQ(driver.server.IdleCommandsInARow(), s.idle) << s.line.substr(0, 20);
        EXPECT_EQ(driver.server.InTransaction(), s.transaction) << s.line.substr(0, 20);
    }
}

TEST(SmtpServerTest, TranscriptHoldsEveryLineAndReply) {
    FakeSmtpDirectory directory;
    SmtpDriver driver(directory);
    driver.Feed(kHelo + "250-quiet\r\nNO\0P\r\n"s + kMail + kRcpt +
                "DATA\r\nSecret: body\r\n.\r\n");
    // The transcript keeps commands and replies, and shows the NUL in a command as '?'. It leaves
    // out the message data between the 354 and the final 250, and the reply-shaped "250-quiet"
    // line, which draws no reply.
    EXPECT_EQ(driver.outcome.transcript,
              kSmtpGreeting + kHelo + kHeloOk + "NO?P\r\n" + kWhat + kMail + kMailOk + kRcpt +
                  kRcptOk + "DATA\r\n354 Enter mail, end with <CRLF>.<CRLF>\r\n" + kSaved);
}

TEST(SmtpServerTest, FailuresToStoreAnswerWithATemporaryError) {
    FakeSmtpDirectory directory;
    // The first flag false makes creating the data file fail, so DATA draws 451 instead of 354.
    // The server stays in command mode, and RSET is answered at once.
    SmtpDriver noDataFile(directory, false, true);
    noDataFile.Feed(kEnvelope + "RSET\r\n");
    EXPECT_EQ(noDataFile.outcome.replies,
              kSmtpGreeting + kHeloOk + kMailOk + kRcptOk +
                  "451 Sorry, try later.  Can't create temporary mail file. :(\r\n" +
                  "250 RSET?  Well, OK.\r\n");
    EXPECT_TRUE(noDataFile.outcome.saved.empty());

    // Files that could not be made durable: 451, nothing saved is claimed, and the client
    // can try again at once in the same session.
    SmtpDriver notSaved(directory, true, false);
    // The second flag false makes saving fail. The end of data draws 451 in place of the 250, and
    // the following MAIL and RCPT are accepted, so a new transaction can start in the same
    // session.
    notSaved.Feed(kEnvelope + "a\r\n.\r\n" + kMail + kRcpt);
    EXPECT_EQ(notSaved.outcome.replies,
              kSmtpGreeting + kEnvelopeOk +
                  "451 Sorry, try later.  Can't save your message. :(\r\n" + kMailOk + kRcptOk);
}

TEST(SmtpServerTest, InputWaitsForTheSessionsAnswers) {
    FakeSmtpDirectory directory;
    SmtpDriver driver(directory);
    // With autoAnswer off, the driver no longer answers the server's requests to open a data file
    // and to save. The server must stop at those points until the test calls DataFileOpened and
    // MessagesSaved itself.
    driver.autoAnswer = false;
    SmtpServer& server = driver.server;

    driver.Feed(kEnvelope + "Subject: x\r\n");
    EXPECT_TRUE(server.IsWaiting());
    // No 354 has gone out yet: it waits for the data file to open.
    EXPECT_EQ(driver.outcome.replies, kSmtpGreeting + kHeloOk + kMailOk + kRcptOk);
    driver.Feed("\r\nbody\r\n.\r\nNOOP\r\n");
    // Every byte after DATA is held unread: "Subject: x\r\n" is 12 bytes, and
    // "\r\nbody\r\n.\r\nNOOP\r\n" is 2 + 6 + 3 + 6 = 17 bytes, so 29 in all.
    EXPECT_EQ(server.HeldBytes(), 29u);

    // Opening the file releases the 354 and the held data. Drain runs the held input until the end
    // of data hands the message over, and then the server waits again, for the save.
    server.DataFileOpened(true);
    driver.Drain();
    ASSERT_EQ(driver.outcome.saved.size(), 1u);
    EXPECT_EQ(driver.outcome.saved[0].data, "Subject: x\r\n\r\nbody\r\n");
    EXPECT_TRUE(server.IsWaiting());
    driver.Feed("QUIT\r\n");
    // QUIT fed during the wait is held behind the NOOP, so the replies still end at the 354.
    EXPECT_EQ(driver.outcome.replies, kSmtpGreeting + kEnvelopeOk);  // no 250 before it is true

    // Only a confirmed save lets the 250 out. After it, the held NOOP and QUIT are answered in the
    // order they arrived, and the session closes.
    server.MessagesSaved(true);
    driver.Drain();
    EXPECT_EQ(driver.outcome.replies, kSmtpGreeting + kEnvelopeOk + kSaved +
                                          "250 Why is there an NOOP instruction?\r\n" + kBye);
    EXPECT_TRUE(driver.outcome.closed);
    EXPECT_TRUE(server.QuitSeen());
}

TEST(SmtpServerTest, EndOfDataPlansOneCopyPerRecipient) {
    FakeSmtpDirectory directory;
    using Via = Recipient::Via;
    // expansions stand in for list lookups: each list address maps to its members, with how each
    // was reached and the list's name. The moderated entry also carries the poster.
    directory.expansions["staff@example.org"] = {
        {"ann@example.org", Via::kList, "Staff", {}},
        {"bob{gw.example}@example.org", Via::kList, "Staff", {}}};
    directory.expansions["mod@example.org"] = {
        {"boss@example.org", Via::kModeratedList, "mod@example.org", "s@remote.example"}};
    SmtpDriver driver(directory);
    driver.Feed("HELO client.example\r\n" + kMail +
                "RCPT TO:<x@remote.example>\r\nRCPT TO:<staff@example.org>\r\n"
                "RCPT TO:<mod@example.org>\r\nDATA\r\nhi\r\n.\r\n");
    ASSERT_EQ(driver.outcome.saved.size(), 1u);
    const test::SavedMessage& m = driver.outcome.saved[0];
    // The trace line is built from the fake driver's fixed peer name, addresses and clock, so it
    // is compared as an exact string.
    EXPECT_EQ(m.traceLine,
              "Recieved: from client.example [192.0.2.7] by example.org [10.0.0.1]; Tue, 05 Mar 96 "
              "14:07:09 EST");

    using Notice = MessageCopyPlan::Notice;
    struct Expected {
        std::string recipient, replyTo;
        Notice notice;
        std::string listName, poster;
    };
    // There is one copy per final recipient, and list addresses are replaced by their members in
    // order. A direct recipient gets the sender as replyTo and no notice. List members get the
    // list name plus "@example.org" as replyTo and a list notice naming the poster. The moderated
    // member's replyTo is the list address itself. The gateway-form member is copied unconverted.
    const std::vector<Expected> expected = {
        {"x@remote.example", "s@remote.example", Notice::kNone, "", ""},
        {"ann@example.org", "Staff@example.org", Notice::kList, "Staff", "s@remote.example"},
        {"bob{gw.example}@example.org", "Staff@example.org", Notice::kList, "Staff",
         "s@remote.example"},
        {"boss@example.org", "mod@example.org", Notice::kModeratedList, "mod@example.org",
         "s@remote.example"},
    };
    ASSERT_EQ(m.copies.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(m.copies[i].recipient, expected[i].recipient) << i;
        EXPECT_EQ(m.copies[i].replyTo, expected[i].replyTo) << i;
        EXPECT_EQ(m.copies[i].notice, expected[i].notice) << i;
        EXPECT_EQ(m.copies[i].listName, expected[i].listName) << i;
        EXPECT_EQ(m.copies[i].poster, expected[i].poster) << i;
    }
}

TEST(SmtpServerTest, ConvertGatewayRecipient) {
    FakeSmtpDirectory directory;
    struct Case {
        const char* address;
        const char* converted;
    };
    // Conversion turns name{host}@example.org into name@host, matching the domain in any case. It
    // leaves the address unchanged when the name is an account the directory knows (ann), when the
    // domain is another one, or when the braces are unbalanced, repeated, empty or not at the end
    // of the local part.
    const std::vector<Case> cases = {
        {"joe{far.example}@example.org", "joe@far.example"},
        {"joe{far.example}@EXAMPLE.ORG", "joe@far.example"},
        {"ann{far.example}@example.org", "ann{far.example}@example.org"},  // ann is an account
        {"joe{far.example}@other.example", "joe{far.example}@other.example"},
        {"joe@example.org", "joe@example.org"},
        {"joe{open@example.org", "joe{open@example.org"},
        {"joe}x{@example.org", "joe}x{@example.org"},
        // Only a name followed by one {host} that ends the local part converts.
        {"{LIST:staff}ann@example.org", "{LIST:staff}ann@example.org"},
        {"joe{a}{b}@example.org", "joe{a}{b}@example.org"},
        {"joe{far.example}x@example.org", "joe{far.example}x@example.org"},
        {"joe{}@example.org", "joe{}@example.org"},
        {"no-at-sign", "no-at-sign"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ConvertGatewayRecipient(c.address, "example.org", directory), c.converted)
            << c.address;
    }
}

TEST(SmtpServerTest, RecipientsAreBoundedAndCountedOnce) {
    const std::string kTooMany = "452 4.5.3 Too many recipients\r\n";
    auto rcpt = [](std::size_t i) {
        return "RCPT TO:<u" + std::to_string(i) + "@example.org>\r\n";
    };
    FakeSmtpDirectory directory;
    SmtpDriver driver(directory);
    // The same address again, in any case and in one line with others, is one recipient.
    driver.Feed(kHelo + kMail + kRcpt + kRcpt + "RCPT TO:<ANN@Example.org, u0@example.org>\r\n");
    EXPECT_TRUE(driver.outcome.replies.ends_with(kRcptOk + kRcptOk +
                                                 "250-<ANN@Example.org>, Recipient ok\r\n"
                                                 "250 <u0@example.org>, Recipient ok\r\n"));
    std::string rcpts;
    // The loop adds u1 up to u(kMaxRecipients-2), which is kMaxRecipients-2 new addresses, so the
    // count is now exactly at the limit.
    for (std::size_t i = 1; i + 1 < SmtpServer::kMaxRecipients; ++i) rcpts += rcpt(i);
    driver.Feed(rcpts);
    ASSERT_EQ(driver.server.GetRecipients().size(), SmtpServer::kMaxRecipients);
    // At the limit: a new address is refused, one named before is still taken; a line that
    // would pass the limit is refused whole.
    driver.Feed(rcpt(1000) + rcpt(5) + "RCPT TO:<u6@example.org, u1001@example.org>\r\n");
    EXPECT_TRUE(driver.outcome.replies.ends_with(
        kTooMany + "250 <u5@example.org>, Recipient ok\r\n" + kTooMany));
    driver.Feed("DATA\r\nx\r\n.\r\n");
    ASSERT_EQ(driver.outcome.saved.size(), 1u);
    EXPECT_EQ(driver.outcome.saved[0].copies.size(), SmtpServer::kMaxRecipients);
    EXPECT_EQ(driver.outcome.saved[0].copies[0].recipient, "ann@example.org");
    // A new transaction counts afresh.
    driver.Feed(kMail + rcpt(1000));
    EXPECT_TRUE(driver.outcome.replies.ends_with("250 <u1000@example.org>, Recipient ok\r\n"));
}

}  // namespace
}  // namespace korvane
