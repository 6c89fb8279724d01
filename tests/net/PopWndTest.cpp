// PopWnd over real loopback connections: the dialogue with the files of a mail directory, the
// mailbox lock and its removal however a session ends, the time-out, the busy greeting, the
// console's view, and a client that sends without reading.
#include "net/PopWnd.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "NetFixture.h"
#include "platform/FlushWorker.h"
#include "platform/SpareFiles.h"
#include "tables/UserListObj.h"

namespace korvane::test {
namespace {

// One userlist.dat record: mailbox, real name, mail directory, file directory, POP name,
// POP password, flags.
std::string Record(const std::string& mailbox, const std::string& real, const std::string& pop,
                   const std::string& password) {
    auto field = [](std::string s, std::size_t width) {
        s.resize(width, ' ');
        return s;
    };
    std::string dir = "users/" + mailbox + "/";
    return field(mailbox, 30) + field(real, 30) + field(dir, 90) + field(dir + "files/", 90) +
           field(pop, 20) + field(password, 20) + "YNYN" + std::string(16, ' ') + "\r\n";
}

class PopWndTest : public NetTest {
  protected:
    void SetUp() override {
        NetTest::SetUp();
        home.Write("userlist.dat", Record("ann", "Ann Example", "ann", "secret") +
                                       Record("bob", "Bob Example", "bob", "pw"));
        users = std::make_unique<UserListObj>(Server());
        ASSERT_EQ(users->ImportUsers(), 2);
    }
    void TearDown() override {
        registry.DestroyAll();
        users.reset();
        NetTest::TearDown();
    }

    // A client connected to a new POP3 session that greeted it.
    PopWnd& Connect(TestClient& client) {
        auto made = std::make_unique<PopWnd>(*context, registry.NextNumber(), *users);
        PopWnd& session = static_cast<PopWnd&>(*registry.Adopt(std::move(made)));
        EXPECT_TRUE(client.ConnectTo(port));
        platform::StreamSocket accepted;
        EXPECT_TRUE(AcceptInto(accepted));
        EXPECT_EQ(session.ConnectWithThis(accepted), 1);
        session.SendGreeting();
        EXPECT_TRUE(client.WaitFor("\r\n"));
        return session;
    }

    // Sends the lines and returns what came back up to and including `until`.
    std::string Ask(TestClient& client, const std::string& lines, const std::string& until) {
        std::size_t from = client.received.size();
        client.SendAll(lines);
        EXPECT_TRUE(PumpUntil([&] {
            return client.received.find(until, from) != std::string::npos;
        })) << client.received.substr(from);
        return client.received.substr(from);
    }

    std::string Lock(const std::string& mailbox) { return "users/" + mailbox + "/poplock.lck"; }

    std::unique_ptr<UserListObj> users;
};

TEST_F(PopWndTest, ReadsAndDeletesTheFilesOfTheMailbox) {
    home.Write("users/ann/KV0000.MSG", "Subject: one\r\n\r\n.lead\r\n.\r\nend\r\n");
    home.Write("users/ann/KV0001.MSG", "Subject: two\r\n\r\nbody 1\r\nbody 2\r\n");
    TestClient client;
    PopWnd& session = Connect(client);
    const int number = session.GetTimerId();
    EXPECT_EQ(client.received.rfind("+OK example.org Pop service ready using ", 0), 0u);

    EXPECT_EQ(Ask(client, "USER ann\r\nPASS secret\r\n", "octets).\r\n"),
              "+OK ann... Recipient ok\r\n+OK ann's mailbox has 2 total messages (63 octets).\r\n");
    EXPECT_TRUE(home.Exists(Lock("ann")));
    EXPECT_NE(home.Read(Lock("ann")).find("Message2-MsgFile=" + users->GetUserMailDir(0)),
              std::string::npos);
    EXPECT_EQ(views.shown[number].title, "Pop Session - ann");

    // A message goes out dot-stuffed and whole; TOP stops after the lines asked for.
    EXPECT_EQ(Ask(client, "RETR 1\r\n", "\r\n.\r\n"),
              "+OK 31 octets\r\nSubject: one\r\n\r\n..lead\r\n..\r\nend\r\n.\r\n");
    EXPECT_EQ(Ask(client, "TOP 2 1\r\n", "\r\n.\r\n"),
              "+OK\r\nSubject: two\r\n\r\nbody 1\r\n.\r\n");
    EXPECT_EQ(Ask(client, "DELE 1\r\nQUIT\r\n", "signing off"),
              "+OK message 1 deleted\r\n+OK ann example.org Pop Server signing off (1 messages "
              "left)\r\n");
    ASSERT_TRUE(PumpUntil([&] { return client.closed; }));
    EXPECT_EQ(home.Files("users/ann"), std::vector<std::string>{"KV0001.MSG"});

    // The transcript went to the log, with the password hidden.
    EXPECT_NE(shown.find("] PASS ******\r\n"), std::string::npos);
    EXPECT_EQ(shown.find("secret"), std::string::npos);
    EXPECT_NE(shown.find("] Transfer Complete.\r\n"), std::string::npos);
    EXPECT_NE(shown.find("] Pop session complete, "), std::string::npos);
    ASSERT_TRUE(PumpUntil([&] { return registry.ConnectionCount() == 0; }));
    EXPECT_TRUE(views.shown[number].closed);
}

TEST_F(PopWndTest, DeletedMessagesLeaveTheMailboxAtQuitAndTheWorkerKeepsThemAsSpares) {
    platform::FlushWorker worker;
    context->flushWorker = &worker;
    home.Write("users/ann/KV0000.MSG", "Subject: one\r\n\r\none\r\n");
    home.Write("users/ann/KV0001.MSG", "Subject: two\r\n\r\ntwo\r\n");
    home.Write("users/ann/KV0002.MSG", "Subject: three\r\n\r\nthree\r\n");
    TestClient client;
    Connect(client);
    Ask(client, "USER ann\r\nPASS secret\r\n", "octets).\r\n");
    EXPECT_EQ(Ask(client, "DELE 1\r\nDELE 3\r\nQUIT\r\n", "signing off"),
              "+OK message 1 deleted\r\n+OK message 3 deleted\r\n"
              "+OK ann example.org Pop Server signing off (1 messages left)\r\n");
    // Gone from the mailbox right after the reply, before the loop runs on; the worker keeps them
    // as spare files afterwards.
    EXPECT_EQ(home.Files("users/ann"), std::vector<std::string>{"KV0001.MSG"});
    ASSERT_TRUE(PumpUntil([&] { return worker.FreeingDone(); }));
    EXPECT_EQ(home.Files("users/ann/.kvtrash").size(), 2u);
    EXPECT_EQ(worker.Spares().Count(), 2u);
    context->flushWorker = nullptr;
}

TEST_F(PopWndTest, TheSignOffWaitsUntilTheRemovalIsOnTheDisk) {
    platform::FlushWorker worker;
    context->flushWorker = &worker;
    home.Write("users/ann/KV0000.MSG", "Subject: one\r\n\r\none\r\n");
    // The worker stops as a kill would stop it: nothing handed to it from now on runs.
    worker.HaltAt(platform::CommitHalt::kBeforeCommit);
    platform::FlushWorker::Client other(worker);
    home.Write("box/.x.tmp", "x");
    other.Submit({{home.At("box/.x.tmp"), home.At("box/X.MSG"), ""}}, nullptr);
    TestClient client;
    PopWnd& session = Connect(client);
    const int number = session.GetTimerId();
    Ask(client, "USER ann\r\nPASS secret\r\n", "octets).\r\n");
    EXPECT_EQ(Ask(client, "DELE 1\r\nQUIT\r\n", "deleted\r\n"), "+OK message 1 deleted\r\n");
    // No sign-off while the removal has not been made durable, and the mailbox stays locked.
    PumpFor(200);
    EXPECT_EQ(client.received.find("signing off"), std::string::npos);
    EXPECT_TRUE(home.Exists("users/ann/KV0000.MSG"));
    EXPECT_TRUE(home.Exists(Lock("ann")));
    // A session ended meanwhile gets nothing from the worker and frees the mailbox.
    registry.Find(number)->DisConnect();
    ASSERT_TRUE(PumpUntil([&] { return registry.ConnectionCount() == 0; }));
    EXPECT_FALSE(home.Exists(Lock("ann")));
    context->flushWorker = nullptr;
}

TEST_F(PopWndTest, MessagesDeletedAtQuitGoEvenWhenTheSignOffCannotBeSent) {
    home.Write("users/ann/KV0000.MSG", "Subject: one\r\n\r\none\r\n");
    home.Write("users/ann/KV0001.MSG", "Subject: two\r\n\r\ntwo\r\n");
    TestClient client;
    Connect(client);
    Ask(client, "USER ann\r\nPASS secret\r\n", "octets).\r\n");
    // QUIT is in, and the connection is reset before any reply can go out.
    client.SendAll("DELE 2\r\nQUIT\r\n");
    client.SetLinger(true, 0);
    client.CloseSocket();
    ASSERT_TRUE(PumpUntil([&] { return registry.ConnectionCount() == 0; }));
    EXPECT_NE(shown.find("] Error writing to socket\r\n"), std::string::npos);
    EXPECT_EQ(home.Files("users/ann"), std::vector<std::string>{"KV0000.MSG"});
    EXPECT_FALSE(home.Exists(Lock("ann")));
}

TEST_F(PopWndTest, ASecondSessionFindsTheMailboxLockedUntilTheFirstEnds) {
    home.Write("users/ann/KV0000.MSG", "Subject: one\r\n\r\nx\r\n");
    TestClient first, second;
    PopWnd& holder = Connect(first);
    Ask(first, "USER ann\r\nPASS secret\r\n", "octets).\r\n");
    Connect(second);
    EXPECT_EQ(Ask(second, "USER ann\r\nPASS secret\r\n", "locked\r\n"),
              "+OK ann... Recipient ok\r\n-ERR maildrop already locked\r\n");
    ASSERT_TRUE(PumpUntil([&] { return second.closed; }));
    PumpFor(20);
    EXPECT_TRUE(home.Exists(Lock("ann")));  // still the first session's
    EXPECT_EQ(holder.GetIndexFile(), users->GetUserMailDir(0) + "poplock.lck");

    // The first goes away without QUIT: the lock goes with it, the messages stay.
    first.CloseSocket();
    ASSERT_TRUE(PumpUntil([&] { return !home.Exists(Lock("ann")); }));
    EXPECT_EQ(home.Files("users/ann"), std::vector<std::string>{"KV0000.MSG"});
    TestClient third;
    Connect(third);
    EXPECT_EQ(Ask(third, "USER ann\r\nPASS secret\r\n", "octets).\r\n"),
              "+OK ann... Recipient ok\r\n+OK ann's mailbox has 1 total messages (19 octets).\r\n");
}

TEST_F(PopWndTest, TimeOutEndsTheSessionAndFreesTheMailbox) {
    home.Write("users/ann/KV0000.MSG", "Subject: one\r\n\r\nx\r\n");
    TestClient client;
    PopWnd& session = Connect(client);
    Ask(client, "USER ann\r\nPASS secret\r\nDELE 1\r\n", "deleted\r\n");
    for (int tick = 0; tick < TcpWnd::kTimeoutTicks; ++tick) session.EvTimer(session.GetTimerId());
    EXPECT_TRUE(session.IsClosing());
    EXPECT_FALSE(session.IsCompleted());
    EXPECT_NE(shown.find("] Connection timed out!\r\n"), std::string::npos);
    EXPECT_NE(shown.find("] Pop session timed out, 0 bytes transferred!\r\n"), std::string::npos);
    EXPECT_FALSE(home.Exists(Lock("ann")));
    // An end before QUIT deletes nothing.
    EXPECT_EQ(home.Files("users/ann"), std::vector<std::string>{"KV0000.MSG"});
    ASSERT_TRUE(PumpUntil([&] { return client.closed; }));
}

TEST_F(PopWndTest, AnOperatorCloseDeletesNothingAndFreesTheMailbox) {
    home.Write("users/ann/KV0000.MSG", "Subject: one\r\n\r\nx\r\n");
    TestClient client;
    PopWnd& session = Connect(client);
    const int number = session.GetTimerId();
    Ask(client, "USER ann\r\nPASS secret\r\nDELE 1\r\n", "deleted\r\n");
    views.shown[number].close();  // answered no: the session goes on
    ASSERT_TRUE(PumpUntil([&] { return console.boxes.size() == 1u; }));
    EXPECT_EQ(Ask(client, "NOOP\r\n", "\r\n"), "+OK\r\n");

    console.answers = {true};
    views.shown[number].close();
    ASSERT_TRUE(PumpUntil([&] { return client.closed; }));
    EXPECT_EQ(console.boxes[1].text, text::kSmtpCloseQuestion);
    EXPECT_NE(shown.find("] Session closed by the operator.\r\n"), std::string::npos);
    EXPECT_NE(shown.find("] Pop session complete, "), std::string::npos);
    EXPECT_FALSE(home.Exists(Lock("ann")));
    EXPECT_EQ(home.Files("users/ann"), std::vector<std::string>{"KV0000.MSG"});
}

TEST_F(PopWndTest, TheTenthSessionIsToldTheServerIsBusy) {
    registry.Admission().SetLimits({10, 5, 20});  // [Network] MaxSessions=10
    for (int i = 0; i < 9; ++i) NewSession();
    TestClient client;
    Connect(client);
    ASSERT_TRUE(PumpUntil([&] { return client.closed; }));
    EXPECT_EQ(client.received, "-ERR sorry, POP server too busy right now.  Try again later.\r\n");
}

TEST_F(PopWndTest, CommandsDuringATransferWaitAndAClientThatNeverReadsStaysBounded) {
    // Big enough that the system buffers fill long before it is sent.
    std::string body;
    for (int i = 0; body.size() < 8 * 1024 * 1024; ++i)
        body += ".line " + std::to_string(i) + "\r\n";
    home.Write("users/ann/KV0000.MSG", "Subject: big\r\n\r\n" + body);
    home.Write("users/ann/KV0001.MSG", "Subject: small\r\n\r\nx\r\n");
    TestClient client;
    ASSERT_EQ(client.CreateSocket(), 0);
    client.SetReceiveBufferSize(4096);
    PopWnd& session = Connect(client);
    Ask(client, "USER ann\r\nPASS secret\r\n", "octets).\r\n");
    client.reading = false;
    client.received.clear();
    // Commands behind the RETR, then far more than a receive buffer of them.
    std::string pipelined = "RETR 1\r\nNOOP\r\nRETR 2\r\n";
    for (int i = 0; i < 4000; ++i) pipelined += "NOOP\r\n";
    pipelined += "QUIT\r\n";
    client.SendAll(pipelined);
    // The session stops reading once a buffer of commands waits behind the transfer.
    ASSERT_TRUE(PumpUntil([&] { return session.IsReadingPaused(); }, 10000));
    PumpFor(100);
    EXPECT_TRUE(session.IsReadingPaused());
    EXPECT_FALSE(session.IsClosing());
    EXPECT_LE(session.GetPendingOutput(), TcpWnd::kOutputPauseLimit);

    // Meanwhile another session is served in full.
    home.Write("users/bob/KV0000.MSG", "Subject: bob\r\n\r\ny\r\n");
    TestClient other;
    Connect(other);
    EXPECT_EQ(Ask(other, "USER bob\r\nPASS pw\r\nRETR 1\r\nQUIT\r\n", "signing off"),
              "+OK bob... Recipient ok\r\n+OK bob's mailbox has 1 total messages (19 octets).\r\n"
              "+OK 19 octets\r\nSubject: bob\r\n\r\ny\r\n.\r\n"
              "+OK bob example.org Pop Server signing off (1 messages left)\r\n");

    // Once the client reads, everything arrives in order and nothing is mixed into the data.
    client.reading = true;
    client.Drain();
    ASSERT_TRUE(PumpUntil([&] { return client.closed; }, 20000));
    std::string expected =
        "+OK " + std::to_string(16 + body.size()) + " octets\r\nSubject: big\r\n\r\n..line 0\r\n";
    EXPECT_EQ(client.received.rfind(expected, 0), 0u);
    std::size_t end = client.received.find("\r\n.\r\n");
    ASSERT_NE(end, std::string::npos);
    std::string tail = client.received.substr(end + 5);
    EXPECT_EQ(tail.rfind("+OK\r\n+OK 21 octets\r\nSubject: small\r\n\r\nx\r\n.\r\n+OK\r\n", 0), 0u);
    EXPECT_NE(tail.find("signing off (2 messages left)\r\n"), std::string::npos);
    EXPECT_FALSE(home.Exists(Lock("ann")));
}

TEST_F(PopWndTest, DestroyingASessionInTheMiddleOfATransferCancelsEverything) {
    home.Write("users/ann/KV0000.MSG", "Subject: big\r\n\r\n" + std::string(4 * 1024 * 1024, 'x'));
    TestClient client;
    ASSERT_EQ(client.CreateSocket(), 0);
    client.SetReceiveBufferSize(4096);
    Connect(client);
    Ask(client, "USER ann\r\nPASS secret\r\n", "octets).\r\n");
    client.reading = false;
    client.SendAll("RETR 1\r\n");
    PumpFor(100);
    EXPECT_TRUE(home.Exists(Lock("ann")));
    registry.DestroyAll();  // as at shutdown: no DisConnect, no callback afterwards
    EXPECT_FALSE(home.Exists(Lock("ann")));
    client.reading = true;
    client.Drain();
    EXPECT_TRUE(PumpUntil([&] { return client.closed; }));
}

}  // namespace
}  // namespace korvane::test
