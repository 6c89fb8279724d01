// Asynchronous host look-ups complete on the event loop; cancelled ones never do.
#include "platform/HostLookup.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <memory>

namespace korvane::platform {
namespace {

// Runs the loop until done or ten seconds have passed.
void PumpUntil(const bool& done) {
    // The loop runs in slices of up to 20 ms, and the ten-second limit keeps a look-up that never
    // ends from hanging the test.
    QElapsedTimer clock;
    clock.start();
    while (!done && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

TEST(HostLookup, CompletesByAddressAndByName) {
    HostLookup lookup;
    bool done = false;
    HostResult got;
    // The callback is given the look-up's id and its result, and it runs only from the event loop.
    int id = lookup.Start("127.0.0.1", [&](int, const HostResult& r) {
        got = r;
        done = true;
    });
    ASSERT_NE(id, 0);
    EXPECT_TRUE(lookup.Pending());
    PumpUntil(done);
    ASSERT_TRUE(done);
    EXPECT_EQ(got.error, 0);
    ASSERT_FALSE(got.addresses.empty());
    EXPECT_EQ(got.addresses.front(), "127.0.0.1");
    // Even a numeric address comes back with a non-empty official name.
    EXPECT_FALSE(got.officialName.empty());
    EXPECT_FALSE(lookup.Pending());

    // The same object is reused once its first look-up has finished.
    done = false;
    // A name in the reserved .invalid domain completes with a non-zero error and no addresses.
    lookup.Start("no-such-host.invalid", [&](int, const HostResult& r) {
        got = r;
        done = true;
    });
    PumpUntil(done);
    ASSERT_TRUE(done);
    EXPECT_NE(got.error, 0);
    EXPECT_TRUE(got.addresses.empty());
}

TEST(HostLookup, CancelledOrDestroyedLookupsNeverComplete) {
    bool called = false;
    {
        HostLookup lookup;
        int id = lookup.Start("localhost", [&](int, const HostResult&) { called = true; });
        // Cancel by id ends the pending state at once.
        lookup.Cancel(id);
        EXPECT_FALSE(lookup.Pending());
        auto gone = std::make_unique<HostLookup>();
        gone->Start("localhost", [&](int, const HostResult&) { called = true; });
        gone.reset();
        // No callback is expected, so this waits a fixed 500 ms instead of waiting for a flag.
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_FALSE(called);
    // An empty name starts nothing and gives 0, so a zero id means no look-up was started.
    EXPECT_EQ(HostLookup().Start("", [](int, const HostResult&) {}), 0);
}

TEST(HostLookup, DottedAddresses) {
    EXPECT_TRUE(HostLookup::IsDottedAddress("192.0.2.10"));
    EXPECT_FALSE(HostLookup::IsDottedAddress("example.org"));
    // Three dotted parts are not enough to count as an address.
    EXPECT_FALSE(HostLookup::IsDottedAddress("192.0.2"));
}

}  // namespace
}  // namespace korvane::platform
