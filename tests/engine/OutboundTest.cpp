// Remote mail in the routing pass: outbound sessions and their own places, apart from the
// inbound ones, messages waiting for a place started as soon as one is free while the pass goes
// on, the gateway host, and mail in a relay loop returned instead of sent; an Outbound that goes
// while a look-up is out cancels it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TestHome.h"
#include "config/Setup.h"
#include "engine/Outbound.h"
#include "engine/Router.h"
#include "net/ReturnedMail.h"
#include "net/SessionManager.h"
#include "net/SessionRegistry.h"
#include "net/SmtpClientWnd.h"
#include "platform/DnsResolver.h"
#include "platform/DnsTestServer.h"
#include "platform/FlushWorker.h"
#include "platform/ProfileFile.h"
#include "platform/Socket.h"
#include "platform/SocketAddress.h"
#include "queue/QueueState.h"

namespace korvane {
namespace {

using test::PumpUntil;

std::uint16_t BoundPort(platform::StreamSocket& s) {
    platform::INetSocketAddress bound;
    s.GetMyAddress(bound);
    return bound.GetPort();
}

std::uint16_t FreePort() {
    platform::StreamSocket s;
    s.CreateSocket();
    s.BindSocket(
        platform::INetSocketAddress(0, platform::INetSocketAddress::ConvertAddress("127.0.0.1")));
    return BoundPort(s);
}

std::string Message(const std::string& to, const std::string& extraHeader = "") {
    return extraHeader + "From: mary@example.org\r\nTo: " + to + "\r\nSubject: hi\r\n\r\nbody\r\n";
}

std::string Record(const std::string& mailbox, const std::string& dir) {
    auto pad = [](std::string s, std::size_t w) {
        s.resize(w, ' ');
        return s;
    };
    return pad(mailbox, 30) + pad("Ann Example", 30) + pad(dir, 90) + pad(dir + "files/", 90) +
           pad(mailbox, 20) + pad("pw", 20) + "NNYN" + std::string(16, ' ') + "\r\n";
}

class OutboundTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A peer that takes connections and never says a word: every session stays open.
        ASSERT_EQ(peer.CreateSocket(), 0);
        // Every loopback address reaches it, so each test host 127.0.0.x is a host of its own.
        ASSERT_EQ(peer.BindSocket(platform::INetSocketAddress(0, 0)), 0);
        ASSERT_EQ(peer.Listen(64), 0);
        home.Write("korvane.ini",
                   "[Domain]\r\nDomainName=example.org\r\nDomainIp=192.0.2.10\r\n"
                   "GatewayName=127.0.0.1\r\nSpoolAllMail=Yes\r\nAutoDetectName=No\r\n"
                   "AutoDetectIp=No\r\nTimerInterval=1\r\n[Network]\r\nListenAddress=127.0.0.1\r\n"
                   "SmtpPort=" +
                       std::to_string(FreePort()) + "\r\nPopPort=" + std::to_string(FreePort()) +
                       "\r\nRemoteSmtpPort=" + std::to_string(BoundPort(peer)) + "\r\n");
        home.Write("userlist.dat", Record("ann", "users/ann/"));
    }
    void Start() {
        router = std::make_unique<Router>(console, nullptr, nullptr);
        int code = 0;
        ASSERT_TRUE(router->SetupWindow(&code));
        ASSERT_TRUE(PumpUntil([&] { return router->NetworkReady(); }));
    }
    void Route() {
        bool done = false;
        router->RouteMail(home.At("mlspool/"), [&] { done = true; });
        ASSERT_TRUE(PumpUntil([&] { return done; }));
    }
    std::vector<SmtpClientWnd*> Outbound() {
        std::vector<SmtpClientWnd*> all;
        for (TcpWnd* s : router->Network()->Registry().Sessions())
            if (auto* c = dynamic_cast<SmtpClientWnd*>(s); c && c->GetRole() == TcpWnd::kRoleClient)
                all.push_back(c);
        return all;
    }
    int Locks() {
        int n = 0;
        for (const std::string& f : home.Files("mlspool"))
            if (f.size() > 4 && f.substr(f.size() - 4) == ".LCK") ++n;
        return n;
    }

    platform::StreamSocket peer;
    test::TestHome home;
    test::RecordingConsole console;
    std::unique_ptr<Router> router;
};

TEST_F(OutboundTest, OutboundPlacesFullMakeAMessageWaitAndAFreedPlaceStartsTheNextAtOnce) {
    // Twelve messages for twelve hosts (address literals: no DNS), each a session of its own,
    // with eight outbound places.
    platform::ProfileFile ini(home.At("korvane.ini"));
    ini.WriteString("Domain", "SpoolAllMail", "No");
    ini.WriteString("Network", "MaxOutboundSessions", "8");
    Start();
    for (int i = 0; i < 12; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "mlspool/KV%04d.MSG", i);
        home.Write(name, Message("bob@127.0.0." + std::to_string(i + 2)));
    }
    home.Write("mlspool/KV0100.MSG", Message("ann@example.org"));
    Route();
    // Local mail behind remote mail waiting for a place is not held up: the pass went on.
    EXPECT_EQ(home.Files("users/ann").size(), 1u);
    ASSERT_EQ(Outbound().size(), 8u);
    EXPECT_EQ(router->RemoteWaiting(), 4u);
    EXPECT_EQ(router->SmtpOut(), 8);
    EXPECT_EQ(Locks(), 8);
    // Each session goes to its recipient's host on the remote SMTP port.
    for (SmtpClientWnd* s : Outbound())
        EXPECT_EQ(s->GetHostName(), s->GetRecipients().front().substr(4));

    // One session times out (tick driven): its message stays, and the next one starts.
    SmtpClientWnd* first = Outbound().front();
    const std::string kept = first->GetMessageFile();
    for (int tick = 0; tick < TcpWnd::kTimeoutTicks; ++tick) first->EvTimer(first->GetTimerId());
    ASSERT_TRUE(PumpUntil([&] { return router->SmtpOut() == 9; }));
    EXPECT_EQ(Outbound().size(), 8u);
    EXPECT_EQ(router->RemoteWaiting(), 3u);
    EXPECT_TRUE(home.Exists(kept.substr(home.Path().size())));
    // The messages, the eight sessions' locks and attempt markers, and the queue state of the
    // message that timed out (its first failed attempt).
    EXPECT_EQ(home.Files("mlspool").size(), 12u + 8u + 8u + 1u);
    std::optional<QueueState> state = QueueState::Load(kept);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->attempts, 1);
    EXPECT_GT(state->nextAttempt, static_cast<std::int64_t>(std::time(nullptr)) + 4 * 60);

    // A new pass leaves locked messages alone, queues no message twice, and leaves the
    // timed-out message until its retry is due.
    Route();
    EXPECT_EQ(Outbound().size(), 8u);
    EXPECT_EQ(router->RemoteWaiting(), 3u);
}

TEST_F(OutboundTest, ClientsHoldingEveryInboundPlaceNeitherStopTheSendingNorTheLocalMail) {
    platform::ProfileFile ini(home.At("korvane.ini"));
    ini.WriteString("Domain", "SpoolAllMail", "No");
    ini.WriteString("Network", "MaxSessions", "10");
    Start();
    // Ten inbound sessions hold every inbound place.
    SessionRegistry& registry = router->Network()->Registry();
    platform::FlushWorker worker;
    ReturnedMail returns(router->Network()->Context().server, *router->GetSetup(), worker);
    while (registry.Admission().HasRoom(SessionAdmission::Pool::kInbound)) {
        auto holder = std::make_unique<SmtpClientWnd>(router->Network()->Context(),
                                                      registry.NextNumber(), returns);
        holder->SetRole(TcpWnd::kRoleServer);
        registry.Adopt(std::move(holder));
    }
    EXPECT_EQ(registry.Admission().Held(SessionAdmission::Pool::kInbound), 10);
    home.Write("mlspool/KV0000.MSG", Message("bob@127.0.0.2"));
    home.Write("mlspool/KV0001.MSG", Message("carl@127.0.0.3"));
    home.Write("mlspool/KV0002.MSG", Message("ann@example.org"));
    Route();
    EXPECT_EQ(router->SmtpOut(), 2);
    EXPECT_EQ(Locks(), 2);
    EXPECT_EQ(router->RemoteWaiting(), 0u);
    EXPECT_EQ(home.Files("users/ann").size(), 1u);
    EXPECT_EQ(registry.Admission().Held(SessionAdmission::Pool::kOutbound), 2);
    registry.DestroyAll();
}

TEST_F(OutboundTest, MessagesForOneNextHopShareAConnectionUpToTwenty) {
    Start();
    // Spool all mail: every message has the gateway as its next hop.
    for (int i = 0; i < 25; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "mlspool/KV%04d.MSG", i);
        home.Write(name, Message("bob" + std::to_string(i) + "@remote.example"));
    }
    Route();
    ASSERT_EQ(Outbound().size(), 2u);  // twenty on the first connection, five on the second
    EXPECT_EQ(router->SmtpOut(), 2);
    EXPECT_EQ(Locks(), 25);
    for (SmtpClientWnd* s : Outbound()) EXPECT_EQ(s->GetHostName(), "127.0.0.1");
    // Only the message each connection is sending is marked as an attempt: a stop of the
    // server now counts against those two, never against the ones waiting their turn.
    auto marked = [&] {
        int n = 0;
        for (const std::string& f : home.Files("mlspool"))
            if (f.size() > 4 && f.substr(f.size() - 4) == ".TRY") ++n;
        return n;
    };
    EXPECT_EQ(marked(), 2);
    // The first connection times out before its greeting: its twenty messages stay, each
    // with the failed attempt counted, and unlocked.
    SmtpClientWnd* first = Outbound().front();
    for (int tick = 0; tick < TcpWnd::kTimeoutTicks; ++tick) first->EvTimer(first->GetTimerId());
    ASSERT_TRUE(PumpUntil([&] { return Outbound().size() == 1u && Locks() == 5; }));
    int counted = 0;
    for (const std::string& f : home.Files("mlspool"))
        if (f.size() > 4 && f.substr(f.size() - 4) == ".QST") ++counted;
    EXPECT_EQ(counted, 20);
    router.reset();
}

TEST_F(OutboundTest, MailInARelayLoopGoesBackToItsSender) {
    Start();
    std::string trace;
    for (int i = 0; i < 11; ++i)
        trace +=
            "Recieved: from gw.example [192.0.2.1] by example.org [192.0.2.10]; Sun, 13 Dec "
            "2026\r\n";
    home.Write("mlspool/KV0000.MSG", Message("bob@remote.example", trace));
    home.Write("mlspool/KV0001.MSG",
               Message("carl@remote.example", trace.substr(0, trace.size() / 11 * 3)));
    Route();
    // The returned mail is written and staged under work names, and named KVnnnn.RAW at its
    // commit.
    ASSERT_TRUE(PumpUntil([&] {
        const std::vector<std::string> files = home.Files("rawfiles");
        return files.size() == 1 && files[0].rfind("KV", 0) == 0 &&
               files[0].find(".RAW") == files[0].size() - 4;
    }));
    const std::string raw = home.Read("rawfiles/" + home.Files("rawfiles")[0]);
    EXPECT_EQ(raw.rfind("From <Korvane@example.org>\r\nTo <mary@example.org>\r\n", 0), 0u);
    EXPECT_NE(raw.find("passed through this server 11 times"), std::string::npos);
    EXPECT_NE(raw.find("[Original Message Follows]\r\n" + Message("bob@remote.example", trace)),
              std::string::npos);
    ASSERT_TRUE(PumpUntil([&] { return !home.Exists("mlspool/KV0000.MSG"); }));
    EXPECT_TRUE(PumpUntil([&] { return !home.Exists("mlspool/KV0000.LCK"); }));
    // Three hops are no loop: that one is on its way.
    EXPECT_EQ(Outbound().size(), 1u);
    EXPECT_EQ(router->SmtpOut(), 1);
}

TEST(OutboundLookUpTest, AnOutboundDestroyedWithALookUpOutCancelsIt) {
    // Mail exchangers asked of a server that never answers: the look-up stays out.
    platform::testing::DnsTestServer dnsServer;
    dnsServer.Silent("silent.example");
    test::TestHome home;
    test::RecordingConsole console;
    home.Write("korvane.ini", "[Domain]\r\nDomainName=example.org\r\nSpoolAllMail=No\r\n");
    korvane::Setup setup(home.At("korvane.ini"), nullptr);
    platform::DnsResolver::Options options;
    options.servers = dnsServer.Address();
    platform::DnsResolver dns(options);
    SessionManager network(setup, home.Path(), nullptr, console);
    platform::FlushWorker worker;
    ReturnedMail returns(network.Context().server, setup, worker);
    SessionRegistry& registry = network.Registry();
    auto newSession = [&] {
        return static_cast<SmtpClientWnd*>(registry.Adopt(
            std::make_unique<SmtpClientWnd>(network.Context(), registry.NextNumber(), returns)));
    };

    // The session goes first: its look-up is cancelled, and the Outbound goes after it.
    {
        Outbound outbound(setup, dns, network, returns);
        SmtpClientWnd* session = newSession();
        outbound.Start(*session, "silent.example");
        EXPECT_EQ(dns.Pending(), 1u);
        registry.DestroyAll();
        EXPECT_EQ(dns.Pending(), 0u);
    }
    // The Outbound goes first: its look-up is cancelled, and the session, ending later, no
    // longer reaches the Outbound.
    {
        SmtpClientWnd* session = newSession();
        auto outbound = std::make_unique<Outbound>(setup, dns, network, returns);
        outbound->Start(*session, "silent.example");
        EXPECT_EQ(dns.Pending(), 1u);
        outbound.reset();
        EXPECT_EQ(dns.Pending(), 0u);
        registry.DestroyAll();
    }
    // The exchangers' addresses are asked for once the MX answer is in; those questions are
    // cancelled the same way.
    dnsServer.Add(platform::testing::Mx("slow.example", 10, "mx.silent.example"));
    dnsServer.Silent("mx.silent.example");
    {
        Outbound outbound(setup, dns, network, returns);
        SmtpClientWnd* session = newSession();
        outbound.Start(*session, "slow.example");
        ASSERT_TRUE(PumpUntil([&] { return dns.Pending() == 2u; }));
        registry.DestroyAll();
        EXPECT_EQ(dns.Pending(), 0u);
    }
}

}  // namespace
}  // namespace korvane
