// Commands handed over by another process: answered when their work has ended, refused with
// "BUSY" while a run is in progress, never holding up the loop.
#include "engine/RemoteCommands.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "TestHome.h"
#include "engine/Router.h"

namespace korvane {
namespace {

using test::PumpUntil;

// Configuration that needs no detection: a fixed domain name, fixed addresses and TimerInterval=1,
// with CRLF line ends.
const char* kIni =
    "[Domain]\r\nDomainName=example.org\r\nDomainIp=192.0.2.10\r\nGatewayName=gw.example.org\r\n"
    "AutoDetectName=No\r\nAutoDetectIp=No\r\nTimerInterval=1\r\n"
    "[Network]\r\nListenAddress=192.0.2.1\r\n";

// Builds one fixed-width userlist.dat record. Each field is padded with spaces, or cut, to its
// width (30, 30, 90, 90, 20, 20). The four flag letters and 16 spaces follow, giving 300
// characters before the CRLF. The mailbox fills three fields and dir the two directory fields.
std::string Record(const std::string& mailbox, const std::string& dir) {
    auto pad = [](std::string s, std::size_t w) {
        s.resize(w, ' ');
        return s;
    };
    return pad(mailbox, 30) + pad(mailbox, 30) + pad(dir, 90) + pad(dir + "files/", 90) +
           pad(mailbox, 20) + pad("pw", 20) + "NNYN" + std::string(16, ' ') + "\r\n";
}

class RemoteCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        home.Write("korvane.ini", kIni);
        home.Write("userlist.dat", Record("ann", "users/ann/"));
        // The exit callback only records each code, so a "stop" request can be checked without
        // ending the test process.
        router = std::make_unique<Router>(console, nullptr,
                                          [this](int code) { exitCodes.push_back(code); });
        int code = 0;
        ASSERT_TRUE(router->SetupWindow(&code));
        // Gives the loop a few turns so that events posted while the window was set up are handled
        // before any request arrives.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        remote = std::make_unique<RemoteCommands>(*router, console);
    }
    // Serves a request; its replies are collected in the returned list.
    std::shared_ptr<std::vector<std::string>> Serve(const std::string& request) {
        // The list is shared with the reply callback. Replies sent after Serve has returned, when
        // a run ends, still land in it.
        auto replies = std::make_shared<std::vector<std::string>>();
        remote->Serve(request, [replies](const std::string& line) { replies->push_back(line); });
        return replies;
    }
    void Spool(int messages) {
        for (int i = 0; i < messages; ++i) {
            char name[32];
            // Names run KV0000, KV0001, and so on. Every message goes to the one account ann, so a
            // finished run leaves them all in users/ann.
            std::snprintf(name, sizeof name, "mlspool/KV%04d.MSG", i);
            home.Write(name, "From: mary@example.net\r\nTo: ann@example.org\r\n\r\nhi\r\n");
        }
    }
    test::TestHome home;
    test::RecordingConsole console;
    std::vector<int> exitCodes;
    std::unique_ptr<Router> router;
    std::unique_ptr<RemoteCommands> remote;
};

TEST_F(RemoteCommandsTest, QueueRunAnswersWhenDoneAndRunsAreNotStartedWhileBusy) {
    // 300 messages keep the stepped run going long enough for the requests below to find the
    // router busy.
    Spool(300);
    auto first = Serve("command process-now");
    // The run goes on in steps: the request returns at once, unanswered.
    EXPECT_TRUE(first->empty());
    ASSERT_TRUE(router->Busy());
    auto again = Serve("command process-now");
    // A numbered command gets the same BUSY line as a named one.
    auto bad = Serve("command 374");
    const std::string busy =
        "BUSY a queue run or routing pass is in progress; try again when it has ended";
    EXPECT_EQ(*again, std::vector<std::string>{busy});
    EXPECT_EQ(*bad, std::vector<std::string>{busy});

    // PumpUntil turns the loop until the first request's reply arrives, which is the sign that its
    // run has ended.
    ASSERT_TRUE(PumpUntil([&] { return !first->empty(); }));
    EXPECT_FALSE(router->Busy());
    EXPECT_EQ(*first,
              std::vector<std::string>{"OK queue run finished; 0 messages left in the mail spool"});
    EXPECT_TRUE(home.Files("mlspool").empty());
    EXPECT_EQ(home.Files("users/ann").size(), 300u);

    // Idle again: the next run is served, and an empty spool answers as soon as it is done.
    auto next = Serve("command 373");
    ASSERT_TRUE(PumpUntil([&] { return !next->empty(); }));
    // A served run answers with exactly one line.
    EXPECT_EQ(next->size(), 1u);
    auto requeue = Serve("command requeue-bad");
    ASSERT_TRUE(PumpUntil([&] { return !requeue->empty(); }));
    EXPECT_EQ(*requeue,
              std::vector<std::string>{
                  "OK bad messages requeued; 0 messages left in the bad message directory"});
}

TEST_F(RemoteCommandsTest, OtherRequestsAreAnsweredAtOnce) {
    struct Case {
        const char* request;
        const char* reply;
    };
    // Each of these is answered before Serve returns, because the replies are checked at once
    // without pumping the loop.
    const Case cases[] = {
        {"raise", "OK"},
        {"hello", "ERR unknown request"},
        {"command", "ERR unknown request"},
        {"command fly", "ERR unknown command"},
        {"command 999", "ERR command 999 is not available in this build"},
        {"command edit-setup", "ERR this command needs the windowed console"},
        {"command stop", "OK the server is stopping"},
    };
    for (const Case& c : cases) {
        auto replies = Serve(c.request);
        EXPECT_EQ(*replies, std::vector<std::string>{c.reply}) << c.request;
    }
    // "raise" shows up as one call on the console, and "stop" as one exit code 0 through the
    // callback from SetUp.
    EXPECT_EQ(console.raised, 1);
    EXPECT_EQ(exitCodes, std::vector<int>{0});

    // Stopping is honoured during a run, too: the router finishes what is durable on the way.
    Spool(200);
    auto run = Serve("command process-now");
    ASSERT_TRUE(router->Busy());
    EXPECT_EQ(*Serve("command stop"), std::vector<std::string>{"OK the server is stopping"});
    EXPECT_EQ(exitCodes, (std::vector<int>{0, 0}));
}

}  // namespace
}  // namespace korvane
