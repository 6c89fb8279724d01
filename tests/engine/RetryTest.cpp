// The retry schedule of mail for another host, driven by the queue timer's tick with a clock
// the test sets: a peer that answers 451 sees attempts at the RetryMinutes times and none
// between, a restart keeps the count, and a message past MaxQueueDays goes back to its sender.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "RouterHome.h"
#include "TestHome.h"
#include "engine/Router.h"
#include "queue/QueueState.h"

namespace korvane {
namespace {

using test::FreePort;
using test::PumpUntil;

// An SMTP peer on the loop that greets, and answers every MAIL with 451: each attempt to send
// is one MAIL it counts.
class BusyPeer {
  public:
    BusyPeer() {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                QObject::connect(s, &QTcpSocket::readyRead, [this, s] { Answer(*s); });
                s->write("220 peer.example ready\r\n");
            }
        });
    }
    std::uint16_t Port() const { return server_.serverPort(); }
    int Attempts() const { return attempts_; }

  private:
    void Answer(QTcpSocket& s) {
        while (s.canReadLine()) {
            const QByteArray line = s.readLine().toUpper();
            if (line.startsWith("MAIL")) {
                ++attempts_;
                s.write("451 4.3.0 try again later\r\n");
            } else if (line.startsWith("QUIT")) {
                s.write("221 bye\r\n");
                s.disconnectFromHost();
            } else {
                s.write("250 ok\r\n");
            }
        }
    }

    QTcpServer server_;
    int attempts_ = 0;
};

class RetryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        home.Write(
            "korvane.ini",
            "[Domain]\r\nDomainName=example.org\r\nDomainIp=192.0.2.10\r\n"
            "GatewayName=127.0.0.1\r\nSpoolAllMail=Yes\r\nAutoDetectName=No\r\nAutoDetectIp=No\r\n"
            "TimerInterval=1\r\n[Queue]\r\nRetryMinutes=5,10,20\r\nMaxQueueDays=2\r\n"
            "[Network]\r\nListenAddress=127.0.0.1\r\nSmtpPort=" +
                std::to_string(FreePort()) + "\r\nPopPort=" + std::to_string(FreePort()) +
                "\r\nRemoteSmtpPort=" + std::to_string(peer.Port()) + "\r\n");
        home.Write(
            "mlspool/KV0000.MSG",
            "From: mary@example.org\r\nTo: bob@remote.example\r\nSubject: hi\r\n\r\nbody\r\n");
        start = std::time(nullptr);
        now = start;
    }
    void TearDown() override { router.reset(); }

    // A router over the home whose clock is the test's.
    void Start() {
        router = std::make_unique<Router>(console, nullptr, nullptr, home.Path(),
                                          [this] { return now; });
        int code = 0;
        ASSERT_TRUE(router->SetupWindow(&code));
        ASSERT_TRUE(PumpUntil([&] { return router->NetworkReady(); }));
    }
    // The queue timer's tick at minute m after the start (the countdown run out), and the
    // attempts the peer has seen once the run and its sessions are over.
    int TickAt(int minute) {
        now = start + minute * 60;
        router->ProcessNow();
        EXPECT_TRUE(PumpUntil([&] { return !router->Busy() && router->OutboundSessions() == 0; }))
            << "minute " << minute;
        return peer.Attempts();
    }
    int StateAttempts() {
        std::optional<QueueState> state = QueueState::Load(home.At("mlspool/KV0000.MSG"));
        return state ? state->attempts : 0;
    }

    BusyPeer peer;
    test::TestHome home;
    test::RecordingConsole console;
    std::time_t start = 0, now = 0;
    std::unique_ptr<Router> router;
};

TEST_F(RetryTest, AttemptsFollowTheScheduleAcrossARestartAndExpiredMailGoesBack) {
    Start();
    // Attempts at 0, 5 and 15 minutes (waits of 5 and 10), none between.
    int expected = 0;
    for (int minute = 0; minute <= 34; ++minute) {
        if (minute == 0 || minute == 5 || minute == 15) ++expected;
        ASSERT_EQ(TickAt(minute), expected) << "minute " << minute;
        if (minute == 16) {
            // A restart keeps what the queue knows: three attempts, the next after the last
            // entry of the list (20 minutes).
            router.reset();
            EXPECT_EQ(StateAttempts(), 3);
            Start();
        }
    }
    ASSERT_EQ(TickAt(35), 4);
    EXPECT_EQ(StateAttempts(), 4);
    EXPECT_TRUE(home.Files("rawfiles").empty());

    // Two days after it was queued, the next failure returns the message to its sender.
    now = start + 2 * 24 * 3600 + 60;
    TickAt(2 * 24 * 60 + 1);
    EXPECT_EQ(peer.Attempts(), 5);
    ASSERT_TRUE(PumpUntil([&] { return !home.Exists("mlspool/KV0000.MSG"); }));
    EXPECT_FALSE(home.Exists("mlspool/KV0000.QST"));
    ASSERT_EQ(home.Files("rawfiles").size(), 1u);
    const std::string raw = home.Read("rawfiles/" + home.Files("rawfiles")[0]);
    EXPECT_EQ(raw.rfind("From <Korvane@example.org>\r\nTo <mary@example.org>\r\n", 0), 0u);
    EXPECT_NE(raw.find("could not be delivered for 2 days"), std::string::npos) << raw;
}

}  // namespace
}  // namespace korvane
