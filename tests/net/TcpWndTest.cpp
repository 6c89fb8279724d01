// One TCP session over real loopback connections: taking over an accepted connection, the
// firewall, reading and sending with back-pressure, file transfers, the inactivity time-out,
// outbound connections (which end when their host cannot be found or reached), and the end
// of a session.
#include "net/TcpWnd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "NetFixture.h"
#include "config/Setup.h"
#include "net/TransferEncoder.h"
#include "platform/ProfileFile.h"

namespace korvane::test {
namespace {

using platform::StreamSocket;

std::string Line(const TestSession& s, const std::string& text) {
    return text::Format(text::kTranscriptLine, s.GetSocket().GetHandle(), text.c_str());
}

// Passes the pieces through and marks the end; records the pieces it was given.
struct MarkingEncoder : TransferEncoder {
    explicit MarkingEncoder(std::vector<std::size_t>& pieces, int& finishes)
        : pieces(pieces), finishes(finishes) {}
    void Encode(std::string_view piece, std::string& out) override {
        pieces.push_back(piece.size());
        out.append(piece);
    }
    void Finish(std::string& out) override {
        ++finishes;
        out += "<END>";
    }
    std::vector<std::size_t>& pieces;
    int& finishes;
};

class TcpWndTest : public NetTest {};

TEST_F(TcpWndTest, AcceptedSessionGreetsTalksAndIsDestroyedAfterItsCallback) {
    TestClient client;
    int allowed = 0;
    TestSession& session = Connected(client, &allowed);
    ASSERT_EQ(allowed, 1);
    const int number = session.GetTimerId();
    EXPECT_EQ(number, 1);
    EXPECT_EQ(session.GetRole(), TcpWnd::kRoleServer);
    EXPECT_TRUE(session.IsConnected());
    ASSERT_FALSE(session.GetTranscript().empty());
    EXPECT_EQ(session.GetTranscript().front(),
              Line(session, "Accepting TCP connection from [127.0.0.1]\r\n"));
    EXPECT_EQ(views.shown[number].title, "Smtp Connection");
    EXPECT_EQ(views.shown[number].peer, "127.0.0.1");
    ASSERT_TRUE(client.WaitFor("220 ready\r\n"));

    // Received bytes reach the protocol as they are, NULs included.
    bool insideCallback = false;
    int countInside = -1;
    session.onLine = [&](TestSession& s, const std::string& line) {
        if (line != "QUIT\r\n") return;
        s.SendData("221 bye\r\n");
        s.SetFinished(true);
        s.DisConnect();
        insideCallback = true;
        countInside = registry.ConnectionCount();  // not destroyed inside its own callback
    };
    client.SendAll(std::string("HELO a\0b\r\nNOOP\r\n", 16));
    ASSERT_TRUE(PumpUntil([&] { return session.record->lines.size() == 2; }));
    EXPECT_EQ(session.record->lines[0], std::string("HELO a\0b\r\n", 10));
    EXPECT_EQ(session.GetInactivityTicks(), TcpWnd::kTimeoutTicks);

    client.SendAll("QUIT\r\n");
    ASSERT_TRUE(PumpUntil([&] { return client.closed; }));
    EXPECT_TRUE(insideCallback);
    EXPECT_EQ(countInside, 1);
    EXPECT_EQ(client.received, "220 ready\r\n221 bye\r\n");
    ASSERT_TRUE(PumpUntil([&] { return registry.ConnectionCount() == 0; }));
    EXPECT_TRUE(views.shown[number].closed);
    // The transcript went to the log, one line end each.
    EXPECT_NE(shown.find("\r\n["), std::string::npos);
    EXPECT_NE(shown.find("Accepting TCP connection from [127.0.0.1]\r\n"), std::string::npos);
    EXPECT_EQ(shown.find("\r\n\r\n["), std::string::npos);
}

TEST_F(TcpWndTest, RefusedPeerSeesTheConnectionClosedWithoutAReply) {
    home.Write("firewall.dat", "# refuse everyone\r\n*.*.*.*\r\n");
    platform::ProfileFile(home.At("korvane.ini"))
        .WriteString("Firewall", "AllowOrPrevent", "PREVENT");
    TestClient client;
    int allowed = -1;
    TestSession& session = Connected(client, &allowed);
    EXPECT_EQ(allowed, 0);
    EXPECT_TRUE(session.IsFinished());
    EXPECT_EQ(session.record->greetings, 0);
    EXPECT_NE(session.Transcript().find(
                  "TCP connect attempted from [127.0.0.1]\r\n**FIREWALL ALERT**\r\nExcluded IP "
                  "attempting to connect.\r\nConnection refused."),
              std::string::npos);
    ASSERT_TRUE(PumpUntil([&] { return client.closed; }));
    EXPECT_EQ(client.received, "");
}

TEST_F(TcpWndTest, InactivityCountsDownInSecondsAndTimesOut) {
    TestClient client;
    TestSession& session = Connected(client);
    const int number = session.GetTimerId();
    for (int tick = 1; tick <= 100; ++tick) session.EvTimer(number);
    EXPECT_EQ(views.shown[number].countdown, "Inactivity timeout in 3:20");
    // Traffic starts the count again.
    client.SendAll("NOOP\r\n");
    ASSERT_TRUE(PumpUntil([&] { return !session.record->lines.empty(); }));
    EXPECT_EQ(session.GetInactivityTicks(), 300);

    struct Tick {
        int tick;
        const char* shown;
    } expected[] = {{1, "Inactivity timeout in 4:59"},
                    {10, "Inactivity timeout in 4:50"},
                    {240, "Inactivity timeout in 1:00"},
                    {299, "Inactivity timeout in 0:01"},
                    {300, "Inactivity timeout in 0:00"}};
    int next = 0;
    for (int tick = 1; tick <= 300; ++tick) {
        session.EvTimer(number);
        if (tick < 300) {
            EXPECT_EQ(session.record->timeouts, 0) << tick;
        }
        if (expected[next].tick == tick) {
            EXPECT_EQ(views.shown[number].countdown, expected[next++].shown);
        }
    }
    EXPECT_EQ(session.record->timeouts, 1);
    EXPECT_NE(session.Transcript().find("Connection timed out!\r\n"), std::string::npos);
    session.EvTimer(number);  // a closing session ticks no more
    EXPECT_EQ(session.record->timeouts, 1);
    EXPECT_TRUE(PumpUntil([&] { return client.closed; }));
}

TEST_F(TcpWndTest, ReceiveBufferIsBoundedAndNothingIsLost) {
    TestClient client;
    TestSession& session = Connected(client);
    session.consume = false;  // a protocol that cannot take anything yet
    std::string sent;
    for (int i = 0; i < 20000; ++i) sent += static_cast<char>(i % 251);  // NULs too, no line end
    client.SendAll(sent);

    std::string got;
    while (got.size() < sent.size()) {
        ASSERT_TRUE(PumpUntil([&] {
            return session.IsReadingPaused() ||
                   got.size() + session.ReceiveBuffer().size() == sent.size();
        }));
        ASSERT_LE(session.ReceiveBuffer().size(), TcpWnd::kReceiveBufferSize);
        if (session.IsReadingPaused()) {
            EXPECT_EQ(session.ReceiveBuffer().size(), 8192u);
        }
        got += session.ReceiveBuffer();
        session.ConsumeReceived(session.ReceiveBuffer().size());
        session.ResumeReading();
    }
    EXPECT_EQ(got, sent);
}

TEST_F(TcpWndTest, RepliesWaitForAPeerThatDoesNotReadAndThenArriveInOrder) {
    TestClient client;
    ASSERT_EQ(client.CreateSocket(), 0);
    client.SetReceiveBufferSize(4096);  // small system buffers, so that sends soon wait
    TestSession& session = Connected(client);
    session.GetSocket().SetSendBufferSize(4096);
    ASSERT_TRUE(client.WaitFor("220 ready\r\n"));
    client.reading = false;
    client.received.clear();
    std::string expected;
    for (int i = 0; i < 4000; ++i) {
        std::string reply = text::Format("250-line %05d ", i) + std::string(80, 'x') + "\r\n";
        session.SendData(reply);
        expected += reply;
    }
    EXPECT_GT(session.GetPendingOutput(), TcpWnd::kOutputPauseLimit);
    // While that much waits, nothing more is read from the peer.
    client.SendAll("NOOP\r\n");
    PumpFor(100);
    EXPECT_TRUE(session.record->lines.empty());
    EXPECT_TRUE(session.IsReadingPaused());

    client.reading = true;
    client.Drain();
    ASSERT_TRUE(PumpUntil([&] { return client.received.size() == expected.size(); }));
    EXPECT_EQ(client.received, expected);
    ASSERT_TRUE(PumpUntil([&] { return session.record->lines.size() == 1; }));
    EXPECT_EQ(session.GetPendingOutput(), 0u);

    // Past the hard limit the session ends instead of growing.
    session.SendData(std::string(TcpWnd::kOutputLimit + 1, 'x'));
    EXPECT_TRUE(session.IsClosing());
    EXPECT_NE(session.Transcript().find("Winsock Error 10055"), std::string::npos);
    EXPECT_NE(shown.find("Peer is not reading what is sent to it.\r\n"), std::string::npos);
}

TEST_F(TcpWndTest, FileTransferGoesOutInChunksBetweenTheRepliesAroundIt) {
    TestClient client;
    TestSession& session = Connected(client);
    std::string file;
    for (int i = 0; i < 300000; ++i) file += static_cast<char>('a' + i % 26);
    home.Write("message.msg", file);
    home.Write("empty.msg", "");

    std::vector<std::size_t> pieces;
    int finishes = 0;
    EXPECT_FALSE(session.StartTransfer(home.At("missing.msg"),
                                       std::make_unique<MarkingEncoder>(pieces, finishes)));
    session.SendData("+OK 300000 octets\r\n");
    ASSERT_TRUE(session.StartTransfer(home.At("message.msg"),
                                      std::make_unique<MarkingEncoder>(pieces, finishes)));
    session.SendData("+OK next\r\n");  // queued behind the whole file
    ASSERT_TRUE(session.StartTransfer(home.At("empty.msg"),
                                      std::make_unique<MarkingEncoder>(pieces, finishes)));

    const std::string expected =
        "220 ready\r\n+OK 300000 octets\r\n" + file + "<END>+OK next\r\n<END>";
    ASSERT_TRUE(PumpUntil([&] { return client.received.size() >= expected.size(); }));
    EXPECT_EQ(client.received, expected);
    EXPECT_EQ(finishes, 2);
    std::size_t total = 0;
    for (std::size_t p : pieces) {
        EXPECT_LE(p, TcpWnd::kChunkSize);
        total += p;
    }
    EXPECT_EQ(total, file.size());
    EXPECT_EQ(session.record->completedTransfers, 2);
    EXPECT_EQ(session.GetTransferPhase(), 2);
    EXPECT_EQ(session.GetTransferredBytes(), static_cast<long>(file.size() + 10));
    EXPECT_EQ(views.shown[session.GetTimerId()].bytes, session.GetTransferredBytes());
    const std::string& transcript = session.Transcript();
    EXPECT_NE(transcript.find(Line(session, "Transfer Complete.\r\n")), std::string::npos);
}

TEST_F(TcpWndTest, MessagesGoOutDotStuffedAcrossChunkBorders) {
    TestClient client;
    TestSession& session = Connected(client);
    // The lone dot starts the second 4096-byte chunk.
    const std::string filler(4094, 'x');
    home.Write("dots.msg", filler + "\r\n.\r\n..two\r\n.\r\nend");
    home.Write("top.msg", "Subject: s\r\n\r\nl1\r\n.\r\nl3\r\n" + std::string(20000, 'y'));
    ASSERT_TRUE(session.StartTransfer(home.At("dots.msg"), std::make_unique<DotStuffingEncoder>()));
    ASSERT_TRUE(session.StartTransfer(home.At("top.msg"), std::make_unique<TopEncoder>(2)));
    const std::string expected = "220 ready\r\n" + filler +
                                 "\r\n..\r\n...two\r\n..\r\nend\r\n.\r\n"
                                 "Subject: s\r\n\r\nl1\r\n..\r\n.\r\n";
    ASSERT_TRUE(PumpUntil([&] { return session.record->completedTransfers == 2; }));
    ASSERT_TRUE(PumpUntil([&] { return client.received.size() >= expected.size(); }));
    EXPECT_EQ(client.received, expected);
}

TEST_F(TcpWndTest, ClosedByThePeer) {
    TestClient client;
    TestSession& session = Connected(client);
    ASSERT_TRUE(client.WaitFor("220 ready\r\n"));  // closing with unread data would reset
    int handle = session.GetSocket().GetHandle();
    auto record = session.record;
    client.CloseSocket();
    ASSERT_TRUE(PumpUntil([&] { return record->disconnects == 1; }));
    EXPECT_TRUE(record->finishedAtEnd);
    EXPECT_NE(shown.find(text::Format("[%d]  Connection closed by remote system\r\n", handle)),
              std::string::npos);
}

TEST_F(TcpWndTest, ATalkativeSessionGivesTheLogItsHeadItsTailAndHowMuchWasLeftOut) {
    TestSession& session = NewSession();
    const int number = session.GetTimerId();
    const int lines = 20000;  // about 400 KB of transcript
    for (int i = 0; i < lines; ++i) session.UpdateSessionLog(text::Format("NOOP %05d\r\n", i));
    session.UpdateSessionLog("the last word\r\n");
    shown.clear();
    session.DisConnect();

    // The console saw every line; the log gets the first 64 KiB, one line saying what was
    // left out, and the last lines.
    EXPECT_EQ(views.shown[number].transcript.size(), static_cast<std::size_t>(lines + 1));
    EXPECT_LT(shown.size(), TcpWnd::kSessionLogLimit + TcpWnd::kSessionLogTail + 200);
    std::vector<std::string> logged;
    for (std::size_t at = 0; at < shown.size();) {
        std::size_t end = shown.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        logged.push_back(shown.substr(at, end + 2 - at));
        at = end + 2;
    }
    ASSERT_GT(logged.size(), 3u);
    EXPECT_EQ(logged[0], "\r\n");
    auto note = std::find_if(logged.begin(), logged.end(), [](const std::string& l) {
        return l.find("left out of the log") != std::string::npos;
    });
    ASSERT_NE(note, logged.end());
    const std::size_t head = static_cast<std::size_t>(note - logged.begin()) - 1;
    const std::size_t tail = static_cast<std::size_t>(logged.end() - note) - 1;
    for (std::size_t i = 0; i < head; ++i) {
        ASSERT_EQ(logged[1 + i], Line(session, text::Format("NOOP %05zu\r\n", i)));
    }
    EXPECT_LE(head * logged[1].size(), TcpWnd::kSessionLogLimit);
    EXPECT_GT((head + 1) * logged[1].size(), TcpWnd::kSessionLogLimit);
    EXPECT_EQ(logged.back(), Line(session, "the last word\r\n"));
    const std::size_t left = lines + 1 - head - tail;
    EXPECT_EQ(*note, Line(session, text::Format(text::kTranscriptOmitted,
                                                std::to_string(left * logged[1].size()).c_str(),
                                                std::to_string(left).c_str())));
    EXPECT_EQ(*(note + 1), Line(session, text::Format("NOOP %05zu\r\n", head + left)));
}

TEST_F(TcpWndTest, OutboundConnectionsEndWhenTheirHostCannotBeFoundOrReached) {
    StreamSocket accepted;
    // A dotted address connects at once.
    TestSession& direct = NewSession();
    direct.SetRole(TcpWnd::kRoleClient);
    ASSERT_EQ(direct.ConnectToHost("127.0.0.1", port), 1);
    ASSERT_TRUE(PumpUntil([&] { return direct.IsConnected(); }));
    // Until the connection is made there is no socket number.
    EXPECT_EQ(direct.Transcript(), "[-1] Attempting TCP Connection to [127.0.0.1]\r\n");
    EXPECT_EQ(views.shown[direct.GetTimerId()].peer, "127.0.0.1");
    EXPECT_TRUE(AcceptInto(accepted));

    // A name is looked up first; the configuration is never written (not even for the gateway).
    setup->SetGatewayName("LOCALHOST");
    TestSession& named = NewSession();
    ASSERT_EQ(named.ConnectToHost("localhost", port), 1);
    EXPECT_NE(named.Transcript().find("DNS resolution of [localhost] in progress...\r\n"),
              std::string::npos);
    ASSERT_TRUE(PumpUntil([&] { return named.IsConnected(); }));
    EXPECT_NE(named.Transcript().find("] resolved to [127.0.0.1]\r\n"), std::string::npos);
    EXPECT_EQ(setup->GetGatewayIp(), "");
    EXPECT_TRUE(AcceptInto(accepted));

    // A host that cannot be found ends the session, SMTP and POP3 alike, gateway or not: where
    // else an outbound message goes is its hop list's business.
    for (SessionService service : {SessionService::Smtp, SessionService::Pop}) {
        TestSession& lost = NewSession(service);
        lost.ConnectToHost("localhost", 25);
        lost.DoHostNotification(lost.GetHostRequest() + 1, 0);  // not its look-up
        EXPECT_EQ(lost.record->disconnects, 0);
        auto record = lost.record;  // the session goes once it has ended
        lost.DoHostNotification(lost.GetHostRequest(), 11001);
        EXPECT_NE(record->transcript.find("Host [localhost] couldn't be resolved.\r\n"),
                  std::string::npos);
        EXPECT_EQ(record->transcript.find("gateway"), std::string::npos);
        EXPECT_EQ(record->disconnects, 1);
    }

    // A refused connection ends the session.
    std::uint16_t closed = FreePort();
    TestSession& refused = NewSession();
    refused.ConnectToHost("127.0.0.1", closed);
    auto down = refused.record;
    ASSERT_TRUE(PumpUntil([&] { return down->disconnects == 1; }));
    EXPECT_NE(down->transcript.find(
                  "Winsock Error 10061 (WSAECONNREFUSED): The connection was refused\r\n"),
              std::string::npos);
    EXPECT_NE(down->transcript.find("Error attempting to connect\r\n"), std::string::npos);
    EXPECT_EQ(down->transcript.find("gateway"), std::string::npos);
}

TEST_F(TcpWndTest, DestroyingSessionsWithCallbacksPendingIsSafe) {
    // A look-up under way, a timer running, data and a close waiting: all dropped with it
    // (anything delivered afterwards would reach freed memory, which the sanitizer reports).
    TestClient client;
    TestSession& busy = Connected(client);
    busy.ConnectToHost("localhost", port);
    client.SendAll("NOOP\r\n");
    client.CloseSocket();
    TestSession& resolving = NewSession();
    resolving.ConnectToHost("localhost", port);
    registry.DestroyAll();
    EXPECT_EQ(registry.ConnectionCount(), 0);
    PumpFor(300);

    // Released but not yet destroyed: still counted, gone on the next turn of the loop.
    TestSession& ending = NewSession();
    ending.SetFinished(true);
    ending.DisConnect();
    EXPECT_EQ(registry.ConnectionCount(), 1);
    EXPECT_EQ(registry.Find(ending.GetTimerId()), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return registry.ConnectionCount() == 0; }));
}

// Closing a session's window asks the operator: no keeps the session, yes ends it as any end
// does. A close for a session that has gone, or for one that ends while the question is open,
// does nothing more.
TEST_F(TcpWndTest, TheOperatorClosesASessionThroughItsWindow) {
    TestClient client;
    TestSession& session = Connected(client);
    const int number = session.GetTimerId();
    auto record = session.record;
    ASSERT_TRUE(client.WaitFor("220 ready\r\n"));

    // The console's call returns at once; the question comes on a later turn of the loop.
    views.shown[number].close();
    EXPECT_TRUE(console.boxes.empty());
    ASSERT_TRUE(PumpUntil([&] { return !console.boxes.empty(); }));
    EXPECT_EQ(console.boxes[0].title, "Program Question");
    EXPECT_EQ(console.boxes[0].text, text::kSmtpCloseQuestion);
    PumpFor(20);
    EXPECT_EQ(record->disconnects, 0);  // no
    EXPECT_FALSE(session.IsClosing());

    console.answers = {true};
    views.shown[number].close();
    ASSERT_TRUE(PumpUntil([&] { return record->disconnects == 1; }));
    EXPECT_TRUE(record->finishedAtEnd);
    EXPECT_NE(record->transcript.find("] Session closed by the operator.\r\n"), std::string::npos);
    ASSERT_TRUE(PumpUntil([&] { return client.closed && registry.ConnectionCount() == 0; }));
    EXPECT_TRUE(views.shown[number].closed);
    views.shown[number].close();
    PumpFor(20);
    EXPECT_EQ(console.boxes.size(), 2u);

    // Ended and destroyed while the operator is being asked (the loop runs meanwhile).
    TestClient other;
    TestSession& second = Connected(other);
    auto secondRecord = second.record;
    console.answers = {true};
    console.whileAsking = [&] {
        second.SetFinished(true);
        second.DisConnect();
        registry.DestroyReleased();
    };
    views.shown[second.GetTimerId()].close();
    ASSERT_TRUE(PumpUntil([&] { return console.boxes.size() == 3u; }));
    console.whileAsking = nullptr;
    PumpFor(20);
    EXPECT_EQ(secondRecord->disconnects, 1);
    EXPECT_EQ(registry.ConnectionCount(), 0);
}

TEST_F(TcpWndTest, OnlyProgressRestartsTheTimeOutAndALifetimeEndsEverySession) {
    TestClient client;
    TestSession& session = Connected(client);
    const int number = session.GetTimerId();
    session.consume = false;
    // What arrives after five more quiet ticks, and whether the count starts again from 300
    // (bytes add up: the greeting's 11, then each case's, until they make kProgressBytes).
    struct Case {
        std::string bytes;
        bool data;
        bool restarts;
    } cases[] = {
        {"N", false, false},                   // a byte of a command: a trickle
        {"O", false, false},                   // and another
        {"OP\r\n", false, true},               // the command line is complete
        {"x\r\n", true, false},                // message data: a line end is not enough
        {std::string(300, 'y'), true, false},  // nor are 300 bytes
        {std::string(300, 'z'), true, true},   // 600 bytes are
        {std::string(600, 'w'), false, true},
    };
    for (const Case& c : cases) {
        session.receivingData = c.data;
        for (int i = 0; i < 5; ++i) session.EvTimer(number);
        const int before = session.GetInactivityTicks();
        client.SendAll(c.bytes);
        ASSERT_TRUE(PumpUntil([&] { return session.ReceiveBuffer().size() == c.bytes.size(); }));
        EXPECT_EQ(session.GetInactivityTicks(), c.restarts ? 300 : before) << c.bytes.substr(0, 8);
        session.ConsumeReceived(c.bytes.size());
    }

    // A session that keeps talking still ends at its lifetime.
    session.receivingData = false;
    while (session.GetLifetimeTicks() < TcpWnd::kLifetimeTicks - 1) {
        session.EvTimer(number);
        if (session.GetInactivityTicks() > 2) continue;
        client.SendAll("NOOP\r\n");
        ASSERT_TRUE(PumpUntil([&] { return session.GetInactivityTicks() == 300; }));
    }
    EXPECT_EQ(session.record->timeouts, 0);
    session.EvTimer(number);
    EXPECT_EQ(session.record->timeouts, 1);
    EXPECT_NE(session.Transcript().find("Session lifetime of 3 hours reached.\r\n"),
              std::string::npos);
    EXPECT_TRUE(PumpUntil([&] { return client.closed; }));
}

TEST_F(TcpWndTest, WindowNumbersRunToOneThousandAndSkipLiveSessions) {
    TestSession& first = NewSession();
    EXPECT_EQ(first.GetTimerId(), 1);
    for (int expected = 2; expected <= 1000; ++expected) ASSERT_EQ(registry.NextNumber(), expected);
    EXPECT_EQ(registry.NextNumber(), 2);  // 1 is still in use
    first.DisConnect();
    ASSERT_TRUE(PumpUntil([&] { return registry.ConnectionCount() == 0; }));
    for (int i = 3; i <= 1000; ++i) registry.NextNumber();
    EXPECT_EQ(registry.NextNumber(), 1);

    // Every number taken: none is handed out twice.
    for (int i = 0; i < 1000; ++i) NewSession();
    EXPECT_EQ(registry.ConnectionCount(), 1000);
    EXPECT_EQ(registry.NextNumber(), 0);
}

TEST(TcpWndAddresses, AtMostTwoAddressesOfAHostOneOfEachFamilyFirst) {
    struct Case {
        std::vector<std::string> six, four, picked;
    } cases[] = {
        {{"2001:db8::1", "2001:db8::2"}, {"192.0.2.1", "192.0.2.2"}, {"2001:db8::1", "192.0.2.1"}},
        {{}, {"192.0.2.1", "192.0.2.2", "192.0.2.3"}, {"192.0.2.1", "192.0.2.2"}},
        {{"2001:db8::1", "2001:db8::2", "2001:db8::3"}, {}, {"2001:db8::1", "2001:db8::2"}},
        {{}, {"192.0.2.1"}, {"192.0.2.1"}},
        {{}, {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TcpWnd::PickAddresses({c.six, c.four, ""}), c.picked);
    }
}

}  // namespace
}  // namespace korvane::test
