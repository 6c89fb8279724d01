// The SMTP server session over real loopback connections: the dialogue and its transcript, the
// data file and the copies in the mail spool, durable before the 250, the group commit of
// several transactions, failures that leave nothing behind, held input, the time-out, and a
// session destroyed while its message is being saved.
#include "net/SmtpWnd.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "NetFixture.h"
#include "config/Setup.h"
#include "net/SessionRegistry.h"
#include "net/SmtpTableLookups.h"
#include "net/SpoolCommitter.h"
#include "platform/FlushWorker.h"
#include "protocol/ProtocolFakes.h"
#include "tables/TablesHome.h"
#include "tables/UserListObj.h"

namespace korvane::test {
namespace {

namespace fs = std::filesystem;

class SmtpWndTest : public NetTest {
  protected:
    void SetUp() override {
        NetTest::SetUp();
        fs::create_directories(home.At("mlspool"));
        fs::create_directories(home.At("smtpin"));
        setup->SetDomainIp("192.0.2.10");
    }
    void TearDown() override {
        registry.DestroyAll();
        spool.reset();
        NetTest::TearDown();
    }

    // A client connected to a new SMTP session that has greeted it.
    SmtpWnd& Open(TestClient& client) {
        auto owned = std::make_unique<SmtpWnd>(*context, registry.NextNumber(), directory, *spool);
        auto& session = static_cast<SmtpWnd&>(*registry.Adopt(std::move(owned)));
        EXPECT_TRUE(client.ConnectTo(port));
        platform::StreamSocket accepted;
        EXPECT_TRUE(AcceptInto(accepted));
        EXPECT_EQ(session.ConnectWithThis(accepted), 1);
        session.SendGreeting();
        EXPECT_TRUE(client.WaitFor("\r\n"));
        return session;
    }

    // The message files in the spool (final names only), and everything else there.
    std::vector<std::string> Spooled() {
        std::vector<std::string> names;
        for (const std::string& n : home.Files("mlspool"))
            if (n.ends_with(".MSG")) names.push_back(n);
        return names;
    }
    std::vector<std::string> Staged() {
        std::vector<std::string> names;
        for (const std::string& n : home.Files("mlspool"))
            if (!n.ends_with(".MSG")) names.push_back(n);
        return names;
    }

    FakeSmtpDirectory directory;
    platform::FlushWorker worker;
    std::unique_ptr<SpoolCommitter> spool = std::make_unique<SpoolCommitter>(worker);
};

const std::string kGreeting =
    "220 example.org ESMTP service ready using Korvane Server v2.0 Beta-32 rK!\r\n";

TEST_F(SmtpWndTest, PipelinedEnvelopeIsAnsweredInOrderAndStoredAsWritten) {
    TestClient client;
    SmtpWnd& session = Open(client);
    const int number = session.GetTimerId();
    EXPECT_EQ(client.received, kGreeting);

    // A whole transaction in one write; the body holds a transparency dot, a NUL, 8-bit bytes,
    // a body line that looks like a header, and a bare "." inside a line.
    using namespace std::string_literals;
    const std::string body = "Line one\r\n.leading dot\r\nnul \0 here \xe9\xfc\r\n"s +
                             "To: not a header\r\na . in the middle\r\n";
    const std::string stuffed = "Line one\r\n..leading dot\r\nnul \0 here \xe9\xfc\r\n"s +
                                "To: not a header\r\na . in the middle\r\n";
    const std::string header = "From: mary@example.net\r\nTo: someone@else\r\nSubject: hi\r\n\r\n";
    client.SendAll(
        "HELO client.example\r\nMAIL FROM:<mary@example.net> SIZE=100\r\n"
        "RCPT TO:<ann@example.org, bob@example.org>\r\nDATA\r\n" +
        header + stuffed + ".\r\nQUIT\r\n");
    ASSERT_TRUE(PumpUntil([&] { return client.closed; }));
    EXPECT_EQ(client.received, kGreeting +
                                   "250 example.org Hello client.example, pleased to meet you\r\n"
                                   "250 <mary@example.net>, Sender accepted\r\n"
                                   "250-<ann@example.org>, Recipient ok\r\n"
                                   "250 <bob@example.org>, Recipient ok\r\n"
                                   "354 Enter mail, end with <CRLF>.<CRLF>\r\n"
                                   "250 Ok, message saved\r\n"
                                   "221 See ya in cyberspace\r\n");

    // One copy per recipient, each with its own envelope lines; the body byte for byte.
    ASSERT_EQ(Spooled(), (std::vector<std::string>{"KV0000.MSG", "KV0001.MSG"}));
    EXPECT_EQ(Staged(), std::vector<std::string>{});
    EXPECT_EQ(home.Files("smtpin"), std::vector<std::string>{});  // the data file is gone
    const std::string trace =
        "Recieved: from client.example [127.0.0.1] by example.org [192.0.2.10]; "
        "Tue, 05 Mar 96 14:07:09 EST\r\n";
    EXPECT_EQ(home.Read("mlspool/KV0000.MSG"),
              trace +
                  "From: mary@example.net\r\nTo: ann@example.org\r\n"
                  "Reply-To: mary@example.net\r\nSubject: hi\r\n\r\n" +
                  body);
    EXPECT_EQ(home.Read("mlspool/KV0001.MSG"),
              trace +
                  "From: mary@example.net\r\nTo: bob@example.org\r\n"
                  "Reply-To: mary@example.net\r\nSubject: hi\r\n\r\n" +
                  body);

    // The transcript reaches the log when the session ends.
    EXPECT_NE(shown.find("] HELO client.example\r\n"), std::string::npos);
    EXPECT_NE(shown.find("] 250 Ok, message saved\r\n"), std::string::npos);
    EXPECT_NE(shown.find("] Smtp session successful, " +
                         std::to_string(header.size() + body.size()) + " bytes transferred!\r\n"),
              std::string::npos);
    EXPECT_EQ(views.shown[number].title, "Smtp Connection - client.example");
    EXPECT_EQ(views.shown[number].sender, "mary@example.net");
}

TEST_F(SmtpWndTest, AMessageLargerThanMemoryHoldsGoesThroughADataFileWhole) {
    TestClient client;
    Open(client);
    // Lines numbered so a lost or doubled piece shows; some exactly at the size limit.
    std::string body;
    for (int i = 0; body.size() < SmtpWnd::kInMemoryLimit + 300000; ++i)
        body += "line " + std::to_string(i) + " " + std::string(i % 97, 'x') + "\r\n";
    client.SendAll("HELO c\r\nMAIL FROM:<m@x>\r\nRCPT TO:<ann@example.org>\r\nDATA\r\n");
    ASSERT_TRUE(client.WaitFor("354"));
    client.SendAll("Subject: big\r\n\r\n" + body);
    // Past the limit the data is in the inbound queue.
    ASSERT_TRUE(PumpUntil([&] { return !home.Files("smtpin").empty(); }, 10000));
    client.SendAll(".\r\n");
    ASSERT_TRUE(
        PumpUntil([&] { return client.received.find("250 Ok") != std::string::npos; }, 10000));
    ASSERT_EQ(Spooled(), std::vector<std::string>{"KV0000.MSG"});
    const std::string copy = home.Read("mlspool/KV0000.MSG");
    ASSERT_GE(copy.size(), body.size());
    EXPECT_EQ(copy.substr(copy.size() - body.size()), body);
    EXPECT_EQ(home.Files("smtpin"), std::vector<std::string>{});
}

TEST_F(SmtpWndTest, TheReplyComesOnlyOnceEveryCopyIsUnderItsFinalName) {
    TestClient client;
    Open(client);
    client.SendAll("HELO c\r\nMAIL FROM:<m@x>\r\nRCPT TO:<ann@example.org>\r\nDATA\r\n");
    ASSERT_TRUE(client.WaitFor("354"));
    std::vector<std::string> atReply;
    client.SendAll("Subject: a\r\n\r\nbody\r\n.\r\n");
    ASSERT_TRUE(PumpUntil([&] {
        if (client.received.find("250 Ok") == std::string::npos) return false;
        atReply = Spooled();
        return true;
    }));
    EXPECT_EQ(atReply, std::vector<std::string>{"KV0000.MSG"});
}

TEST_F(SmtpWndTest, TransactionsEndingTogetherShareOneCommit) {
    TestClient a, b, c;
    Open(a);
    Open(b);
    Open(c);
    for (TestClient* client : {&a, &b, &c}) {
        client->SendAll("HELO c\r\nMAIL FROM:<m@x>\r\nRCPT TO:<ann@example.org>\r\nDATA\r\n");
    }
    for (TestClient* client : {&a, &b, &c}) ASSERT_TRUE(client->WaitFor("354"));
    long before = spool->Commits();
    // The three ends arrive before the loop turns to the commit.
    a.SendAll("x\r\n.\r\n");
    b.SendAll("y\r\n.\r\n");
    c.SendAll("z\r\n.\r\n");
    ASSERT_TRUE(PumpUntil([&] {
        return a.received.find("250 Ok") != std::string::npos &&
               b.received.find("250 Ok") != std::string::npos &&
               c.received.find("250 Ok") != std::string::npos;
    }));
    EXPECT_LT(spool->Commits() - before, 3);
    EXPECT_EQ(Spooled().size(), 3u);
}

TEST_F(SmtpWndTest, AMessageThatCannotBeWrittenLeavesNothingAndAsksForARetry) {
    TestClient client;
    Open(client);
    client.SendAll("HELO c\r\nMAIL FROM:<m@x>\r\nRCPT TO:<ann@example.org>\r\nDATA\r\n");
    ASSERT_TRUE(client.WaitFor("354"));
    // The spool is not there any more: no copy can be made.
    fs::remove_all(home.At("mlspool"));
    home.Write("mlspool", "a file where the spool should be");
    client.SendAll("body\r\n.\r\nNOOP\r\n");
    ASSERT_TRUE(client.WaitFor("250 Why"));
    EXPECT_NE(client.received.find("451 Sorry, try later.  Can't save your message. :(\r\n"),
              std::string::npos);
    EXPECT_EQ(client.received.find("250 Ok"), std::string::npos);
    EXPECT_EQ(home.Files("smtpin"), std::vector<std::string>{});
    EXPECT_EQ(Spooled(), std::vector<std::string>{});

    // The data file cannot be made either: the client is told to try later, and stays.
    fs::remove_all(home.At("smtpin"));
    home.Write("smtpin", "a file where the inbound queue should be");
    client.received.clear();
    client.SendAll("MAIL FROM:<m@x>\r\nRCPT TO:<ann@example.org>\r\nDATA\r\nNOOP\r\n");
    ASSERT_TRUE(client.WaitFor("250 Why"));
    EXPECT_NE(
        client.received.find("451 Sorry, try later.  Can't create temporary mail file. :(\r\n"),
        std::string::npos);
}

TEST_F(SmtpWndTest, CommitKeepsATransactionWholeOrNotAtAll) {
    // Two copies; the second one's name is taken behind the committer's back, so its rename
    // fails: the first copy must go again, and the file that was there stays.
    auto stage = [&](const std::string& text) {
        SpoolCommitter::Copy copy;
        copy.staged = SpoolCommitter::StagedName(home.At("mlspool/"));
        home.Write("mlspool/" + fs::path(copy.staged).filename().string(), text);
        copy.name = ReservedName(home.At("mlspool/"), "KV", ".MSG");
        return copy;
    };
    std::vector<SpoolCommitter::Copy> copies;
    copies.push_back(stage("one"));
    copies.push_back(stage("two"));
    std::string taken = copies[1].name.Path();
    home.Write("smtpin/KV0000.TMP", "data");
    int answers = 0;
    bool saved = true;
    spool->Submit(std::move(copies), home.At("smtpin/KV0000.TMP"), [&](bool ok) {
        ++answers;
        saved = ok;
    });
    home.Write("mlspool/" + fs::path(taken).filename().string(), "someone else's");
    ASSERT_TRUE(PumpUntil([&] { return answers == 1; }));
    EXPECT_FALSE(saved);
    EXPECT_EQ(home.Files("mlspool"), std::vector<std::string>{fs::path(taken).filename().string()});
    EXPECT_EQ(home.Read("mlspool/" + fs::path(taken).filename().string()), "someone else's");
    EXPECT_FALSE(home.Exists("smtpin/KV0000.TMP"));
}

TEST_F(SmtpWndTest, ACommitterDestroyedBeforeItsCommitAnswersNobodyAndLeavesNothing) {
    SpoolCommitter::Copy copy;
    copy.staged = SpoolCommitter::StagedName(home.At("mlspool/"));
    home.Write("mlspool/" + fs::path(copy.staged).filename().string(), "staged");
    copy.name = ReservedName(home.At("mlspool/"), "KV", ".MSG");
    std::vector<SpoolCommitter::Copy> copies;
    copies.push_back(std::move(copy));
    home.Write("smtpin/KV0000.TMP", "data");
    int answers = 0;
    spool->Submit(std::move(copies), home.At("smtpin/KV0000.TMP"), [&](bool) { ++answers; });
    spool.reset();
    PumpFor(50);
    EXPECT_EQ(answers, 0);
    EXPECT_EQ(home.Files("mlspool"), std::vector<std::string>{});
    EXPECT_EQ(home.Files("smtpin"), std::vector<std::string>{});
}

TEST_F(SmtpWndTest, ADisconnectOrTimeOutMidDataLeavesNoFiles) {
    // Past the size kept in memory, so the data is in a data file when the client goes.
    TestClient quitter;
    Open(quitter);
    std::string lines;
    while (lines.size() <= SmtpWnd::kInMemoryLimit) lines += std::string(70, 'd') + "\r\n";
    quitter.SendAll("HELO c\r\nMAIL FROM:<m@x>\r\nRCPT TO:<ann@example.org>\r\nDATA\r\n" + lines +
                    "half a me");
    ASSERT_TRUE(quitter.WaitFor("354"));
    ASSERT_TRUE(PumpUntil([&] { return home.Files("smtpin").size() == 1; }, 10000));
    quitter.CloseSocket();
    ASSERT_TRUE(PumpUntil([&] { return registry.ConnectionCount() == 0; }));
    EXPECT_NE(shown.find("Smtp session abnormally terminated"), std::string::npos);

    TestClient sleeper;
    SmtpWnd& session = Open(sleeper);
    sleeper.SendAll("HELO c\r\nMAIL FROM:<m@x>\r\nRCPT TO:<ann@example.org>\r\nDATA\r\nhalf");
    ASSERT_TRUE(sleeper.WaitFor("354"));
    for (int i = 0; i < TcpWnd::kTimeoutTicks - 1; ++i) session.EvTimer(session.GetTimerId());
    EXPECT_FALSE(session.IsClosing());
    session.EvTimer(session.GetTimerId());
    EXPECT_TRUE(session.IsClosing());
    ASSERT_TRUE(PumpUntil([&] { return sleeper.closed; }));
    EXPECT_NE(shown.find("] Connection timed out!\r\n"), std::string::npos);

    EXPECT_EQ(home.Files("smtpin"), std::vector<std::string>{});
    EXPECT_EQ(home.Files("mlspool"), std::vector<std::string>{});
}

// While fewer than a fifth of the places are free, a session that has not got going keeps its
// place only briefly: 30 s to its first command, 10 s per command without a transaction; one
// with a transaction open keeps the usual five minutes. A session idle when the places fill up
// goes at its next tick.
TEST_F(SmtpWndTest, SessionsThatHaveNotGotGoingGiveUpTheirPlaceWhilePlacesAreScarce) {
    registry.Admission().SetLimits({10, 5, 20});
    struct Case {
        std::string sent;
        const char* awaited;
        int lastsTicks;
    } cases[] = {
        {"", "220 ", 30},
        {"HELO c\r\n", "pleased to meet you", 10},
        {"HELO c\r\nMAIL FROM:<m@x>\r\n", "Sender accepted", 300},
        {"HELO c\r\nMAIL FROM:<m@x>\r\nRSET\r\n", "Well, OK.", 10},
    };
    std::vector<std::unique_ptr<TestClient>> clients;
    std::vector<SmtpWnd*> sessions;
    for (const Case& c : cases) {
        clients.push_back(std::make_unique<TestClient>());
        sessions.push_back(&Open(*clients.back()));
        clients.back()->SendAll(c.sent);
        ASSERT_TRUE(clients.back()->WaitFor(c.awaited));
    }
    // Four places of ten: the usual time. The places then fill up to one free.
    for (int tick = 1; tick <= 5; ++tick)
        for (SmtpWnd* s : sessions) s->EvTimer(s->GetTimerId());
    for (SmtpWnd* s : sessions) EXPECT_EQ(s->GetInactivityTicks(), 295);
    while (registry.Admission().Held(SessionAdmission::Pool::kInbound) < 9) NewSession();
    EXPECT_EQ(sessions[0]->GetInactivityTicks(), 25);
    EXPECT_EQ(sessions[2]->GetInactivityTicks(), 295);
    // Each session gets progress once more, then ticks until it ends.
    clients[1]->SendAll("NOOP\r\n");
    ASSERT_TRUE(clients[1]->WaitFor("NOOP instruction"));
    clients[2]->SendAll("RCPT TO:<ann@example.org>\r\n");
    ASSERT_TRUE(clients[2]->WaitFor("Recipient ok"));
    clients[3]->SendAll("VRFY ann\r\n");
    ASSERT_TRUE(PumpUntil([&] { return sessions[3]->GetInactivityTicks() == 10; }));
    const int ticked[] = {5, 0, 0, 0};
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        // The places stay as scarce while each one is ticked to its end.
        while (registry.Admission().Held(SessionAdmission::Pool::kInbound) < 10) NewSession();
        SmtpWnd& s = *sessions[i];
        int ticks = ticked[i];
        while (!s.IsClosing() && ticks < 400) {
            s.EvTimer(s.GetTimerId());
            ++ticks;
        }
        EXPECT_EQ(ticks, cases[i].lastsTicks) << i;
    }
    ASSERT_TRUE(PumpUntil([&] { return clients[3]->closed; }));
    EXPECT_NE(shown.find("No progress for 30 seconds while fewer than a fifth of the session "
                         "places are free.\r\n"),
              std::string::npos);
    EXPECT_NE(shown.find("No progress for 10 seconds"), std::string::npos);
}

// More than ten commands in a row that change nothing are no progress: a client that sends
// NOOP now and then is ended at its time-out all the same.
TEST_F(SmtpWndTest, ARunOfNoopsIsNoProgressAfterTheTenth) {
    TestClient client;
    SmtpWnd& session = Open(client);
    const int number = session.GetTimerId();
    client.SendAll("HELO c\r\nMAIL FROM:<m@x>\r\n");
    ASSERT_TRUE(client.WaitFor("Sender accepted"));
    const char* lines[] = {
        "NOOP", "RSET", "HELP", "VRFY ann",      "EXPN x",          "NOOP", "NOOP", "NOOP", "NOOP",
        "NOOP", "NOOP", "NOOP", "RCPT TO:<a@b>", "MAIL FROM:<m@x>", "NOOP"};
    int replies = 2;
    for (std::size_t i = 0; i < std::size(lines); ++i) {
        for (int t = 0; t < 20; ++t) session.EvTimer(number);
        const int before = session.GetInactivityTicks();
        client.SendAll(std::string(lines[i]) + "\r\n");
        ++replies;
        ASSERT_TRUE(PumpUntil([&] {
            std::size_t n = 0;
            for (std::size_t at = client.received.find("\r\n"); at != std::string::npos;
                 at = client.received.find("\r\n", at + 2))
                ++n;
            return n >= static_cast<std::size_t>(replies + 1);  // the greeting too
        }));
        // The eleventh and twelfth of the run are no progress, nor is a RCPT refused out of
        // sequence after them; the MAIL after that is.
        const bool progress = i < 10 || i >= 13;
        EXPECT_EQ(session.GetInactivityTicks(), progress ? 300 : before) << lines[i] << " " << i;
    }
}

// The operator closes sessions through their windows: one in the middle of a message leaves
// nothing of it; one whose message is being saved answers the message first, then ends.
TEST_F(SmtpWndTest, AnOperatorCloseLeavesNoHalfMessage) {
    TestClient client;
    SmtpWnd& session = Open(client);
    client.SendAll("HELO c\r\nMAIL FROM:<m@x>\r\nRCPT TO:<ann@example.org>\r\nDATA\r\nhalf a me");
    ASSERT_TRUE(client.WaitFor("354"));
    (void)PumpUntil([] { return false; }, 100);  // the half message is read (kept in memory)
    console.answers = {true};
    views.shown[session.GetTimerId()].close();
    ASSERT_TRUE(PumpUntil([&] { return client.closed; }));
    EXPECT_EQ(console.boxes.back().text, text::kSmtpCloseQuestion);
    EXPECT_NE(shown.find("] Session closed by the operator.\r\n"), std::string::npos);
    EXPECT_NE(shown.find("Smtp session abnormally terminated"), std::string::npos);
    ASSERT_TRUE(PumpUntil([&] { return registry.ConnectionCount() == 0; }));
    EXPECT_EQ(home.Files("smtpin"), std::vector<std::string>{});
    EXPECT_EQ(home.Files("mlspool"), std::vector<std::string>{});

    TestClient saver;
    SmtpWnd& saving = Open(saver);
    saver.SendAll("HELO c\r\nMAIL FROM:<m@x>\r\nRCPT TO:<ann@example.org>\r\nDATA\r\n");
    ASSERT_TRUE(saver.WaitFor("354"));
    saver.SendAll("body\r\n.\r\nNOOP\r\n");
    ASSERT_TRUE(PumpUntil([&] { return saving.IsSaving(); }));
    console.answers = {true};
    saving.OperatorClose();
    EXPECT_FALSE(saving.IsClosing());
    ASSERT_TRUE(PumpUntil([&] { return saver.closed; }));
    EXPECT_NE(saver.received.find("250 Ok, message saved\r\n"), std::string::npos)
        << saver.received;
    EXPECT_EQ(Spooled().size(), 1u);
    EXPECT_EQ(Staged(), std::vector<std::string>{});
    EXPECT_EQ(home.Files("smtpin"), std::vector<std::string>{});
}

TEST_F(SmtpWndTest, InputWhileSavingIsHeldAndAnsweredAfterwards) {
    // Far more than the receive buffer arrives right behind the end of the data: the session
    // stops reading while the message is saved, then answers every line in order.
    TestClient client;
    Open(client);
    client.SendAll("HELO c\r\nMAIL FROM:<m@x>\r\nRCPT TO:<ann@example.org>\r\nDATA\r\n");
    ASSERT_TRUE(client.WaitFor("354"));
    std::string noops;
    for (int i = 0; i < 5000; ++i) noops += "NOOP\r\n";
    client.SendAll("body\r\n.\r\n" + noops + "QUIT\r\n");
    ASSERT_TRUE(PumpUntil([&] { return client.closed; }, 10000));
    std::size_t saved = client.received.find("250 Ok, message saved\r\n");
    ASSERT_NE(saved, std::string::npos);
    std::size_t count = 0;
    for (std::size_t p = client.received.find("250 Why"); p != std::string::npos;
         p = client.received.find("250 Why", p + 1)) {
        EXPECT_GT(p, saved);
        ++count;
    }
    EXPECT_EQ(count, 5000u);
    EXPECT_TRUE(client.received.ends_with("221 See ya in cyberspace\r\n"));
}

TEST_F(SmtpWndTest, ASessionDestroyedWhileSavingGetsNoAnswer) {
    TestClient client;
    SmtpWnd& session = Open(client);
    client.SendAll("HELO c\r\nMAIL FROM:<m@x>\r\nRCPT TO:<ann@example.org>\r\nDATA\r\n");
    ASSERT_TRUE(client.WaitFor("354"));
    client.SendAll("body\r\n.\r\n");
    // One pass of the loop at a time: the commit's answer is a posted event, so it comes in a
    // later pass than the one in which the session hands its message in, and the session is
    // seen saving however fast the worker is.
    QElapsedTimer clock;
    clock.start();
    while (!session.IsSaving() && clock.elapsed() < 10000) QCoreApplication::processEvents();
    ASSERT_TRUE(session.IsSaving());
    registry.DestroyAll();
    // Whatever the commit's outcome, it reaches no session; nothing is left half made.
    ASSERT_TRUE(PumpUntil([&] { return spool->Pending() == 0; }));
    PumpFor(50);
    EXPECT_EQ(Staged(), std::vector<std::string>{});
    EXPECT_EQ(home.Files("smtpin"), std::vector<std::string>{});
    EXPECT_EQ(client.received.find("250 Ok"), std::string::npos);
}

TEST_F(SmtpWndTest, AnOverlongCommandLineIsRefusedAndTheSessionGoesOn) {
    TestClient client;
    Open(client);
    client.SendAll("HELO " + std::string(20000, 'x') + "\r\nNOOP\r\n");
    ASSERT_TRUE(client.WaitFor("250 Why"));
    EXPECT_EQ(client.received,
              kGreeting + "500 Line too long.\r\n" + "250 Why is there an NOOP instruction?\r\n");
}

// ---- the look-ups over the real tables -----------------------------------------------------

class SmtpTableLookupsTest : public ConfiguredHome {};

TEST_F(SmtpTableLookupsTest, AccountsListsAndDomainsComeFromTheTables) {
    home.Write("userlist.dat", Record("ann", "Ann Smith", "users/ann/", "", "ann", "pw") + "\r\n" +
                                   Record("bob", "Bob Jones", "users/bob/", "", "bob", "pw") +
                                   "\r\n");
    UserListObj users(Server());
    ASSERT_EQ(users.ImportUsers(), 2);
    home.Write("Staff.GRP",
               "# members\r\n; ReadOnly = N\r\nann\r\n\r\nguest@elsewhere\r\nbob x\r\n");
    home.Write("domains.dat", "# map\r\nold.example = example.org\r\n");
    setup->SetDomainMapFileName("domains.dat");
    SmtpTableLookups lookups(Server(), users);

    auto ann = lookups.GetUserByAddress("ANN@example.org", "example.org");
    ASSERT_TRUE(ann);
    EXPECT_EQ(ann->realName, "Ann Smith");
    EXPECT_EQ(ann->mailbox, "ann");
    EXPECT_FALSE(lookups.GetUserByAddress("ann@elsewhere", "example.org"));
    ASSERT_TRUE(lookups.GetUserByName("Bob"));
    EXPECT_EQ(lookups.GetUserByName("Bob")->mailbox, "bob");

    // Group files are found whatever their case on disk, only in this domain and only as
    // plain names in the program directory.
    EXPECT_TRUE(lookups.IsValidGroup("staff@EXAMPLE.org"));
    EXPECT_FALSE(lookups.IsValidGroup("staff@elsewhere"));
    EXPECT_FALSE(lookups.IsValidGroup("nobody@example.org"));
    EXPECT_FALSE(lookups.IsValidGroup("../Staff@example.org"));
    EXPECT_FALSE(lookups.ReadGroupFile("missing"));

    struct Case {
        const char* in;
        const char* out;
    } domains[] = {
        {"joe@Old.Example", "joe@example.org"},
        {"joe@x.old.example", "joe@x.old.example"},
        {"joe@elsewhere", "joe@elsewhere"},
    };
    for (const Case& c : domains) EXPECT_EQ(lookups.TranslateDomain(c.in), c.out) << c.in;

    // EXPN through a real server over these tables.
    SmtpServer server(lookups, ServerIdentity{"example.org", "192.0.2.10", "id", "127.0.0.1"});
    server.Feed("EXPN <staff@old.example>\r\n");
    std::string replies;
    for (const SmtpAction& a : server.TakeActions())
        if (a.kind == SmtpAction::Kind::kReply) replies += a.text;
    EXPECT_EQ(replies,
              "250-Ann Smith <ann@example.org>\r\n"
              "250-N/A <guest@elsewhere>\r\n"
              "250 Bob Jones <bob@example.org>\r\n");
}

}  // namespace
}  // namespace korvane::test
