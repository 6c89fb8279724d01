// The router's start-up sequence, timers, display rules and command guards, driven directly
// (timers are never waited for: the tests call the tick handler).
#include "engine/Router.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>
#include <string>

#include "RouterHome.h"
#include "TestHome.h"
#include "base/FileHelpers.h"
#include "base/Strings.h"
#include "config/ServerContext.h"
#include "config/Setup.h"
#include "config/SetupPacket.h"
#include "engine/StatusWnd.h"
#include "net/SessionManager.h"
#include "platform/LocalTime.h"
#include "platform/ProfileFile.h"
#include "platform/Socket.h"
#include "tables/UserListObj.h"

namespace korvane {
namespace {

using test::TestHome;

// Records event lines and boxes in one sequence, and can act when a box is shown.
class SequenceConsole : public test::RecordingConsole {
  public:
    std::string sequence;
    std::function<void(std::string_view text)> onBox;

    void ShowMessage(std::string_view title, std::string_view text) override {
        RecordingConsole::ShowMessage(title, text);
        sequence += "[box] " + std::string(text.substr(0, 40)) + "\n";
        if (onBox) onBox(text);
    }
    void AppendEvents(std::string_view text) override {
        RecordingConsole::AppendEvents(text);
        sequence += std::string(text);
    }
};

class FakeDialogs : public ConsoleDialogs {
  public:
    DialogResult setupResult = DialogResult::Accepted;
    int setupRuns = 0;
    int templateRuns = 0;
    DialogResult RunSetupDialog(SetupPacket& packet) override {
        ++setupRuns;
        packet.gatewayName = "gw.example.org";
        return setupResult;
    }
    DialogResult RunTemplateEditor(Setup&) override {
        ++templateRuns;
        return DialogResult::Accepted;
    }
};

// The listeners cannot open in these homes (the listen address is another host's), so nothing
// here listens on the standard ports, and every queue run retries the network start: the
// tests below count those retries to see the queue runs.
const std::string kNoListenersIni = "[Network]\r\nListenAddress=192.0.2.1\r\n";
const std::string kReadyIni =
    "[Domain]\r\nDomainName=example.org\r\nDomainIp=192.0.2.10\r\nGatewayName=gw.example.org\r\n"
    "AutoDetectName=No\r\nAutoDetectIp=No\r\nTimerInterval=1\r\n" +
    kNoListenersIni;

// What each retry of the listeners shows.
const std::string kListenerRetry = "Opening Smtp Port\r\n";

class RouterTest : public ::testing::Test {
  protected:
    void SetUp() override { home_.Write("korvane.ini", kNoListenersIni); }
    void Start(ConsoleDialogs* dialogs = nullptr) {
        router_ = std::make_unique<Router>(console_, dialogs,
                                           [this](int code) { exitCodes_.push_back(code); });
        int code = -1;
        started_ = router_->SetupWindow(&code);
        startCode_ = code;
    }
    void Pump() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    void TearDown() override { router_.reset(); }

    TestHome home_;
    SequenceConsole console_;
    std::unique_ptr<Router> router_;
    std::vector<int> exitCodes_;
    bool started_ = false;
    int startCode_ = -1;
};

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST_F(RouterTest, IncompleteConfigurationPostsSetupBeforeNetworkAndDetection) {
    FakeDialogs dialogs;
    Start(&dialogs);
    ASSERT_TRUE(started_);
    EXPECT_EQ(Count(console_.sequence, "Initializing Network Subsystem\r\n"),
              0);  // posted, not run
    Pump();
    const std::string& seq = console_.sequence;
    std::size_t setupBox = seq.find("[box] Your domain settings");
    std::size_t templatesBox = seq.find("[box] Since your domain setup was incomplete");
    std::size_t network = seq.find("Initializing Network Subsystem\r\n");
    std::size_t startup = seq.find("\r\nServer Startup: ");
    std::size_t detect = seq.find("Detecting Domain Information\r\n");
    ASSERT_NE(setupBox, std::string::npos);
    ASSERT_NE(templatesBox, std::string::npos);
    EXPECT_LT(setupBox, templatesBox);
    EXPECT_LT(templatesBox, network);
    EXPECT_LT(network, startup);
    EXPECT_LT(startup, detect);
    EXPECT_EQ(dialogs.setupRuns, 1);
    EXPECT_EQ(dialogs.templateRuns, 1);
    EXPECT_EQ(router_->GetSetup()->GetGatewayName(), "gw.example.org");
}

TEST_F(RouterTest, CancellingTheSetupDialogDeletesTheConfigurationAndEnds) {
    FakeDialogs dialogs;
    dialogs.setupResult = DialogResult::Cancelled;
    Start(&dialogs);
    Pump();
    EXPECT_FALSE(home_.Exists("korvane.ini"));
    EXPECT_EQ(exitCodes_, std::vector<int>{0});
    EXPECT_EQ(dialogs.templateRuns, 0);
}

TEST_F(RouterTest, WithoutWindowsTheIncompleteSetupIsOnlyReported) {
    Start(nullptr);
    Pump();
    ASSERT_FALSE(console_.boxes.empty());
    // No question nobody can answer: one line with what is missing and what is used instead.
    for (const auto& box : console_.boxes) EXPECT_EQ(box.text.find("Click OK"), std::string::npos);
    EXPECT_NE(
        console_.sequence.find("korvane.ini lacks settings; running headless there is no "
                               "set-up dialog, so these are used: [Domain] GatewayName=(none)"),
        std::string::npos)
        << console_.sequence;
    EXPECT_TRUE(exitCodes_.empty());
}

TEST_F(RouterTest, ServerAccountIsMadeOnceAndKnownByItsMailbox) {
    home_.Write("korvane.ini", kReadyIni);
    Start();
    ASSERT_TRUE(started_);
    int index = router_->Users().GetUserByMailbox("KORVANE");
    ASSERT_GE(index, 0);
    EXPECT_EQ(router_->Users().GetUserNameA(index), "Korvane Server");
    EXPECT_EQ(router_->Users().Count(), 1);
    router_.reset();

    auto record = [](std::string mailbox, std::string name) {
        std::string rec =
            mailbox.append(30 - mailbox.size(), ' ') + name.append(30 - name.size(), ' ') +
            std::string("users/x/").append(82, ' ') +
            std::string("users/x/files/").append(76, ' ') + std::string("x").append(19, ' ') +
            std::string("pw").append(18, ' ') + "NNYN" + std::string(16, ' ') + "\r\n";
        EXPECT_EQ(rec.size(), 302u);
        return rec;
    };
    struct Case {
        const char* name;
        std::string list;
        int accounts;  // after start-up
    };
    const Case cases[] = {
        // An ordinary account whose real name begins with "Korvane" is not the server's.
        {"real name Korvane Fan", record("fan", "Korvane Fan"), 2},
        // The server account under another real name is still the server account.
        {"mailbox korvane", record("korvane", "Mail Commands"), 1},
    };
    for (const Case& c : cases) {
        TestHome other;
        other.Write("userlist.dat", c.list);
        other.Write("korvane.ini", kReadyIni);
        Start();
        ASSERT_TRUE(started_) << c.name;
        EXPECT_EQ(router_->Users().Count(), c.accounts) << c.name;
        EXPECT_GE(router_->Users().GetUserByMailbox("Korvane"), 0) << c.name;
        router_.reset();
    }
}

TEST_F(RouterTest, TemplatesThatMakeNoValidServerAccountEndTheStart) {
    home_.Write("korvane.ini", std::string(kReadyIni) +
                                   "[Templates]\r\nRootMailPath=users/$USERFIRSTNAME$ x/\r\n");
    Start();
    EXPECT_FALSE(started_);
    EXPECT_EQ(startCode_, 1);
    ASSERT_FALSE(console_.boxes.empty());
    EXPECT_EQ(console_.boxes.back().title, "Program Error");
    EXPECT_EQ(console_.boxes.back().text, text::LoadString(8580));
}

TEST_F(RouterTest, CountdownRunsTheQueueOnTheThirteenthTick) {
    home_.Write("korvane.ini", kReadyIni);
    Start();
    Pump();
    int runsBefore = Count(console_.sequence, kListenerRetry);
    const char* expected[] = {"1 Min, 00 Sec", "0 Min, 55 Sec", "0 Min, 50 Sec"};
    for (int tick = 1; tick <= 12; ++tick) {
        router_->EvTimer(Router::kQueueTimer);
        if (tick <= 3) {
            EXPECT_EQ(console_.countdown, expected[tick - 1]);
        }
    }
    EXPECT_EQ(console_.countdown, "0 Min, 05 Sec");
    EXPECT_EQ(Count(console_.sequence, kListenerRetry), runsBefore);
    router_->EvTimer(Router::kQueueTimer);  // the 13th tick
    EXPECT_EQ(console_.countdown, "0 Min, 00 Sec");
    EXPECT_EQ(Count(console_.sequence, kListenerRetry), runsBefore + 1);
    EXPECT_EQ(router_->Countdown(), 12);
    EXPECT_EQ(console_.uptime, "0 Hrs, 00 Min");
}

TEST_F(RouterTest, ProcessNowRunsAtOnceAndRestartsTheCountdown) {
    home_.Write("korvane.ini", kReadyIni);
    Start();
    Pump();
    router_->GetSetup()->SetTimerInterval(3);
    for (int i = 0; i < 5; ++i) router_->EvTimer(Router::kQueueTimer);
    EXPECT_EQ(router_->Countdown(), 7);
    int runsBefore = Count(console_.sequence, kListenerRetry);
    router_->ProcessNow();
    EXPECT_EQ(Count(console_.sequence, kListenerRetry), runsBefore + 1);
    EXPECT_EQ(router_->Countdown(), 36);
}

TEST_F(RouterTest, NoQueueRunOrNetworkStartInsideAnother) {
    home_.Write("korvane.ini", kReadyIni);
    Start();
    Pump();
    // A box shown during the network start lets the loop run: a tick or a command then arrives.
    int nested = 0;
    console_.onBox = [&](std::string_view) {
        if (nested++ < 3) router_->ProcessNow();
    };
    int before = Count(console_.sequence, kListenerRetry);
    router_->ProcessNow();
    EXPECT_EQ(Count(console_.sequence, kListenerRetry), before + 1);
}

// Domain detection asks the resolver and returns: the outcome arrives later on the loop, and
// a router gone meanwhile never hears of it. A name the file gives is never detected.
TEST_F(RouterTest, DomainDetectionNeverWaitsForTheResolver) {
    home_.Write("korvane.ini",
                "[Domain]\r\nDomainName=\r\nDomainIp=192.0.2.10\r\n"
                "GatewayName=gw.example.org\r\nAutoDetectName=Yes\r\n"
                "AutoDetectIp=No\r\n" +
                    kNoListenersIni);
    Start();
    Pump();
    const std::string file = home_.Read("korvane.ini");  // with the defaults start-up adds
    auto outcome = [&] {
        return Count(console_.sequence, "Ready Using: ") +
               Count(console_.sequence, "Host name could not be resolved.\r\n");
    };
    for (bool waitForIt : {true, false}) {
        console_.sequence.clear();
        router_->GetSystemInfo();
        EXPECT_EQ(Count(console_.sequence, "Detecting Domain Information\r\n"), 1);
        EXPECT_EQ(outcome(), 0);  // nothing answered inside the call
        if (!waitForIt) break;
        QElapsedTimer clock;
        clock.start();
        while (outcome() == 0 && clock.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_EQ(outcome(), 1);
        // What was found is used in memory only; the file stays as the operator wrote it.
        EXPECT_EQ(home_.Read("korvane.ini"), file);
    }
    router_.reset();  // with a look-up pending
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 200) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(outcome(), 0);
}

// A name and address in the file win over auto-detection, which is on unless the file says No.
TEST_F(RouterTest, DomainValuesInTheFileAreUsedWithoutDetection) {
    home_.Write("korvane.ini",
                "[Domain]\r\nDomainName=example.org\r\nDomainIp=192.0.2.10\r\n"
                "GatewayName=gw.example.org\r\n" +
                    kNoListenersIni);
    Start();
    Pump();
    const std::string file = home_.Read("korvane.ini");  // with the defaults start-up adds
    console_.sequence.clear();
    router_->GetSystemInfo();
    EXPECT_EQ(Count(console_.sequence, "Detecting Domain Information\r\n"), 0);
    EXPECT_EQ(router_->GetSetup()->GetDomainName(), "example.org");
    EXPECT_EQ(home_.Read("korvane.ini"), file);
}

using test::FreePort;

TEST_F(RouterTest, NetworkStartOpensTheListenersOrRetriesThemAtEachQueueRun) {
    home_.Write("korvane.ini", kReadyIni);
    Start();
    Pump();
    EXPECT_FALSE(router_->NetworkReady());
    // Each listener fails on its own.
    ASSERT_EQ(console_.boxes.size(), 3u);
    EXPECT_EQ(console_.boxes[0].title, "Error");
    EXPECT_EQ(console_.boxes[0].text,
              "Error attempting Smtp BindSocket()\n\nWinsock Error 10049 (WSAEADDRNOTAVAIL): The "
              "requested address is unassignable");
    EXPECT_EQ(console_.boxes[1].text.rfind("Error attempting Pop BindSocket()", 0), 0u);
    EXPECT_EQ(console_.boxes[2].text, text::LoadString(text::kSocketsFailed));

    // With usable settings the next queue run opens both listeners, and later runs leave them.
    int smtp = FreePort(), pop = FreePort();
    platform::ProfileFile ini(home_.At("korvane.ini"));
    ini.WriteString("Network", "ListenAddress", "127.0.0.1");
    ini.WriteString("Network", "SmtpPort", std::to_string(smtp));
    ini.WriteString("Network", "PopPort", std::to_string(pop));
    router_->ProcessNow();
    EXPECT_TRUE(router_->NetworkReady());
    ASSERT_NE(router_->Network(), nullptr);
    EXPECT_EQ(router_->Network()->GetListeningPort(SessionService::Smtp), smtp);
    EXPECT_EQ(router_->Network()->GetListeningPort(SessionService::Pop), pop);
    EXPECT_EQ(console_.boxes.size(), 3u);
    EXPECT_NE(console_.sequence.find("Korvane Listening On Pop3 Channel\r\n"), std::string::npos);
    int retries = Count(console_.sequence, kListenerRetry);
    router_->ProcessNow();
    EXPECT_EQ(Count(console_.sequence, kListenerRetry), retries);
}

TEST_F(RouterTest, DisplayRulesForListAndLog) {
    home_.Write("korvane.ini", kReadyIni);
    Start();
    Pump();
    router_.reset();  // the log is complete once closed
    // Lines shown before the log opened reach only the list.
    std::string log = home_.Read("logs/korvane.log");
    EXPECT_EQ(log.find("Preparing Message/Event Router"), std::string::npos);
    EXPECT_NE(log.find("Initializing Mail Processer\r\n"), std::string::npos);

    TestHome again;
    again.Write("korvane.ini", kReadyIni);
    Start();
    console_.events.clear();
    router_->Display("\r\n");
    router_->Display("no line end");
    router_->Display("\r\nServer Startup: now\r\n");
    EXPECT_EQ(console_.events, "\r\nno line end\r\n\r\nServer Startup: now\r\n");
    router_.reset();
    std::string log2 = again.Read("logs/korvane.log");
    EXPECT_NE(log2.find("no line end\r\n"), std::string::npos);
    EXPECT_NE(log2.find("Server Startup: now\r\n"), std::string::npos);
    EXPECT_EQ(log2.find("\r\n\r\nServer Startup: now"), std::string::npos);
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// The collection timer collects once per scheduled quarter-hour, and never while a collection
// is open (its lock exists), whoever holds the inbound places; collection at every queue run is
// off here.
TEST_F(RouterTest, CollectionTickStartsOneCollectionPerSlot) {
    platform::StreamSocket remote;  // the POP3 host: accepts nothing, so the session stays open
    ASSERT_EQ(remote.CreateSocket(), 0);
    ASSERT_EQ(remote.BindSocket(platform::INetSocketAddress(
                  0, platform::INetSocketAddress::ConvertAddress("127.0.0.1"))),
              0);
    ASSERT_EQ(remote.Listen(5), 0);
    platform::INetSocketAddress bound;
    remote.GetMyAddress(bound);
    home_.Write("korvane.ini", kReadyIni);
    platform::ProfileFile ini(home_.At("korvane.ini"));
    ini.WriteString("Network", "ListenAddress", "127.0.0.1");
    ini.WriteString("Network", "SmtpPort", std::to_string(FreePort()));
    ini.WriteString("Network", "PopPort", std::to_string(FreePort()));
    ini.WriteString("Network", "RemotePopPort", std::to_string(bound.GetPort()));
    home_.Write("SCHEDULE.DAT",
                "[Host]\r\nHostName=127.0.0.1\r\nUserName=provider\r\nPassword=pw\r\n"
                "[UseDefault]\r\nUseDefault=0\r\n[Monday]\r\nMonday=1\r\nQuarterHour=1\r\n");
    Start();
    Pump();
    router_->ProcessNow();
    ASSERT_TRUE(router_->NetworkReady());
    SessionRegistry& sessions = router_->Network()->Registry();
    EXPECT_EQ(sessions.ConnectionCount(), 0);  // not at a queue run
    // Clients hold every inbound place: the collector has a place of its own.
    SessionAdmission& places = sessions.Admission();
    while (places.HasRoom(SessionAdmission::Pool::kInbound))
        places.Take(5000 + places.Held(SessionAdmission::Pool::kInbound));

    auto monday = [](int hour, int minute) {
        platform::LocalTime t;
        t.year = 2026;
        t.month = 12;
        t.day = 7;
        t.weekday = 1;
        t.hour = hour;
        t.minute = minute;
        return t;
    };
    const std::string lock = router_->GetSetup()->GetSmtpInboundQueue() + "poplock.lck";
    router_->CollectionTick(monday(10, 7));
    EXPECT_EQ(sessions.ConnectionCount(), 0);
    router_->CollectionTick(monday(10, 15));
    EXPECT_EQ(sessions.ConnectionCount(), 1);
    EXPECT_TRUE(FileExists(lock));
    router_->CollectionTick(monday(10, 16));  // the same slot
    router_->CollectionTick(monday(10, 30));  // a new slot, but the collection is still open
    EXPECT_EQ(sessions.ConnectionCount(), 1);
    // Once the open one is gone, the next slot collects again.
    sessions.DestroyAll();
    EXPECT_FALSE(FileExists(lock));
    router_->CollectionTick(monday(10, 45));
    EXPECT_EQ(sessions.ConnectionCount(), 1);
}

}  // namespace
}  // namespace korvane
