#include "platform/MessageWindow.h"

#include "TestHome.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

namespace korvane::platform {
namespace {

using Message = std::tuple<int, std::uintptr_t, std::intptr_t>;

// Runs the loop for about ms milliseconds.
void Pump(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Runs the loop until done() holds, for at most ten seconds: a loaded machine may be slow to
// deliver a timer, and a test waits for what it expects instead of guessing a time.
using test::PumpUntil;

TEST(MessageWindow, PostedEventsHandledInOrder) {
    std::vector<Message> seen;
    MessageWindow* self = nullptr;
    MessageWindow w(
        [&](int m, std::uintptr_t wp, std::intptr_t lp) {
            seen.emplace_back(m, wp, lp);
            // Posted while handling: after everything already waiting.
            if (m == 2) self->Post(100);
        },
        nullptr);
    self = &w;
    for (int m = 1; m <= 5; ++m) w.Post(m, static_cast<std::uintptr_t>(m * 10), -m);
    EXPECT_TRUE(seen.empty());  // nothing runs before the loop does
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const std::vector<Message> expected = {{1, 10, -1}, {2, 20, -2}, {3, 30, -3},
                                           {4, 40, -4}, {5, 50, -5}, {100, 0, 0}};
    EXPECT_EQ(seen, expected);
}

TEST(MessageWindow, TwoWindowsKeepOneOrder) {
    std::vector<int> seen;
    MessageWindow a([&](int m, std::uintptr_t, std::intptr_t) { seen.push_back(m); }, nullptr);
    MessageWindow b([&](int m, std::uintptr_t, std::intptr_t) { seen.push_back(-m); }, nullptr);
    a.Post(1);
    b.Post(2);
    a.Post(3);
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, (std::vector<int>{1, -2, 3}));
}

TEST(MessageWindow, DestroyingDropsPendingEvents) {
    int handled = 0;
    auto w = std::make_unique<MessageWindow>([&](int, std::uintptr_t, std::intptr_t) { ++handled; },
                                             nullptr);
    w->Post(1);
    w->Post(2);
    w.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(handled, 0);
}

TEST(MessageWindow, TimersKnownByTheirIds) {
    std::map<int, int> ticks;
    MessageWindow w(nullptr, [&](int id) { ++ticks[id]; });
    ASSERT_TRUE(w.SetTimer(7, 10));
    ASSERT_TRUE(w.SetTimer(9, 10));
    EXPECT_TRUE(w.HasTimer(7));
    EXPECT_FALSE(w.HasTimer(8));
    EXPECT_TRUE(PumpUntil([&] { return ticks[7] > 1 && ticks[9] > 1; }));
    EXPECT_EQ(ticks.size(), 2u);

    w.KillTimer(7);
    EXPECT_FALSE(w.HasTimer(7));
    w.KillTimer(7);  // twice is harmless
    ticks.clear();
    EXPECT_TRUE(PumpUntil([&] { return ticks[9] > 3; }));
    EXPECT_EQ(ticks.count(7), 0u);

    // Setting an id again restarts it: still one timer for that id, now a slow one.
    ASSERT_TRUE(w.SetTimer(9, 60000));
    ticks.clear();
    Pump(100);
    EXPECT_EQ(ticks[9], 0);
}

TEST(MessageWindow, TimerHandlerMayStopItsTimer) {
    int ticks = 0;
    MessageWindow* self = nullptr;
    MessageWindow w(nullptr, [&](int id) {
        ++ticks;
        self->KillTimer(id);
    });
    self = &w;
    ASSERT_TRUE(w.SetTimer(1, 5));
    Pump(100);
    EXPECT_EQ(ticks, 1);
}

TEST(MessageWindow, DestroyingStopsTimers) {
    int ticks = 0;
    {
        MessageWindow w(nullptr, [&](int) { ++ticks; });
        ASSERT_TRUE(w.SetTimer(3, 5));
        Pump(50);
    }
    int before = ticks;
    EXPECT_GT(before, 0);
    Pump(50);
    EXPECT_EQ(ticks, before);
}

}  // namespace
}  // namespace korvane::platform
