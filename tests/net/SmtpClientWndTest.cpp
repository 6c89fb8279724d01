// SmtpClientWnd: one queued message carried to a peer over loopback, and what becomes of the
// message file by the peer's answers, a silent peer and a dropped connection.
#include "net/SmtpClientWnd.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "NetFixture.h"
#include "base/FileHelpers.h"
#include "config/Setup.h"
#include "net/ReturnedMail.h"
#include "platform/DnsResolver.h"
#include "platform/DnsTestServer.h"
#include "platform/FlushWorker.h"
#include "queue/AttemptMarker.h"

namespace korvane::test {
namespace {

namespace fs = std::filesystem;

bool WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out);
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const std::string kMessage =
    "From: ann@example.org\r\nTo: bob@remote.example\r\nSubject: dots\r\n\r\n"
    "first\r\n.\r\n..two\r\n.leading\r\nlast\r\n";
const std::string kOnTheWire =
    "From: ann@example.org\r\nTo: bob@remote.example\r\nSubject: dots\r\n\r\n"
    "first\r\n..\r\n...two\r\n..leading\r\nlast\r\n.\r\n";

class SmtpClientWndTest : public NetTest {
  protected:
    void SetUp() override {
        NetTest::SetUp();
        spool = Config().GetMailSpoolPath();
        raw = Config().GetRawFilePath();
        fs::create_directories(spool);
        fs::create_directories(raw);
        message = spool + "KV0003.MSG";
        ASSERT_TRUE(WriteAll(message, kMessage));
        returns = std::make_unique<ReturnedMail>(Server(), Config(), worker);
    }
    void TearDown() override {
        registry.DestroyAll();
        returns.reset();
        NetTest::TearDown();
    }

    SmtpClientWnd& NewClient() {
        auto session = std::make_unique<SmtpClientWnd>(*context, registry.NextNumber(), *returns);
        auto& s = static_cast<SmtpClientWnd&>(*registry.Adopt(std::move(session)));
        s.SetState(1);
        s.SetSender("Ann <ann@example.org>");
        EXPECT_TRUE(s.SetMessageFile(message));
        s.SetRecipient("bob@remote.example");
        return s;
    }

    // Starts a session to the fixture's listener and accepts its connection as the peer.
    SmtpClientWnd& Connected(TestClient& peer) {
        SmtpClientWnd& s = NewClient();
        EXPECT_EQ(s.ConnectToHost("127.0.0.1", port), 1);
        platform::StreamSocket accepted;
        EXPECT_TRUE(AcceptInto(accepted));
        peer.AdoptConnection(accepted);
        peer.StartRegularNotification();
        return s;
    }

    // The peer answers each command the session sends with the next reply of the script.
    void Script(TestClient& peer, const std::vector<std::pair<std::string, std::string>>& turns) {
        for (const auto& [awaited, reply] : turns) {
            if (!awaited.empty()) {
                ASSERT_TRUE(peer.WaitFor(awaited)) << "waiting for " << awaited;
            }
            peer.SendAll(reply);
        }
    }

    bool Gone() {
        return PumpUntil(
            [&] { return registry.ConnectionCount() == 0 && returns->Pending() == 0; });
    }
    std::vector<std::string> RawFiles() { return ListFiles(raw, "*.RAW"); }

    platform::FlushWorker worker;
    std::unique_ptr<ReturnedMail> returns;
    std::string spool, raw, message;
};

const std::vector<std::pair<std::string, std::string>> kUpToData = {
    {"", "220 peer ready\r\n"},
    {"EHLO example.org\r\n", "250 hello\r\n"},
    {"MAIL From: <ann@example.org>\r\n", "250 ok\r\n"},
    {"RCPT To: <bob@remote.example>\r\n", "250 ok\r\n"},
    {"DATA\r\n", "354 go ahead\r\n"},
};

TEST_F(SmtpClientWndTest, DeliversTheMessageDotStuffedAndRemovesItAfterTheFinalReply) {
    TestClient peer;
    SmtpClientWnd& s = Connected(peer);
    const int number = s.GetTimerId();
    Script(peer, kUpToData);
    ASSERT_TRUE(peer.WaitFor(kOnTheWire));
    // Handed to the socket is not delivered: the file stays until the peer's 250.
    PumpFor(50);
    EXPECT_TRUE(FileExists(message));
    Script(peer, {{"", "250 queued as 42\r\n"}, {"QUIT\r\n", "221 bye\r\n"}});
    ASSERT_TRUE(Gone());
    EXPECT_FALSE(FileExists(message));
    EXPECT_FALSE(FileExists(spool + "KV0003.LCK"));
    EXPECT_TRUE(RawFiles().empty());
    const std::string sent = peer.received;
    EXPECT_EQ(sent.substr(sent.find("DATA\r\n") + 6), kOnTheWire + "QUIT\r\n");
    std::string transcript;
    for (const auto& l : views.shown[number].transcript) transcript += l;
    EXPECT_NE(transcript.find("Sending <" + message + "> to [127.0.0.1]"), std::string::npos);
    EXPECT_NE(transcript.find("Transfer Complete."), std::string::npos);
    EXPECT_NE(transcript.find("Smtp session successful, " + std::to_string(kOnTheWire.size()) +
                              " bytes transferred!"),
              std::string::npos);
}

TEST_F(SmtpClientWndTest, LockedAndMarkedWhileSendingAndNeitherWhenTheSessionGoes) {
    TestClient peer;
    SmtpClientWnd& s = Connected(peer);
    EXPECT_TRUE(FileExists(spool + "KV0003.LCK"));
    EXPECT_EQ(s.GetLockFile(), spool + "KV0003.LCK");
    // Only a stop of the server in the middle would leave the attempt's marker behind.
    EXPECT_EQ(AttemptMarker(message).Unfinished(), 1);
    Script(peer, {{"", "220 hi\r\n"}, {"EHLO", "451 not now\r\n"}});
    ASSERT_TRUE(Gone());
    EXPECT_TRUE(FileExists(message));
    EXPECT_FALSE(FileExists(spool + "KV0003.LCK"));
    EXPECT_FALSE(FileExists(spool + "KV0003.TRY"));
}

TEST_F(SmtpClientWndTest, AMessageThatCannotBeReadIsSetAside) {
    TestClient peer;
    SmtpClientWnd& s = Connected(peer);
    const int number = s.GetTimerId();
    // Reading /proc/self/mem at offset 0 fails with an I/O error, also for root.
    fs::remove(message);
    fs::create_symlink("/proc/self/mem", message);
    Script(peer, kUpToData);
    ASSERT_TRUE(Gone());
    const std::string bad = Config().GetBadMessagePath();
    EXPECT_FALSE(fs::is_symlink(message));
    EXPECT_TRUE(fs::is_symlink(bad + "KV0000.MSG"));
    EXPECT_FALSE(FileExists(spool + "KV0003.LCK"));
    EXPECT_FALSE(FileExists(spool + "KV0003.TRY"));
    EXPECT_TRUE(RawFiles().empty());
    std::string transcript;
    for (const auto& l : views.shown[number].transcript) transcript += l;
    EXPECT_NE(transcript.find("transfer abandoned"), std::string::npos);
    EXPECT_NE(shown.find("[SMTP] Message <" + message +
                         "> cannot be read to be sent; it is moved "
                         "to <" +
                         bad + "KV0000.MSG>"),
              std::string::npos);
}

struct Refusal {
    const char* name;
    std::vector<std::pair<std::string, std::string>> turns;
    bool returned;
};

TEST_F(SmtpClientWndTest, RefusalsReturnTheMessageAndTemporaryFailuresKeepIt) {
    const std::vector<Refusal> cases = {
        {"550 to RCPT",
         {{"", "220 hi\r\n"},
          {"EHLO", "250 a\r\n"},
          {"MAIL", "250 b\r\n"},
          {"RCPT", "550 no such user here\r\n"}},
         true},
        {"554 after the data",
         {{"", "220 hi\r\n"},
          {"EHLO", "250 a\r\n"},
          {"MAIL", "250 b\r\n"},
          {"RCPT", "250 c\r\n"},
          {"DATA\r\n", "354 go\r\n"},
          {"\r\n.\r\n", "554 spam\r\n"}},
         true},
        {"451 to RCPT",
         {{"", "220 hi\r\n"},
          {"EHLO", "250 a\r\n"},
          {"MAIL", "250 b\r\n"},
          {"RCPT", "451 greylisted\r\n"}},
         false},
        {"421 greeting", {{"", "421 busy\r\n"}}, false},
    };
    for (const Refusal& c : cases) {
        ASSERT_TRUE(WriteAll(message, kMessage));
        TestClient peer;
        SmtpClientWnd& s = Connected(peer);
        const int number = s.GetTimerId();
        Script(peer, c.turns);
        ASSERT_TRUE(Gone()) << c.name;
        EXPECT_FALSE(FileExists(spool + "KV0003.LCK")) << c.name;
        // The refusal is answered with QUIT, never with a reply line of a server.
        EXPECT_EQ(peer.received.find("503 "), std::string::npos) << c.name;
        EXPECT_NE(peer.received.rfind("QUIT\r\n"), std::string::npos) << c.name;
        std::string transcript;
        for (const auto& l : views.shown[number].transcript) transcript += l;
        EXPECT_NE(transcript.find("Smtp session abnormally terminated"), std::string::npos);
        std::vector<std::string> raws = RawFiles();
        if (!c.returned) {
            EXPECT_TRUE(FileExists(message)) << c.name;
            EXPECT_TRUE(raws.empty()) << c.name;
            continue;
        }
        EXPECT_FALSE(FileExists(message)) << c.name;
        ASSERT_EQ(raws.size(), 1u) << c.name;
        std::string returned = ReadAll(raw + raws[0]);
        EXPECT_EQ(
            returned.rfind("From <Korvane@example.org>\r\nTo <ann@example.org>\r\n"
                           "Subject <Returned Mail>\r\nAuto-Submitted <auto-generated>\r\n\r\n",
                           0),
            0u)
            << returned;
        EXPECT_NE(returned.find("[Smtp Session]\r\n"), std::string::npos);
        EXPECT_NE(returned.find(c.turns.back().second), std::string::npos) << c.name;
        const std::string tail = "\r\n[Original Message Follows]\r\n" + kMessage;
        EXPECT_EQ(returned.substr(returned.size() - tail.size()), tail) << c.name;
        DeleteFile(raw + raws[0]);
    }
}

TEST_F(SmtpClientWndTest, ADroppedConnectionOrASilentPeerKeepsTheMessage) {
    {
        TestClient peer;
        Connected(peer);
        Script(peer, kUpToData);
        ASSERT_TRUE(peer.WaitFor("\r\n.\r\n"));
        peer.CloseSocket();  // gone before the final reply
        ASSERT_TRUE(Gone());
        EXPECT_TRUE(FileExists(message));
    }
    {
        TestClient peer;
        SmtpClientWnd& s = Connected(peer);
        Script(peer, {{"", "220 hi\r\n"}, {"EHLO", ""}});
        for (int tick = 0; tick < TcpWnd::kTimeoutTicks; ++tick) s.EvTimer(s.GetTimerId());
        ASSERT_TRUE(Gone());
        EXPECT_TRUE(FileExists(message));
        EXPECT_FALSE(FileExists(spool + "KV0003.LCK"));
        EXPECT_TRUE(RawFiles().empty());
        EXPECT_NE(shown.find("Connection timed out!"), std::string::npos);
    }
}

TEST_F(SmtpClientWndTest, HopsAreWalkedAndALookUpEndsWithItsSession) {
    platform::testing::DnsTestServer dns;
    dns.Add(platform::testing::A("down.example", "127.0.0.2"));  // nobody listens there
    dns.Add(platform::testing::A("up.example", "127.0.0.1"));
    dns.Silent("silent.example");
    platform::DnsResolver::Options options;
    options.servers = dns.Address();
    options.timeoutMs = 200;
    platform::DnsResolver resolver(options);
    context->dns = &resolver;
    Config().SetRemoteSmtpPort(port);

    // The first host refuses the connection: the second one takes it.
    {
        SmtpClientWnd& s = NewClient();
        const int number = s.GetTimerId();
        s.SetHops({"down.example", "up.example"});
        ASSERT_TRUE(s.ConnectNextHop());
        platform::StreamSocket accepted;
        ASSERT_TRUE(AcceptInto(accepted));
        std::string transcript;
        for (const auto& l : views.shown[number].transcript) transcript += l;
        EXPECT_NE(transcript.find("Host [down.example] resolved to [127.0.0.2]"),
                  std::string::npos);
        EXPECT_NE(transcript.find("Attempting TCP Connection to [up.example]"), std::string::npos);
        s.SetFinished(true);
        s.DisConnect();
        ASSERT_TRUE(Gone());
    }
    // A session that ends while its look-up is out cancels it: no answer reaches it later.
    {
        SmtpClientWnd& s = NewClient();
        s.SetHops({"silent.example"});
        ASSERT_TRUE(s.ConnectNextHop());
        EXPECT_EQ(resolver.Pending(), 2u);  // AAAA and A
        s.SetFinished(true);
        s.DisConnect();
        ASSERT_TRUE(Gone());
        EXPECT_EQ(resolver.Pending(), 0u);
        PumpFor(600);  // past the resolver's time-outs
    }
    // The message stays queued throughout.
    EXPECT_TRUE(FileExists(message));
    context->dns = nullptr;
}

TEST_F(SmtpClientWndTest, UnconnectedAtTheTimeOutTheSessionGoesToItsNextHop) {
    // The gateway is a hop like any other (NextHops puts it last where the settings want it).
    Config().SetGatewayName("127.0.0.1");
    Config().SetSpoolUndeliverable(1);
    Config().SetRemoteSmtpPort(port);
    SmtpClientWnd& s = NewClient();
    const int number = s.GetTimerId();
    s.SetHops({"192.0.2.1", "127.0.0.1"});  // the first never answers (TEST-NET-1)
    ASSERT_TRUE(s.ConnectNextHop());
    for (int tick = 0; tick < TcpWnd::kTimeoutTicks && !s.IsConnected(); ++tick) {
        s.EvTimer(number);
        QCoreApplication::processEvents();
    }
    platform::StreamSocket accepted;
    ASSERT_TRUE(AcceptInto(accepted));
    std::string transcript;
    for (const auto& l : views.shown[number].transcript) transcript += l;
    EXPECT_NE(transcript.find("Attempting TCP Connection to [127.0.0.1]"), std::string::npos);
    EXPECT_EQ(transcript.find("Spooling mail to default gateway."), std::string::npos);
    // The last hop too stays silent: the time-out ends the session, the message stays.
    for (int tick = 0; tick <= TcpWnd::kTimeoutTicks && registry.ConnectionCount() > 0; ++tick) {
        s.EvTimer(number);
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(Gone());
    EXPECT_TRUE(FileExists(message));
}

TEST_F(SmtpClientWndTest, MessagesQueuedTooLongGoBackAndServerMailIsNeverReturned) {
    fs::last_write_time(message, fs::file_time_type::clock::now() - std::chrono::hours(24 * 6));
    {
        TestClient peer;
        Connected(peer);
        Script(peer, {{"", "451 still busy\r\n"}});
        ASSERT_TRUE(Gone());
        EXPECT_FALSE(FileExists(message));
        ASSERT_EQ(RawFiles().size(), 1u);
        std::string returned = ReadAll(raw + RawFiles()[0]);
        EXPECT_NE(returned.find("could not be delivered for 5 days"), std::string::npos);
        DeleteFile(raw + RawFiles()[0]);
    }
    {
        ASSERT_TRUE(WriteAll(message, kMessage));
        TestClient peer;
        SmtpClientWnd& s = Connected(peer);
        s.SetSender("korvane@example.org");
        Script(peer, {{"", "550 go away\r\n"}});
        ASSERT_TRUE(Gone());
        EXPECT_FALSE(FileExists(message));
        EXPECT_TRUE(RawFiles().empty());
    }
}

}  // namespace
}  // namespace korvane::test
