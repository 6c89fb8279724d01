// Host look-ups complete on the loop with a request handle and an error; destroying the manager,
// before or inside its completion, ends every callback.
#include "platform/HostInfoManager.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <memory>

#include "platform/SocketAddress.h"

namespace korvane::platform {
namespace {

// Runs the loop in slices of up to 20 ms until the flag is set or ms milliseconds pass. The flag
// is taken by reference, so a write from inside a callback ends the wait.
void PumpUntil(const bool& done, int ms = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!done && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

TEST(HostInfoManager, LooksUpANameAndRecordsTheEntry) {
    HostInfoManager hosts;
    bool done = false;
    int gotRequest = 0, gotError = -1;
    // The callback receives the request handle that GetHostInfoAsync returned and an error code, 0
    // on success.
    int request = hosts.GetHostInfoAsync("localhost", [&](int r, int e) {
        gotRequest = r;
        gotError = e;
        done = true;
    });
    ASSERT_GT(request, 0);
    // Before the loop has run, the request is still pending under the same handle.
    EXPECT_FALSE(hosts.IsCompleted());
    EXPECT_EQ(hosts.GetPendingRequest(), request);
    PumpUntil(done);
    ASSERT_TRUE(done);
    EXPECT_EQ(gotRequest, request);
    EXPECT_EQ(gotError, 0);
    EXPECT_TRUE(hosts.IsCompleted());
    const HostEntry& entry = hosts.GetHostEntry();
    ASSERT_GE(entry.GetAddressCount(), 1);
    // HostEntryToAddress gives the entry's first address in dotted form.
    EXPECT_EQ(HostInfoManager::HostEntryToAddress(entry), "127.0.0.1");
    EXPECT_EQ(entry.GetNthINetAddress(0), INetSocketAddress::ConvertAddress("127.0.0.1"));
    // Asking for an index one past the last address yields 0 instead of failing.
    EXPECT_EQ(entry.GetNthINetAddress(entry.GetAddressCount()), 0u);
    EXPECT_EQ(entry.addressType, 2);
    EXPECT_EQ(entry.addressLength, 4);

    // Nothing pending: cancelling fails with 10022; an empty name cannot be looked up.
    EXPECT_EQ(hosts.CancelHostRequest(), -1);
    EXPECT_EQ(hosts.GetLastError(), 10022);
    // An empty name fails at once with -1, before any callback is queued.
    EXPECT_EQ(hosts.GetHostInfoAsync("", [](int, int) {}), -1);
    EXPECT_EQ(hosts.GetLastError(), 11001);
}

TEST(HostInfoManager, DestroyedBeforeOrInsideItsCompletion) {
    bool called = false;
    auto early = std::make_unique<HostInfoManager>();
    early->GetHostInfoAsync("localhost", [&](int, int) { called = true; });
    // This manager is destroyed before the loop ever runs, so its callback must never fire.
    early.reset();
    HostInfoManager cancelled;
    int request = cancelled.GetHostInfoAsync(INetSocketAddress::ConvertAddress("127.0.0.1"),
                                             [&](int, int) { called = true; });
    // Cancelling by handle succeeds with 0, and that callback must never fire either.
    EXPECT_EQ(cancelled.CancelHostRequest(request), 0);

    auto inside = std::make_unique<HostInfoManager>();
    bool done = false;
    inside->GetHostInfoAsync("localhost", [&](int, int) {
        // The callback destroys the very manager that is calling it.
        inside.reset();
        done = true;
    });
    PumpUntil(done);
    EXPECT_TRUE(done);
    bool settled = false;
    // Nothing ever sets settled, so this waits the full 300 ms.
    PumpUntil(settled, 300);  // lets the deferred clean-up run
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace korvane::platform
