#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ConfiguredHome.h"
#include "base/Strings.h"
#include "net/SessionRegistry.h"
#include "net/SessionView.h"
#include "net/TcpWnd.h"
#include "platform/Socket.h"
#include "platform/SocketAddress.h"

namespace korvane::test {

// Runs the loop for ms milliseconds.
inline void PumpFor(int ms) {
    PumpUntil([] { return false; }, ms);
}

inline std::uint32_t Loopback() {
    return platform::INetSocketAddress::ConvertAddress("127.0.0.1");
}

// A port nobody listens on right now.
inline std::uint16_t FreePort() {
    platform::StreamSocket s;
    s.CreateSocket();
    s.BindSocket(platform::INetSocketAddress(0, Loopback()));
    platform::INetSocketAddress bound;
    s.GetMyAddress(bound);
    return bound.GetPort();
}

// The far end of a connection, driven by its own notifications: it reads what arrives (unless
// told not to) and notes the close.
class TestClient : public platform::StreamSocket {
  public:
    std::string received;
    bool reading = true;
    bool connected = false;
    bool closed = false;

    bool ConnectTo(std::uint16_t port) {
        return StartConnect(port) && PumpUntil([&] { return connected; });
    }
    // Connects to an address of either family ("::1").
    bool ConnectTo(std::uint16_t port, const std::string& ip) {
        platform::SocketAddress to;
        if (!platform::SocketAddress::FromText(ip, port, to)) return false;
        SetSocketStyle(to.GetFamily(), 1, 0);
        if (GetHandle() == platform::kInvalidSocket && CreateSocket() != 0) return false;
        if (StartRegularNotification() != 0) return false;
        Connect(to);
        return PumpUntil([&] { return connected; });
    }
    // Starts connecting from the given loopback address (e.g. "127.0.0.2"); the connect
    // notification comes later.
    bool StartConnect(std::uint16_t port, const char* from = nullptr) {
        if (GetHandle() == platform::kInvalidSocket && CreateSocket() != 0) return false;
        if (StartRegularNotification() != 0) return false;
        if (from && BindSocket(platform::INetSocketAddress(
                        0, platform::INetSocketAddress::ConvertAddress(from))) != 0)
            return false;
        Connect(platform::INetSocketAddress(port, Loopback()));
        return true;
    }
    // Sends everything, letting the loop run while the system buffers are full.
    void SendAll(std::string_view bytes) {
        while (!bytes.empty()) {
            int length = static_cast<int>(bytes.size());
            if (Write(bytes.data(), length) != 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(length));
            if (length == 0) PumpFor(5);
        }
    }
    // Reads what is waiting now.
    void Drain() {
        char buf[65536];
        for (;;) {
            int length = sizeof buf;
            if (Read(buf, length) != 0 || length == 0) return;
            received.append(buf, static_cast<std::size_t>(length));
        }
    }
    bool WaitFor(const std::string& text) {
        return PumpUntil([&] { return received.find(text) != std::string::npos; });
    }

    int DoReadNotification(int, int) override {
        if (reading) Drain();
        return 0;
    }
    int DoConnectNotification(int h, int e) override {
        StreamSocket::DoConnectNotification(h, e);
        connected = e == 0;
        return 0;
    }
    int DoCloseNotification(int, int) override {
        Drain();
        closed = true;
        return 0;
    }
};

// What the console would show of each session, kept after the session is gone.
struct ShownSession {
    std::string title, peer, host, sender, countdown;
    std::vector<std::string> recipients;
    std::vector<std::string> transcript;
    long bytes = 0;
    bool closed = false;
    std::function<void()> close;  // what the console calls when the operator closes the window
};

class RecordingViews : public SessionViewFactory {
  public:
    std::map<int, ShownSession> shown;

    std::unique_ptr<SessionView> CreateSessionView(int number) override {
        shown[number] = ShownSession{};
        return std::make_unique<View>(shown[number]);
    }

  private:
    struct View : SessionView {
        explicit View(ShownSession& s) : s(s) {}
        ~View() override { s.closed = true; }
        void SetTitle(std::string_view t) override { s.title = t; }
        void SetPeerAddress(std::string_view t) override { s.peer = t; }
        void SetHostName(std::string_view t) override { s.host = t; }
        void SetSender(std::string_view t) override { s.sender = t; }
        void SetRecipients(const std::vector<std::string>& r) override { s.recipients = r; }
        void SetBytes(long b) override { s.bytes = b; }
        void SetCountdown(std::string_view t) override { s.countdown = t; }
        void AppendTranscript(std::string_view l) override { s.transcript.emplace_back(l); }
        void SetCloseRequest(std::function<void()> request) override {
            s.close = std::move(request);
        }
        ShownSession& s;
    };
};

// What a test session did, kept after the session is destroyed (which happens on a turn of the
// loop once it has ended, possibly inside the same pump that ended it).
struct SessionRecord {
    std::vector<std::string> lines;
    std::string transcript;
    int disconnects = 0, timeouts = 0, greetings = 0, completedTransfers = 0;
    bool finishedAtEnd = false;
};

// A small protocol on top of TcpWnd, as SmtpWnd and PopWnd are: it greets, takes complete
// lines out of the receive buffer, answers through SendData and ends through DisConnect.
class TestSession : public TcpWnd {
  public:
    TestSession(SessionContext& context, int number, SessionService service = SessionService::Smtp)
        : TcpWnd(context, number, service) {}

    std::shared_ptr<SessionRecord> record = std::make_shared<SessionRecord>();
    bool consume = true;         // take complete lines out of the receive buffer
    bool receivingData = false;  // what ReceivingData() answers
    std::function<void(TestSession&, const std::string&)> onLine;

    void DisConnect() override {
        ++record->disconnects;
        record->finishedAtEnd = IsFinished();
        LogSessionTranscript();
        CloseWindow();
    }
    void ServerProcessing() override { TakeLines(); }
    void ClientProcessing() override { TakeLines(); }
    void SendGreeting() override {
        ++record->greetings;
        SendData("220 ready\r\n");
    }
    void UpdateSessionLog(const std::string& text) override {
        std::string line =
            text::Format(text::kTranscriptLine, GetSocket().GetHandle(), text.c_str());
        record->transcript += line;
        AppendTranscript(line);
    }
    void DoTimeOutEvent(int) override {
        ++record->timeouts;
        UpdateSessionLog(text::kConnectionTimedOut);
        SetFinished(true);
        DisConnect();
    }
    void TransferCompleted() override { ++record->completedTransfers; }
    bool ReceivingData() const override { return receivingData; }

    const std::string& Transcript() const { return record->transcript; }

    using TcpWnd::ConsumeReceived;
    using TcpWnd::ReceiveBuffer;
    using TcpWnd::ResumeReading;

  private:
    void TakeLines() {
        if (!consume) return;
        std::string& buffer = ReceiveBuffer();
        for (std::size_t lf = buffer.find('\n'); lf != std::string::npos && !IsClosing();
             lf = buffer.find('\n')) {
            std::string line = buffer.substr(0, lf + 1);
            ConsumeReceived(lf + 1);
            record->lines.push_back(line);
            if (onLine) onLine(*this, line);
        }
    }
};

// A configured home, a registry, and a listener the tests accept from by hand.
class NetTest : public ConfiguredHome {
  protected:
    void SetUp() override {
        ConfiguredHome::SetUp();
        context = std::make_unique<SessionContext>(SessionContext{
            ServerContext{home.Path(), setup.get(), [this](const std::string& t) { shown += t; }},
            *setup, console, registry, &views});
        context->tickMs = 3600 * 1000;  // the tests tick the sessions themselves
        ASSERT_EQ(listener.CreateSocket(), 0);
        ASSERT_EQ(listener.BindSocket(platform::INetSocketAddress(0, Loopback())), 0);
        ASSERT_EQ(listener.Listen(5), 0);
        platform::INetSocketAddress bound;
        listener.GetMyAddress(bound);
        port = bound.GetPort();
    }
    void TearDown() override {
        registry.DestroyAll();
        ConfiguredHome::TearDown();
    }

    TestSession& NewSession(SessionService service = SessionService::Smtp) {
        auto session = std::make_unique<TestSession>(*context, registry.NextNumber(), service);
        return static_cast<TestSession&>(*registry.Adopt(std::move(session)));
    }

    // Accepts the next connection waiting at the listener.
    bool AcceptInto(platform::StreamSocket& accepted) {
        return PumpUntil([&] { return listener.Accept(accepted) == 0; });
    }

    // A client connected to a new session that took over the connection and greeted.
    TestSession& Connected(TestClient& client, int* allowed = nullptr) {
        TestSession& session = NewSession();
        EXPECT_TRUE(client.ConnectTo(port));
        platform::StreamSocket accepted;
        EXPECT_TRUE(AcceptInto(accepted));
        int ok = session.ConnectWithThis(accepted);
        if (allowed) *allowed = ok;
        if (ok) {
            session.SendGreeting();
        } else {
            session.DisConnect();
        }
        return session;
    }

    SessionRegistry registry;
    RecordingViews views;
    std::unique_ptr<SessionContext> context;
    platform::StreamSocket listener;
    std::uint16_t port = 0;
};

}  // namespace korvane::test
