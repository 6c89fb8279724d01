// RoutingPass on its own, without a router: its steps run when its owner runs them, a pass
// joined by a second request ends once, and a pass destroyed while its commit is at the flush
// worker gets no completion (the commit itself is finished).
#include "engine/RoutingPass.h"

#include <gtest/gtest.h>

#include <ctime>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>
#include <memory>
#include <string>

#include "RouterHome.h"
#include "TestHome.h"
#include "config/Setup.h"
#include "engine/DeliverySteps.h"
#include "platform/FlushWorker.h"
#include "tables/GroupList.h"
#include "tables/UserListObj.h"

namespace korvane {
namespace {

using test::PumpUntil;

class RoutingPassTest : public ::testing::Test {
  protected:
    void SetUp() override {
        home.Write("korvane.ini", test::kRouterIni);
        home.Write("userlist.dat", test::Record("ann", "Ann Example", "users/ann/"));
        setup = std::make_unique<korvane::Setup>(home.At("korvane.ini"), nullptr);
        server =
            ServerContext{home.Path(), setup.get(), [this](const std::string& t) { shown += t; }};
        users = std::make_unique<UserListObj>(server);
        users->SetSetup(setup.get());
        users->ImportUsers();
        worker = std::make_unique<platform::FlushWorker>();
        routing = std::make_unique<RoutingPass>(
            RoutingPass::Collaborators{server, *setup, *users, groups, *worker,
                                       std::make_shared<DeliveryInFlight>(), [] { return nullptr; },
                                       [this](int delayMs) {
                                           ++posted;
                                           delays.push_back(delayMs);
                                       },
                                       [this] { ++ended; }, [this] { return sessions; }});
    }
    void WriteMessages(int first, int count) {
        for (int i = first; i < first + count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "mlspool/KV%04d.MSG", i);
            home.Write(name, "From: mary@example.net\r\nTo: ann@example.org\r\n\r\nhi\r\n");
        }
    }
    std::size_t Delivered() { return home.Files("users/ann").size(); }

    test::TestHome home;
    std::string shown;
    std::unique_ptr<korvane::Setup> setup;
    ServerContext server;
    std::unique_ptr<UserListObj> users;
    TGroupList groups;
    std::unique_ptr<platform::FlushWorker> worker;
    std::unique_ptr<RoutingPass> routing;
    int posted = 0, ended = 0;
    std::vector<int> delays;  // of each step asked for
    bool sessions = false;    // connections open
};

TEST_F(RoutingPassTest, StepsRunWhenTheOwnerRunsThemAndAJoinedPassEndsOnce) {
    WriteMessages(0, 3);
    const std::string spool = home.At("mlspool/");
    int done = 0;
    routing->Start(spool, [&] { ++done; });
    routing->Start(spool, [&] { ++done; });  // joins
    EXPECT_EQ(posted, 1);                    // one step asked for, none run by itself
    EXPECT_TRUE(routing->Running(spool));
    QCoreApplication::processEvents();
    EXPECT_EQ(Delivered(), 0u);

    routing->Step();
    // Routed and handed to the worker; the pass ends when the commit is reported. A slow
    // machine may need more than one step for the three messages: run each one asked for.
    int run = 1;
    ASSERT_TRUE(PumpUntil([&] {
        while (run < posted) {
            ++run;
            routing->Step();
        }
        return !routing->Running();
    }));
    EXPECT_EQ(done, 2);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(Delivered(), 3u);
    EXPECT_TRUE(home.Files("mlspool").empty());
}

TEST_F(RoutingPassTest, APassDestroyedWithItsCommitOutGetsNoCompletion) {
    WriteMessages(0, 1);  // one message: a single step routes it, however slow the machine
    bool done = false;
    routing->Start(home.At("mlspool/"), [&] { done = true; });
    routing->Step();  // the batch is at the worker now
    routing.reset();
    worker.reset();  // finishes the commit; its completion reaches nobody
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_FALSE(done);
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(Delivered(), 1u);
    EXPECT_TRUE(home.Files("mlspool").empty());
}

TEST_F(RoutingPassTest, WhileSessionsKeepTheLoopBusyTheNextStepWaits) {
    WriteMessages(0, 400);
    // Keeps the loop thread's processor busy for a while, as sessions would between steps.
    auto busyLoop = [] {
        timespec start{}, now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
        do {
            ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        } while ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) <
                 2000000L);
    };
    sessions = true;
    routing->Start(home.At("mlspool/"), [] {});
    // Runs a step and returns the delay of the next one it asks for (-1: none asked for).
    auto step = [&] {
        const std::size_t before = delays.size();
        routing->Step();
        return delays.size() > before ? delays.back() : -1;
    };
    EXPECT_EQ(step(), 0);  // no other work seen yet: at once

    busyLoop();
    EXPECT_GT(step(), 0);  // busy sessions: routing waits its turn

    EXPECT_EQ(step(), 0);  // nothing else ran in between

    busyLoop();
    sessions = false;  // busy, but with no session to make room for
    EXPECT_EQ(step(), 0);
    ASSERT_TRUE(routing->Running());
}

}  // namespace
}  // namespace korvane
