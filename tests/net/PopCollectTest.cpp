// PopWnd in the client role over a real loopback connection, the test playing the host: DELE
// comes only once the copy is durable in the spool, and a session destroyed while its copy is
// being committed is answered by nobody and leaves no partial file.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "NetFixture.h"
#include "net/PopWnd.h"
#include "net/SpoolCommitter.h"
#include "platform/FlushWorker.h"
#include "tables/UserListObj.h"

namespace korvane::test {
namespace {

class PopCollectTest : public NetTest {
  protected:
    void SetUp() override {
        NetTest::SetUp();
        users = std::make_unique<UserListObj>(Server());
        worker = std::make_unique<platform::FlushWorker>();
        spool = std::make_unique<SpoolCommitter>(*worker);
    }
    void TearDown() override {
        registry.DestroyAll();
        spool.reset();
        worker.reset();
        users.reset();
        NetTest::TearDown();
    }

    // A collection session connected to the test's host, which has greeted it.
    PopWnd& Start(TestClient& host, bool removeMail = true) {
        auto made = std::make_unique<PopWnd>(*context, registry.NextNumber(), *users);
        PopWnd& session = static_cast<PopWnd&>(*registry.Adopt(std::move(made)));
        EXPECT_TRUE(session.LockClientSession(Lock()));
        CollectionParms parms;
        parms.host = "127.0.0.1";
        parms.port = port;
        parms.userName = "provider";
        parms.password = "pw";
        parms.removeMail = removeMail;
        parms.idsFile = home.At("popcollected.dat");
        EXPECT_TRUE(session.StartCollection(parms, *spool));
        platform::StreamSocket accepted;
        EXPECT_TRUE(AcceptInto(accepted));
        host.AdoptConnection(accepted);
        EXPECT_EQ(host.StartRegularNotification(), 0);
        host.SendAll("+OK host ready\r\n");
        return session;
    }

    // Answers the next command the session sends; returns it.
    std::string Expect(TestClient& host, const std::string& command, const std::string& reply) {
        EXPECT_TRUE(host.WaitFor(command + "\r\n")) << host.received;
        host.received.clear();
        if (!reply.empty()) host.SendAll(reply);
        return command;
    }

    std::string Lock() { return Config().GetSmtpInboundQueue() + "poplock.lck"; }

    std::vector<std::string> Spooled() { return home.Files("mlspool"); }

    std::unique_ptr<UserListObj> users;
    std::unique_ptr<platform::FlushWorker> worker;
    std::unique_ptr<SpoolCommitter> spool;
};

const std::string kMessage = "From: mary@example.net\r\nTo: ann@example.org\r\n\r\n..dot\r\n";

TEST_F(PopCollectTest, DeleteFollowsTheDurableCopy) {
    TestClient host;
    Start(host);
    EXPECT_TRUE(home.Exists("smtpin/poplock.lck"));
    Expect(host, "USER provider", "+OK\r\n");
    Expect(host, "PASS pw", "+OK\r\n");
    Expect(host, "STAT", "+OK 1 50\r\n");
    Expect(host, "UIDL", "+OK\r\n1 id-1\r\n.\r\n");
    Expect(host, "RETR 1", "+OK\r\n" + kMessage + ".\r\n");
    ASSERT_TRUE(host.WaitFor("DELE 1\r\n"));
    // By the time DELE comes the copy is in the spool under its final name.
    std::vector<std::string> files = Spooled();
    ASSERT_EQ(files.size(), 1u);
    std::string copy = home.Read("mlspool/" + files[0]);
    EXPECT_NE(copy.find("To: ann@example.org\r\n"), std::string::npos);
    const std::string end = "\r\n\r\n.dot\r\n";  // the transparency dot removed
    EXPECT_EQ(copy.substr(copy.size() - end.size()), end);
    EXPECT_EQ(home.Read("popcollected.dat"), "provider@127.0.0.1\r\nid-1\r\n");
    host.received.clear();
    host.SendAll("+OK\r\n");
    Expect(host, "QUIT", "+OK bye\r\n");
    // The session is gone once its lock is: the registry has freed it.
    EXPECT_TRUE(PumpUntil([&] { return !home.Exists("smtpin/poplock.lck"); }));
    // The transcript hides the password.
    const ShownSession& shown = views.shown.begin()->second;
    std::string transcript;
    for (const std::string& line : shown.transcript) transcript += line;
    EXPECT_NE(transcript.find("PASS ******"), std::string::npos);
    EXPECT_EQ(transcript.find("PASS pw"), std::string::npos);
    EXPECT_EQ(shown.sender, "Korvane@example.org");
}

TEST_F(PopCollectTest, DestroyedWhileStoringAnswersNobody) {
    TestClient host;
    Start(host);
    Expect(host, "USER provider", "+OK\r\n");
    Expect(host, "PASS pw", "+OK\r\n");
    Expect(host, "STAT", "+OK 1 50\r\n");
    Expect(host, "UIDL", "+OK\r\n1 id-1\r\n.\r\n");
    Expect(host, "RETR 1", "+OK\r\n" + kMessage);  // the end of the data not yet sent
    ASSERT_TRUE(PumpUntil([&] { return !home.Files("smtpin").empty(); }));
    host.SendAll(".\r\n");
    // The session goes while its copy may be waiting for the commit.
    ASSERT_TRUE(PumpUntil([&] { return spool->Pending() > 0; }));
    registry.DestroyAll();
    PumpFor(200);
    EXPECT_EQ(host.received.find("DELE"), std::string::npos);
    EXPECT_FALSE(home.Exists("smtpin/poplock.lck"));
    for (const std::string& name : home.Files("smtpin")) {
        EXPECT_EQ(name.find(".TMP"), std::string::npos) << name;
    }
    // The id is remembered exactly when the copy is in the spool (the commit, once at the
    // worker, runs to its end).
    bool remembered = home.Exists("popcollected.dat") &&
                      home.Read("popcollected.dat").find("id-1") != std::string::npos;
    EXPECT_EQ(Spooled().size(), remembered ? 1u : 0u);
}

// A kill at any point of the commit that stores a collected message: the copy is in the spool
// exactly when its id is remembered, so the next collection neither stores it again nor deletes
// it unstored.
class PopCollectKillTest : public PopCollectTest,
                           public ::testing::WithParamInterface<platform::CommitHalt> {};

TEST_P(PopCollectKillTest, TheCopyAndItsIdAreKeptTogether) {
    {
        TestClient host;
        Start(host);
        Expect(host, "USER provider", "+OK\r\n");
        Expect(host, "PASS pw", "+OK\r\n");
        Expect(host, "STAT", "+OK 1 50\r\n");
        Expect(host, "UIDL", "+OK\r\n1 id-1\r\n.\r\n");
        worker->HaltAt(GetParam());
        Expect(host, "RETR 1", "+OK\r\n" + kMessage + ".\r\n");
        ASSERT_TRUE(PumpUntil([&] { return spool->Pending() > 0; }));
        PumpFor(200);
        EXPECT_EQ(host.received.find("DELE"), std::string::npos);
        // The kill: nothing of the session, the committer or the worker goes on.
        registry.DestroyAll();
        spool.reset();
        worker.reset();
    }
    std::vector<std::string> stored;
    for (const std::string& name : Spooled())
        if (name.find(".MSG") != std::string::npos) stored.push_back(name);
    bool remembered = home.Exists("popcollected.dat") &&
                      home.Read("popcollected.dat").find("id-1") != std::string::npos;
    EXPECT_EQ(stored.size(), remembered ? 1u : 0u);
    EXPECT_EQ(remembered, GetParam() != platform::CommitHalt::kBeforeCommit);

    // The next collection: a stored message is only deleted, one not stored is fetched.
    std::remove(Lock().c_str());
    worker = std::make_unique<platform::FlushWorker>();
    spool = std::make_unique<SpoolCommitter>(*worker);
    TestClient host;
    Start(host);
    Expect(host, "USER provider", "+OK\r\n");
    Expect(host, "PASS pw", "+OK\r\n");
    Expect(host, "STAT", "+OK 1 50\r\n");
    Expect(host, "UIDL", "+OK\r\n1 id-1\r\n.\r\n");
    if (remembered) {
        Expect(host, "DELE 1", "+OK\r\n");
    } else {
        Expect(host, "RETR 1", "+OK\r\n" + kMessage + ".\r\n");
        Expect(host, "DELE 1", "+OK\r\n");
    }
    Expect(host, "QUIT", "+OK bye\r\n");
    stored.clear();
    for (const std::string& name : Spooled())
        if (name.find(".MSG") != std::string::npos) stored.push_back(name);
    EXPECT_EQ(stored.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(KillPoints, PopCollectKillTest,
                         ::testing::Values(platform::CommitHalt::kBeforeCommit,
                                           platform::CommitHalt::kAfterRenames));

TEST_F(PopCollectTest, BrokenOffMessageLeavesNothing) {
    TestClient host;
    Start(host);
    Expect(host, "USER provider", "+OK\r\n");
    Expect(host, "PASS pw", "+OK\r\n");
    Expect(host, "STAT", "+OK 1 50\r\n");
    Expect(host, "UIDL", "-ERR\r\n");
    Expect(host, "RETR 1", "+OK\r\n" + kMessage);
    ASSERT_TRUE(PumpUntil([&] { return !home.Files("smtpin").empty(); }));
    host.CloseSocket();
    EXPECT_TRUE(PumpUntil([&] { return !home.Exists("smtpin/poplock.lck"); }));
    EXPECT_TRUE(home.Files("smtpin").empty());
    EXPECT_TRUE(Spooled().empty());
}

}  // namespace
}  // namespace korvane::test
