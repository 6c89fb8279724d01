// The socket layer: addresses, error codes, the dispatch rules, and real loopback connections
// whose notifications arrive on the event loop the way the server's socket interface sends them.
#include "platform/Socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TestHome.h"
#include "platform/SocketAddress.h"
#include "platform/SocketManager.h"

namespace korvane::platform {
namespace {

using test::PumpUntil;

// Runs the loop for a short while (for checking that nothing arrives).
void PumpFor(int ms) {
    // Processes events in 5 ms slices until ms have passed. It follows PumpUntil to show that no
    // further notification arrives.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// One notification as a hook received it: the event code and the error code that came with it.
struct Event {
    int event;
    int error;
    bool operator==(const Event& o) const { return event == o.event && error == o.error; }
};

// A stream socket that records what its hooks receive.
class RecordingSocket : public StreamSocket {
  public:
    std::vector<Event> events;
    std::function<void(int event)> onEvent;

    int DoReadNotification(int h, int e) override {
        // Each hook records through Record, so StreamSocket's own handling still runs.
        return Record(kFdRead, e, [&] { return StreamSocket::DoReadNotification(h, e); });
    }
    int DoWriteNotification(int h, int e) override {
        return Record(kFdWrite, e, [&] { return StreamSocket::DoWriteNotification(h, e); });
    }
    int DoAcceptNotification(int h, int e) override {
        return Record(kFdAccept, e, [&] { return StreamSocket::DoAcceptNotification(h, e); });
    }
    int DoConnectNotification(int h, int e) override {
        return Record(kFdConnect, e, [&] { return StreamSocket::DoConnectNotification(h, e); });
    }
    int DoCloseNotification(int h, int e) override {
        return Record(kFdClose, e, [&] { return StreamSocket::DoCloseNotification(h, e); });
    }

    int Count(int event) const {
        int n = 0;
        for (const Event& e : events) n += e.event == event ? 1 : 0;
        return n;
    }

  private:
    int Record(int event, int error, const std::function<int()>& base) {
        // The base handler runs first, so onEvent sees the socket already updated for this event.
        // The result sits in a local, so it can still be returned if onEvent destroyed the object.
        int result = base();
        events.push_back({event, error});
        if (onEvent) onEvent(event);  // may destroy this socket: nothing after it
        return result;
    }
};

// Stands in for a forward window. Its fixed 7 makes a forwarded call easy to spot in Dispatch's
// return value.
struct Target : SocketEventTarget {
    std::vector<Event> got;
    int DoSocketNotification(int, int event, int error) override {
        got.push_back({event, error});
        return 7;
    }
};

// A listener on a free loopback port.
class Loopback : public ::testing::Test {
  protected:
    void SetUp() override {
        // Port 0 lets the system pick a free port, which GetMyAddress reads back after binding.
        ASSERT_EQ(listener.CreateSocket(), 0);
        ASSERT_EQ(listener.BindSocket(
                      INetSocketAddress(0, INetSocketAddress::ConvertAddress("127.0.0.1"))),
                  0);
        ASSERT_EQ(listener.Listen(5), 0);
        ASSERT_EQ(listener.StartAcceptNotification(), 0);
        INetSocketAddress bound;
        ASSERT_EQ(listener.GetMyAddress(bound), 0);
        port = bound.GetPort();
    }

    // Connects client to the listener and accepts into server; both armed for regular events.
    void Connect(RecordingSocket& client, RecordingSocket& server) {
        // The accept count is taken beforehand because one listener serves every Connect in a
        // test, and only this connection's new accept is awaited.
        int accepts = listener.Count(kFdAccept);
        ASSERT_EQ(client.CreateSocket(), 0);
        ASSERT_EQ(client.StartRegularNotification(), 0);
        int rc =
            client.Connect(INetSocketAddress(port, INetSocketAddress::ConvertAddress("127.0.0.1")));
        // A non-blocking connect may finish at once with 0 or report would-block. Either way the
        // connect notification follows.
        if (rc != 0) {
            ASSERT_EQ(client.GetLastError(), kWsaEWouldBlock);
        }
        PumpUntil(
            [&] { return listener.Count(kFdAccept) > accepts && client.Count(kFdConnect) > 0; });
        ASSERT_EQ(listener.Count(kFdAccept), accepts + 1);
        // The client's first notification is the connect, with no error.
        ASSERT_EQ(client.events.front(), (Event{kFdConnect, 0}));
        EXPECT_EQ(client.GetState(), StreamSocket::kConnected);
        ASSERT_EQ(listener.Accept(server), 0);
        EXPECT_EQ(server.GetState(), StreamSocket::kConnected);
        // The accepted socket gets regular notifications only after Accept has filled it.
        ASSERT_EQ(server.StartRegularNotification(), 0);
    }

    RecordingSocket listener;
    std::uint16_t port = 0;
};

TEST(SocketAddress, InetViewOfTheSixteenBytes) {
    INetSocketAddress any;
    EXPECT_EQ(any.GetFamily(), 2);
    EXPECT_EQ(any.GetPort(), 0);
    EXPECT_EQ(any.GetNetworkAddress(), 0u);

    INetSocketAddress a(2525, INetSocketAddress::ConvertAddress("10.1.2.3"));
    EXPECT_EQ(a.GetPort(), 2525);
    // The port is stored high byte first: 2525 >> 8 is 9.
    EXPECT_EQ(a.GetData()[0], 2525 >> 8);  // network byte order in the record
    EXPECT_EQ(INetSocketAddress::ConvertAddress(a.GetNetworkAddress()), "10.1.2.3");
    INetSocketAddress b;
    b.SetAddress(2, 2525, INetSocketAddress::ConvertAddress("10.1.2.3"));
    EXPECT_TRUE(a == b);
    b.SetPort(25);
    EXPECT_FALSE(a == b);

    // Setting copies at most 14 bytes; equality looks at all of them.
    const std::uint8_t bytes[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    SocketAddress x, y;
    x.Set(2, bytes, sizeof bytes);
    y.Set(2, bytes, 14);
    EXPECT_TRUE(x == y);
    // Setting 13 bytes after 14 makes the two differ, so Set clears the bytes it does not copy
    // instead of keeping the earlier fourteenth.
    y.Set(2, bytes, 13);
    EXPECT_FALSE(x == y);

    struct Case {
        const char* text;
        bool dotted;
    } cases[] = {{"10.1.2.3", true},          {"127.0.0.1", true}, {"255.255.255.255", false},
                 {"mail.example.org", false}, {"", false},         {"10.1.2.300", false}};
    for (const Case& c : cases)
        EXPECT_EQ(INetSocketAddress::IsAddressDottedDecimal(c.text), c.dotted) << c.text;
}

TEST(SocketAddress, IpViewOfEitherFamily) {
    struct Case {
        const char* text;
        bool ok;
        bool v6;
        const char* shown;
    } cases[] = {
        {"192.0.2.1", true, false, "192.0.2.1"},
        {"2001:db8::1", true, true, "2001:db8::1"},
        {"[::1]", true, true, "::1"},
        {"::ffff:192.0.2.7", true, true, "192.0.2.7"},  // IPv4 carried in IPv6
        {"[192.0.2.1]", false, false, ""},
        {"mail.example.org", false, false, ""},
        {"2001:db8::1::2", false, false, ""},
    };
    for (const Case& c : cases) {
        SocketAddress a;
        ASSERT_EQ(SocketAddress::FromText(c.text, 2525, a), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(a.IsInet6(), c.v6) << c.text;
        // The mapped address in the fourth case is shown as IPv4 text even though IsInet6 is true
        // and its record is 28 bytes.
        EXPECT_EQ(a.GetIpText(), c.shown) << c.text;
        EXPECT_EQ(a.GetIpPort(), 2525) << c.text;
        EXPECT_EQ(a.RecordLength(), c.v6 ? 28 : 16) << c.text;
        SocketAddress copy;
        std::uint8_t record[28] = {};
        a.ToStorage(record);
        // Writing the record out and reading back RecordLength bytes gives an equal address.
        copy.FromStorage(record, a.RecordLength());
        EXPECT_TRUE(copy == a) << c.text;
    }
    EXPECT_EQ(SocketAddress::Any(kAddressFamilyInet6, 25).GetIpText(), "::");
    EXPECT_EQ(SocketAddress::Any(kAddressFamilyInet, 25).GetIpText(), "0.0.0.0");
    // AddressLiteral adds the "IPv6:" prefix only to IPv6 text.
    EXPECT_EQ(AddressLiteral("2001:db8::1"), "IPv6:2001:db8::1");
    EXPECT_EQ(AddressLiteral("192.0.2.1"), "192.0.2.1");
}

TEST(SocketAddress, ConnectsOverIpv6Loopback) {
    RecordingSocket listener, client, server;
    listener.SetSocketStyle(kAddressFamilyInet6, 1, 0);
    // The test is skipped, not failed, when the host cannot create or bind IPv6 sockets.
    if (listener.CreateSocket() != 0) GTEST_SKIP() << "no IPv6 on this host";
    SocketAddress loopback;
    ASSERT_TRUE(SocketAddress::FromText("::1", 0, loopback));
    ASSERT_EQ(listener.SetV6Only(true), 0);
    if (listener.BindSocket(loopback) != 0) GTEST_SKIP() << "no IPv6 loopback on this host";
    ASSERT_EQ(listener.Listen(5), 0);
    ASSERT_EQ(listener.StartAcceptNotification(), 0);
    SocketAddress bound;
    ASSERT_EQ(listener.GetMyAddress(bound), 0);
    EXPECT_EQ(bound.GetIpText(), "::1");

    client.SetSocketStyle(kAddressFamilyInet6, 1, 0);
    ASSERT_EQ(client.CreateSocket(), 0);
    ASSERT_EQ(client.StartRegularNotification(), 0);
    SocketAddress target;
    ASSERT_TRUE(SocketAddress::FromText("::1", bound.GetIpPort(), target));
    if (client.Connect(target) != 0) {
        ASSERT_EQ(client.GetLastError(), kWsaEWouldBlock);
    }
    PumpUntil([&] { return listener.Count(kFdAccept) > 0 && client.Count(kFdConnect) > 0; });
    ASSERT_EQ(listener.Accept(server), 0);
    EXPECT_EQ(server.GetPeerAddress().GetIpText(), "::1");
    // The client's peer port is the port the listener was bound to.
    EXPECT_EQ(client.GetPeerAddress().GetIpPort(), bound.GetIpPort());
}

TEST(SocketError, ErrnoMapsOntoTheSocketCodes) {
    struct Case {
        int err;
        int code;
    } cases[] = {{0, 0},
                 {EWOULDBLOCK, 10035},
                 {ECONNREFUSED, 10061},
                 {EADDRINUSE, 10048},
                 {ETIMEDOUT, 10060},
                 {ECONNRESET, 10054},
                 {EHOSTUNREACH, 10065},
                 {ENETUNREACH, 10051},
                 {EACCES, 10013},
                 {EMFILE, 10024},
                 {EADDRNOTAVAIL, 10049},
                 {EPIPE, 10058}};
    // errno 0 maps to 0, and each listed errno maps to its fixed code. 10035, the code for
    // EWOULDBLOCK, is what the loopback tests see as kWsaEWouldBlock.
    for (const Case& c : cases) EXPECT_EQ(SocketErrorFromErrno(c.err), c.code) << c.err;
}

TEST(Socket, DispatchForwardsOrCallsTheHookForItsOwnHandleOnly) {
    RecordingSocket s;
    ASSERT_EQ(s.CreateSocket(), 0);
    int h = s.GetHandle();

    // Dispatch returns 0 for a handle that is not its own. It returns 1 for its own handle even
    // when the event is unknown, and then calls no hook.
    EXPECT_EQ(s.Dispatch(h + 1, kFdRead, 0), 0);  // another socket's notification
    EXPECT_EQ(s.Dispatch(h, 64, 0), 1);           // no such event
    EXPECT_TRUE(s.events.empty());

    EXPECT_EQ(s.Dispatch(h, kFdRead, 0), 1);
    EXPECT_EQ(s.Dispatch(h, kFdConnect, 10061), 1);
    EXPECT_EQ(s.events, (std::vector<Event>{{kFdRead, 0}, {kFdConnect, 10061}}));
    EXPECT_EQ(s.GetState(), StreamSocket::kNotConnected);
    // A connect notification with an error leaves the socket not connected and stores the error as
    // its last error.
    EXPECT_EQ(s.GetLastError(), 10061);

    Target window;
    s.SetForwardWindow(&window);
    s.SetForwardMask(kFdRead | kFdClose);
    // A forwarded event reaches only the target, Dispatch returns the target's result, and no hook
    // records it.
    EXPECT_EQ(s.Dispatch(h, kFdClose, 10054), 7);  // the window's result
    EXPECT_EQ(s.Dispatch(h, kFdWrite, 0), 1);      // not in the mask: the hook
    EXPECT_EQ(window.got, (std::vector<Event>{{kFdClose, 10054}}));
    EXPECT_EQ(s.events.back(), (Event{kFdWrite, 0}));
}

TEST(Socket, SettingsAndHandleOwnership) {
    StreamSocket s;
    s.SetMaxReadBufferSize(0);
    s.SetMaxReadBufferSize(-5);
    // Zero and negative sizes are ignored and 8192 stays; positive sizes are taken as given.
    EXPECT_EQ(s.GetMaxReadBufferSize(), 8192);
    s.SetMaxReadBufferSize(100);
    EXPECT_EQ(s.GetMaxReadBufferSize(), 100);
    EXPECT_EQ(s.ConvertProtocol(nullptr), 6);
    EXPECT_EQ(s.ConvertProtocol("udp"), 17);
    EXPECT_EQ(s.ConvertProtocol("icmp"), 0);
    // ShutDownSocket with no handle yet returns 0 without doing anything.
    EXPECT_EQ(s.ShutDownSocket(2), 0);  // no handle: success at once

    ASSERT_EQ(s.CreateSocket(), 0);
    EXPECT_EQ(s.SetReuseAddress(true), 0);
    EXPECT_EQ(s.GetReuseAddress(), 1);
    EXPECT_EQ(s.SetRoute(false), 0);
    EXPECT_EQ(s.GetRoute(), 0);
    EXPECT_EQ(s.SetLinger(true, 5), 0);
    int seconds = 0;
    // GetLinger returns 1 when lingering is on and writes the seconds through the pointer.
    EXPECT_EQ(s.GetLinger(&seconds), 1);
    EXPECT_EQ(seconds, 5);

    // A borrowed handle outlives the object; an owned one does not.
    int fd = -1;
    {
        StreamSocket borrowing;
        ASSERT_EQ(borrowing.CreateSocket(), 0);
        fd = borrowing.GetHandle();
        borrowing.SetBorrowedHandle(true);
    }
    // The borrowing object's destructor left its descriptor open, so fcntl still succeeds on it.
    EXPECT_NE(::fcntl(fd, F_GETFD), -1);
    {
        StreamSocket owning;
        StreamSocket from;
        ASSERT_EQ(from.CreateSocket(), 0);
        from.SetBorrowedHandle(false);
        int taken = from.GetHandle();
        owning.AdoptConnection(from);
        EXPECT_EQ(owning.GetHandle(), taken);
        // AdoptConnection moves the handle: from is left with kInvalidSocket, so only owning
        // closes it. The test closes the borrowed descriptor itself and then tracks the adopted
        // one.
        EXPECT_EQ(from.GetHandle(), kInvalidSocket);
        ::close(fd);
        fd = taken;
    }
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    // owning's destructor closed the adopted descriptor, so fcntl fails with EBADF.
    EXPECT_EQ(errno, EBADF);
}

TEST_F(Loopback, NotificationsOfAConnectionsLife) {
    RecordingSocket client, server;
    Connect(client, server);

    // Connected sockets report once that they can send; no more until a send would block.
    PumpUntil([&] { return client.Count(kFdWrite) > 0 && server.Count(kFdWrite) > 0; });
    PumpFor(50);
    EXPECT_EQ(client.Count(kFdWrite), 1);
    EXPECT_EQ(server.Count(kFdWrite), 1);

    // Bytes, NULs included, arrive as a read notification; nothing waiting reads as 0 bytes.
    const std::string sent("HELO a\0b\r\n", 10);
    int length = static_cast<int>(sent.size());
    ASSERT_EQ(client.Write(sent.data(), length), 0);
    // Write returns 0 and leaves length at 10, so all ten bytes went in one call.
    EXPECT_EQ(length, 10);
    PumpUntil([&] { return server.Count(kFdRead) > 0; });
    ASSERT_EQ(server.Count(kFdRead), 1);
    // GetDriverWaitingSize gives the bytes ready to read, here all ten.
    EXPECT_EQ(server.GetDriverWaitingSize(), 10);
    char buf[64];
    length = 4;
    ASSERT_EQ(server.Read(buf, length), 0);
    EXPECT_EQ(std::string(buf, 4), "HELO");
    length = sizeof buf;
    // With the whole buffer offered, Read returns the remaining six bytes and sets length to 6.
    ASSERT_EQ(server.Read(buf, length), 0);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(length)), sent.substr(4));
    length = sizeof buf;
    ASSERT_EQ(server.Read(buf, length), 0);
    EXPECT_EQ(length, 0);
    // With nothing waiting, Read still returns 0, but it sets length to 0 and stores would-block
    // as the last error.
    EXPECT_EQ(server.GetLastError(), kWsaEWouldBlock);

    // The peer closes: a close notification with no error, once.
    client.CloseSocket();
    PumpUntil([&] { return server.Count(kFdClose) > 0; });
    PumpFor(50);
    EXPECT_EQ(server.Count(kFdClose), 1);
    EXPECT_EQ(server.events.back(), (Event{kFdClose, 0}));
    // The second read notification came only after the first was read (armed again by Read).
    EXPECT_EQ(server.Count(kFdRead), 1);
}

TEST_F(Loopback, SendsThatWouldBlockArmWriteReadinessAgain) {
    RecordingSocket client, server;
    Connect(client, server);
    PumpUntil([&] { return server.Count(kFdWrite) > 0; });
    // A 4096-byte send buffer makes the kernel buffers fill sooner. The loop sends 64 KiB blocks,
    // at most 1000 of them, and stops at the first non-zero code.
    ASSERT_EQ(server.SetSendBufferSize(4096), 0);
    // Fill everything the system buffers; the peer reads nothing yet.
    std::string block(65536, 'x');
    int code = 0;
    for (int i = 0; i < 1000 && code == 0; ++i) {
        int length = static_cast<int>(block.size());
        code = server.MyWriteRoutine(block.data(), length);
    }
    EXPECT_EQ(code, kWsaEWouldBlock);
    EXPECT_EQ(server.GetLastError(), 0);  // MyWriteRoutine does not store it
    char sink[65536];
    int drained = 0;
    // The client drains its side on every poll. The server's second write notification then shows
    // that the blocked send armed write readiness again.
    PumpUntil([&] {
        int length = sizeof sink;
        client.Read(sink, length);
        drained += length;
        return server.Count(kFdWrite) > 1;
    });
    EXPECT_EQ(server.Count(kFdWrite), 2);
    EXPECT_GT(drained, 0);
}

TEST_F(Loopback, RefusedConnectIsReportedWithItsCode) {
    StreamSocket closedPort;
    ASSERT_EQ(closedPort.CreateSocket(), 0);
    ASSERT_EQ(
        closedPort.BindSocket(INetSocketAddress(0, INetSocketAddress::ConvertAddress("127.0.0.1"))),
        0);
    INetSocketAddress where;
    ASSERT_EQ(closedPort.GetMyAddress(where), 0);
    // The port was bound but never listened on, and is now closed, so a connect to it is refused.
    closedPort.CloseSocket();  // nothing listens there

    RecordingSocket client;
    ASSERT_EQ(client.CreateSocket(), 0);
    ASSERT_EQ(client.StartRegularNotification(), 0);
    client.Connect(where);
    PumpUntil([&] { return !client.events.empty(); });
    PumpFor(50);
    ASSERT_EQ(client.events.size(), 1u);  // no close or read before the connect outcome
    // The only notification is the connect, carrying 10061, the code ECONNREFUSED maps to.
    EXPECT_EQ(client.events.front(), (Event{kFdConnect, 10061}));
    EXPECT_EQ(client.GetState(), StreamSocket::kNotConnected);
}

TEST_F(Loopback, DestroyingASocketInOrBeforeItsNotificationIsSafe) {
    // Destroyed inside its own read notification.
    auto client = std::make_unique<RecordingSocket>();
    auto server = std::make_unique<RecordingSocket>();
    Connect(*client, *server);
    bool destroyed = false;
    server->onEvent = [&](int event) {
        if (event == kFdRead) {
            // The flag first: resetting destroys this very closure, captures included.
            destroyed = true;
            server.reset();
        }
    };
    int length = 5;
    ASSERT_EQ(client->Write("hello", length), 0);
    PumpUntil([&] { return destroyed; });
    EXPECT_TRUE(destroyed);
    // After the reset, the loop must deliver nothing more for the destroyed socket.
    PumpFor(50);

    // Destroyed with a read and a close waiting: nothing is delivered for it (a delivery would
    // reach freed memory, which the sanitizer build reports).
    auto second = std::make_unique<RecordingSocket>();
    RecordingSocket other;
    Connect(other, *second);
    PumpUntil([&] { return second->Count(kFdWrite) > 0; });
    length = 5;
    ASSERT_EQ(other.Write("hello", length), 0);
    other.CloseSocket();
    // second is destroyed while the peer's data and close are still pending.
    second.reset();
    PumpFor(100);

    // Closed inside its own notification and opened again: only the new handle's events follow.
    RecordingSocket third, peer;
    Connect(peer, third);
    third.onEvent = [&](int event) {
        if (event == kFdWrite) {
            // The handle is closed and a new one is created inside the write hook. Exactly one
            // event may be recorded, so none of the old handle's later events reach the new one.
            third.CloseSocket();
            ASSERT_EQ(third.CreateSocket(), 0);
        }
    };
    PumpUntil([&] { return third.Count(kFdWrite) > 0; });
    PumpFor(50);
    EXPECT_EQ(third.events.size(), 1u);
}

TEST(SocketManager, StartsAndCountsItsStartups) {
    SocketManager manager(1, 1);
    EXPECT_EQ(manager.GetStartupCount(), 0);
    EXPECT_EQ(manager.Startup(), 0);
    // The two constructor numbers combine as first + 256 × second, here 1 + 256 = 257.
    EXPECT_EQ(manager.GetSocketInfo().version, 1 + 256 * 1);
    EXPECT_FALSE(manager.GetSocketInfo().description.empty());
    EXPECT_LE(manager.GetSocketInfo().description.size(), 256u);
    EXPECT_EQ(manager.GetStartupCount(), 1);
    // With the third argument true, construction already starts the manager, so the count is 1
    // without a call to Startup.
    SocketManager started(1, 1, true);
    EXPECT_EQ(started.GetStartupCount(), 1);
}

}  // namespace
}  // namespace korvane::platform
