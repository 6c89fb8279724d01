// The listening side: the network start's lines and errors, accepting into numbered sessions,
// the limit of ten sessions (set so in the home), and the retry of a listener that could not open.
#include "net/SessionManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "NetFixture.h"
#include "config/Setup.h"
#include "platform/ProfileFile.h"
#include "platform/SocketManager.h"

namespace korvane::test {
namespace {

using platform::StreamSocket;

class SessionManagerTest : public ConfiguredHome {
  protected:
    void SetUp() override {
        ConfiguredHome::SetUp();
        smtpPort = FreePort();
        popPort = FreePort();
        SetNetwork("127.0.0.1");
        manager = std::make_unique<SessionManager>(
            *setup, home.Path(), [this](const std::string& t) { shown += t; }, console);
        manager->SetAcceptedCounter([this](SessionService s) {
            ++(s == SessionService::Smtp ? smtpAccepted : popAccepted);
        });
    }
    void TearDown() override {
        manager.reset();
        ConfiguredHome::TearDown();
    }
    void SetNetwork(const char* listenAddress) {
        platform::ProfileFile ini(home.At("korvane.ini"));
        ini.WriteString("Network", "SmtpPort", std::to_string(smtpPort));
        ini.WriteString("Network", "PopPort", std::to_string(popPort));
        ini.WriteString("Network", "ListenAddress", listenAddress);
        ini.WriteString("Network", "MaxSessions", "10");  // the tests fill ten places
    }
    void UseTestSessions() {
        manager->SetFactory([this](SessionService s, int number) {
            ++made;
            auto session = std::make_unique<TestSession>(manager->Context(), number, s);
            records.push_back(session->record);
            return session;
        });
    }
    // A connection that the server closes without a word.
    void ExpectClosedWithoutReply(std::uint16_t port) {
        TestClient client;
        ASSERT_TRUE(client.ConnectTo(port));
        ASSERT_TRUE(PumpUntil([&] { return client.closed; }));
        EXPECT_EQ(client.received, "");
    }

    std::uint16_t smtpPort = 0, popPort = 0;
    std::unique_ptr<SessionManager> manager;
    int smtpAccepted = 0, popAccepted = 0, made = 0;
    std::vector<std::shared_ptr<SessionRecord>> records;
};

TEST_F(SessionManagerTest, NetworkStartOpensBothListeners) {
    ASSERT_TRUE(manager->InitWinsock());
    ASSERT_NE(manager->GetSocketManager(), nullptr);
    EXPECT_EQ(shown,
              "Ready Using: " + manager->GetSocketManager()->GetSocketInfo().description + "\r\n");
    shown.clear();
    ASSERT_TRUE(manager->InitSockets());
    EXPECT_EQ(shown,
              "Opening Smtp Port\r\nReady Using: Smtp\r\nSmtp Events Routed To Korvane!\r\n"
              "Korvane Listening On Smtp Channel!\r\nSMTP listener open on 127.0.0.1 port " +
                  std::to_string(smtpPort) +
                  "\r\nOpening Pop3 Port\r\nReady Using: Pop3\r\nPop3 Events Routed To "
                  "Korvane!\r\nKorvane Listening On Pop3 Channel\r\nPOP3 listener open on "
                  "127.0.0.1 port " +
                  std::to_string(popPort) + "\r\n");
    EXPECT_TRUE(console.boxes.empty());
    EXPECT_EQ(manager->GetListeningPort(SessionService::Smtp), smtpPort);
    EXPECT_EQ(manager->GetListeningPort(SessionService::Pop), popPort);
    // Opening again leaves open listeners as they are.
    shown.clear();
    EXPECT_TRUE(manager->InitSockets());
    EXPECT_EQ(shown, "");
}

TEST_F(SessionManagerTest, AcceptedConnectionsBecomeNumberedSessionsThatGreet) {
    UseTestSessions();
    ASSERT_TRUE(manager->InitWinsock() && manager->InitSockets());
    TestClient smtp, pop;
    ASSERT_TRUE(smtp.ConnectTo(smtpPort));
    ASSERT_TRUE(smtp.WaitFor("220 ready\r\n"));
    ASSERT_TRUE(pop.ConnectTo(popPort));
    ASSERT_TRUE(pop.WaitFor("220 ready\r\n"));
    EXPECT_EQ(smtpAccepted, 1);
    EXPECT_EQ(popAccepted, 1);
    ASSERT_NE(manager->Registry().Find(1), nullptr);
    ASSERT_NE(manager->Registry().Find(2), nullptr);
    EXPECT_EQ(manager->Registry().Find(1)->GetService(), SessionService::Smtp);
    EXPECT_EQ(manager->Registry().Find(2)->GetService(), SessionService::Pop);
    EXPECT_EQ(manager->Registry().ConnectionCount(), 2);
    EXPECT_NE(records[0]->transcript.find("Accepting TCP connection from [127.0.0.1]"),
              std::string::npos);

    // A peer the firewall refuses gets no greeting; its session goes.
    home.Write("firewall.dat", "10.9.9.9\r\n");  // ALLOW mode: only that address
    ExpectClosedWithoutReply(smtpPort);
    EXPECT_EQ(made, 3);
    EXPECT_NE(records[2]->transcript.find("**FIREWALL ALERT**"), std::string::npos);
    EXPECT_TRUE(PumpUntil([&] { return manager->Registry().ConnectionCount() == 2; }));
}

TEST_F(SessionManagerTest, ConnectionsBeyondTheLimitOrWithoutASessionAreClosedAtOnce) {
    ASSERT_TRUE(manager->InitWinsock() && manager->InitSockets());
    // Nothing serves the protocols yet.
    ExpectClosedWithoutReply(smtpPort);
    ExpectClosedWithoutReply(popPort);

    // A factory that makes no session: the operator is told, the peer hears nothing.
    manager->SetFactory([](SessionService, int) { return nullptr; });
    ExpectClosedWithoutReply(popPort);
    ASSERT_EQ(console.boxes.size(), 1u);
    EXPECT_EQ(console.boxes[0].title, "Serious Error");
    EXPECT_EQ(console.boxes[0].text,
              "Couldn't create POP child window!\r\n\r\nClick OK to continue");

    // Ten sessions exist: the eleventh connection is accepted and closed with no reply.
    UseTestSessions();
    for (int i = 0; i < 10; ++i) {
        manager->Registry().Adopt(
            std::make_unique<TestSession>(manager->Context(), manager->Registry().NextNumber()));
    }
    ExpectClosedWithoutReply(smtpPort);
    ExpectClosedWithoutReply(popPort);
    EXPECT_EQ(made, 0);
    EXPECT_EQ(manager->Registry().ConnectionCount(), 10);
    EXPECT_EQ(smtpAccepted + popAccepted, 0);
}

TEST_F(SessionManagerTest, OneAddressHoldsAtMostItsShareAndTheLogSaysWhichLimitRefused) {
    UseTestSessions();
    ASSERT_TRUE(manager->InitWinsock() && manager->InitSockets());
    shown.clear();
    // Seven connections from one address: five are greeted, two closed without a word, with
    // one line in the log.
    std::vector<std::unique_ptr<TestClient>> from2;
    for (int i = 0; i < 7; ++i) {
        from2.push_back(std::make_unique<TestClient>());
        ASSERT_TRUE(from2.back()->StartConnect(i % 2 ? popPort : smtpPort, "127.0.0.2"));
    }
    auto settled = [](const std::vector<std::unique_ptr<TestClient>>& clients) {
        for (const auto& c : clients)
            if (!c->closed && c->received.empty()) return false;
        return true;
    };
    ASSERT_TRUE(PumpUntil([&] { return settled(from2); }));
    int greeted = 0;
    for (const auto& c : from2) greeted += c->received == "220 ready\r\n" && !c->closed;
    EXPECT_EQ(greeted, 5);
    EXPECT_EQ(shown,
              "Connection from [127.0.0.2] refused: 5 sessions open from that address, the limit "
              "of [Network] MaxSessionsPerAddress\r\n");

    // Another address is still served on both ports; the server's own address has no cap.
    TestClient other;
    ASSERT_TRUE(other.StartConnect(popPort, "127.0.0.3"));
    ASSERT_TRUE(other.WaitFor("220 ready\r\n"));
    std::vector<std::unique_ptr<TestClient>> local;
    for (int i = 0; i < 4; ++i) {
        local.push_back(std::make_unique<TestClient>());
        ASSERT_TRUE(local.back()->ConnectTo(smtpPort));
        ASSERT_TRUE(local.back()->WaitFor("220 ready\r\n"));
    }
    // All ten places are taken: anyone is refused now, with the other line.
    shown.clear();
    ExpectClosedWithoutReply(smtpPort);
    EXPECT_EQ(shown,
              "Connection from [127.0.0.1] refused: 10 sessions open, the limit of [Network] "
              "MaxSessions\r\n");

    // A client of 127.0.0.2 leaves: its place is free for that address again.
    for (auto& c : from2) {
        if (c->closed) continue;
        c->CloseSocket();
        break;
    }
    ASSERT_TRUE(PumpUntil([&] {
        return manager->Registry().Admission().Held(SessionAdmission::Pool::kInbound) == 9;
    }));
    TestClient again;
    ASSERT_TRUE(again.StartConnect(smtpPort, "127.0.0.2"));
    ASSERT_TRUE(again.WaitFor("220 ready\r\n"));
}

TEST_F(SessionManagerTest, ConnectionsArrivingTogetherAreAllTakenAndGreeted) {
    platform::ProfileFile(home.At("korvane.ini")).WriteString("Network", "MaxSessions", "60");
    UseTestSessions();
    ASSERT_TRUE(manager->InitWinsock() && manager->InitSockets());
    // Sixty connects before the loop runs: they all wait in the listen queue at once.
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < 60; ++i) {
        clients.push_back(std::make_unique<TestClient>());
        ASSERT_TRUE(clients.back()->StartConnect(smtpPort));
    }
    ASSERT_TRUE(PumpUntil([&] {
        for (const auto& c : clients)
            if (c->received != "220 ready\r\n") return false;
        return true;
    }));
    EXPECT_EQ(smtpAccepted, 60);
    for (const auto& c : clients) EXPECT_FALSE(c->closed);
}

TEST_F(SessionManagerTest, AListenerThatCannotOpenShowsItsStepAndIsRetried) {
    // Another program holds the SMTP port.
    StreamSocket holder;
    ASSERT_EQ(holder.CreateSocket(), 0);
    ASSERT_EQ(holder.BindSocket(platform::INetSocketAddress(smtpPort, Loopback())), 0);
    ASSERT_EQ(holder.Listen(5), 0);
    ASSERT_TRUE(manager->InitWinsock());
    EXPECT_FALSE(manager->InitSockets());
    ASSERT_EQ(console.boxes.size(), 1u);
    EXPECT_EQ(console.boxes[0].title, "Error");
    EXPECT_EQ(console.boxes[0].text,
              "Error attempting Smtp BindSocket()\n\nWinsock Error 10048 (WSAEADDRINUSE): The "
              "specified address is already in use");
    EXPECT_FALSE(manager->IsListening(SessionService::Smtp));
    // The log names the port and why; the other listener opens all the same.
    EXPECT_NE(shown.find("The SMTP listener on [127.0.0.1] port " + std::to_string(smtpPort) +
                         " could not be opened: Winsock Error 10048"),
              std::string::npos);
    EXPECT_TRUE(manager->IsListening(SessionService::Pop));
    std::vector<ListenerState> states = manager->ListenerStates();
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].service, "SMTP");
    EXPECT_NE(states[0].error.find("10048"), std::string::npos);
    EXPECT_EQ(states[1].error, "");

    holder.CloseSocket();
    EXPECT_TRUE(manager->InitSockets());
    EXPECT_TRUE(manager->IsListening(SessionService::Smtp));
    EXPECT_TRUE(manager->IsListening(SessionService::Pop));

    // An address of another host fails the bind step of each listener the same way.
    SessionManager other(*setup, home.Path(), nullptr, console);
    SetNetwork("192.0.2.1");
    other.InitWinsock();
    console.boxes.clear();
    EXPECT_FALSE(other.InitSockets());
    ASSERT_EQ(console.boxes.size(), 2u);
    EXPECT_EQ(console.boxes[0].text,
              "Error attempting Smtp BindSocket()\n\nWinsock Error 10049 (WSAEADDRNOTAVAIL): The "
              "requested address is unassignable");
}

TEST_F(SessionManagerTest, ListensOnEveryAddressAndNameGiven) {
    UseTestSessions();
    SetNetwork("127.0.0.1, ::1 localhost");
    ASSERT_TRUE(manager->InitWinsock() && manager->InitSockets());
    std::vector<std::string> smtp;
    for (const ListenerState& l : manager->ListenerStates()) {
        EXPECT_EQ(l.error, "") << l.address;
        if (l.service == "SMTP") smtp.push_back(l.address);
    }
    // localhost adds nothing new: its addresses are already there.
    EXPECT_EQ(smtp, (std::vector<std::string>{"127.0.0.1", "::1"}));
    for (const char* ip : {"127.0.0.1", "::1"}) {
        TestClient client;
        ASSERT_TRUE(client.ConnectTo(smtpPort, ip)) << ip;
        ASSERT_TRUE(client.WaitFor("220 ready\r\n")) << ip;
    }
    // A different list of addresses: those no longer named close, new ones open.
    SetNetwork("::1");
    ASSERT_TRUE(manager->InitSockets());
    ASSERT_EQ(manager->ListenerStates().size(), 2u);
    EXPECT_EQ(manager->ListenerStates()[0].address, "::1");
}

}  // namespace
}  // namespace korvane::test
