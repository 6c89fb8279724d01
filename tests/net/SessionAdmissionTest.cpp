// The admission rules: the inbound places and the per-address cap with the server's own
// addresses exempt, the outbound places and the collector's apart from them, places freed at
// close, the idle limits while the inbound places are nearly all taken, and the once-a-minute
// refusal line.
#include "net/SessionAdmission.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane::test {
namespace {

using Verdict = SessionAdmission::Verdict;
using Pool = SessionAdmission::Pool;
using Stage = SessionAdmission::Stage;

TEST(SessionAdmissionTest, PlacesTotalPerAddressAndFreedAtClose) {
    SessionAdmission a;
    a.SetLimits({10, 5, 3});
    enum Op { kTake, kFree, kCheck };
    struct Step {
        Op op;
        int id;
        const char* address;
        Verdict expected;  // kCheck only
        Pool pool = Pool::kInbound;
    };
    const Verdict ok = Verdict::kAdmitted;
    const Step steps[] = {
        {kCheck, 0, "192.0.2.7", ok},
        {kTake, 1, "192.0.2.7", ok},
        {kTake, 2, "192.0.2.7", ok},
        {kTake, 3, "192.0.2.7", ok},
        {kTake, 4, "192.0.2.7", ok},
        {kCheck, 0, "192.0.2.7", ok},
        {kTake, 5, "192.0.2.7", ok},
        {kCheck, 0, "192.0.2.7", Verdict::kAddressLimit},  // five from one address
        {kCheck, 0, "192.0.2.8", ok},                      // another still comes in
        {kTake, 6, "127.0.0.1", ok},
        {kTake, 7, "127.0.0.1", ok},
        {kTake, 8, "127.0.0.1", ok},
        {kTake, 9, "::1", ok},
        {kCheck, 0, "127.0.0.1", ok},  // the server's own addresses have no cap
        // Outbound sessions and the collector take no inbound place.
        {kTake, 20, "", ok, Pool::kOutbound},
        {kTake, 21, "", ok, Pool::kOutbound},
        {kTake, 22, "", ok, Pool::kCollector},
        {kCheck, 0, "192.0.2.8", ok},
        {kTake, 10, "192.0.2.9", ok},
        {kCheck, 0, "192.0.2.8", Verdict::kSessionLimit},
        {kCheck, 0, "127.0.0.1", Verdict::kSessionLimit},
        {kFree, 3, "", ok},  // one of 192.0.2.7 closes: a place for anyone, that address too
        {kCheck, 0, "192.0.2.8", ok},
        {kCheck, 0, "192.0.2.7", ok},
        {kFree, 3, "", ok},  // freeing twice frees once
        {kTake, 11, "192.0.2.8", ok},
        {kCheck, 0, "192.0.2.7", Verdict::kSessionLimit},
        {kFree, 20, "", ok},  // an outbound place freed is no inbound place
        {kCheck, 0, "192.0.2.7", Verdict::kSessionLimit},
        {kFree, 10, "", ok},
        {kCheck, 0, "192.0.2.7", ok},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const Step& s = steps[i];
        switch (s.op) {
            case kTake:
                a.Take(s.id, s.pool);
                a.SetAddress(s.id, s.address);
                break;
            case kFree:
                a.Free(s.id);
                break;
            case kCheck:
                EXPECT_EQ(a.Check(s.address), s.expected) << "step " << i << " " << s.address;
                break;
        }
    }
    EXPECT_EQ(a.Held(Pool::kInbound), 9);
    EXPECT_EQ(a.Held(Pool::kOutbound), 1);
    EXPECT_EQ(a.Held(Pool::kCollector), 1);
    EXPECT_EQ(a.HeldBy("192.0.2.7"), 4);
    EXPECT_EQ(a.HeldBy("127.0.0.1"), 0);  // not counted
    a.Take(1);                            // taken twice: still one place
    EXPECT_EQ(a.Held(Pool::kInbound), 9);
    a.FreeAll();
    EXPECT_EQ(a.Held(Pool::kInbound), 0);
    EXPECT_EQ(a.Held(Pool::kOutbound), 0);
    EXPECT_EQ(a.HeldBy("192.0.2.7"), 0);
}

TEST(SessionAdmissionTest, EachPoolHasRoomUpToItsOwnLimit) {
    // maxSessions, maxOutbound, places held in each pool -> room in each pool.
    struct Case {
        int maxSessions, maxOutbound;
        int inbound, outbound, collector;
        bool inboundRoom, outboundRoom, collectorRoom;
    };
    const Case cases[] = {
        {10, 20, 10, 0, 0, false, true, true},     // clients hold every inbound place
        {10, 20, 0, 20, 1, true, false, false},    // outbound and the collector full
        {100, 20, 99, 19, 0, true, true, true},    //
        {0, 0, 0, 0, 0, true, true, true},         // limits below 1 count as 1
        {0, 0, 1, 1, 0, false, false, true},       //
        {1000, 5, 1000, 4, 0, false, true, true},  //
    };
    for (const Case& c : cases) {
        SessionAdmission a;
        a.SetLimits({c.maxSessions, 5, c.maxOutbound});
        int id = 0;
        for (int i = 0; i < c.inbound; ++i) a.Take(++id, Pool::kInbound);
        for (int i = 0; i < c.outbound; ++i) a.Take(++id, Pool::kOutbound);
        for (int i = 0; i < c.collector; ++i) a.Take(++id, Pool::kCollector);
        const std::string label = std::to_string(c.maxSessions) + "/" +
                                  std::to_string(c.maxOutbound) + " held " +
                                  std::to_string(c.inbound) + "+" + std::to_string(c.outbound);
        EXPECT_EQ(a.HasRoom(Pool::kInbound), c.inboundRoom) << label;
        EXPECT_EQ(a.Check("198.51.100.1") == Verdict::kAdmitted, c.inboundRoom) << label;
        EXPECT_EQ(a.HasRoom(Pool::kOutbound), c.outboundRoom) << label;
        EXPECT_EQ(a.HasRoom(Pool::kCollector), c.collectorRoom) << label;
    }
}

TEST(SessionAdmissionTest, SessionsThatHaveNotGotGoingGetLittleTimeWhilePlacesAreScarce) {
    // Inbound places and how many are held (outbound ones too, which never count), then the
    // seconds each stage may stay idle.
    struct Case {
        int maxSessions, inbound, outbound;
        bool pressure;
        int handshake, noCommand, noTransaction, engaged;
    };
    const Case cases[] = {
        {10, 0, 20, false, 300, 300, 300, 300},    // outbound places do not press
        {10, 8, 0, false, 300, 300, 300, 300},     // two of ten free: a fifth
        {10, 9, 0, true, 10, 30, 10, 300},         // one free
        {10, 10, 0, true, 10, 30, 10, 300},        // none free
        {100, 80, 20, false, 300, 300, 300, 300},  // twenty of a hundred free
        {100, 81, 0, true, 10, 30, 10, 300},       //
        {3, 2, 0, false, 300, 300, 300, 300},      // one of three free: more than a fifth
        {3, 3, 0, true, 10, 30, 10, 300},          //
        {1, 1, 0, true, 10, 30, 10, 300},          //
        {5, 4, 0, false, 300, 300, 300, 300},      // one of five free: exactly a fifth
    };
    for (const Case& c : cases) {
        SessionAdmission a;
        a.SetLimits({c.maxSessions, 5, 20});
        int id = 0;
        for (int i = 0; i < c.inbound; ++i) a.Take(++id, Pool::kInbound);
        for (int i = 0; i < c.outbound; ++i) a.Take(++id, Pool::kOutbound);
        const std::string label =
            std::to_string(c.inbound) + " of " + std::to_string(c.maxSessions) + " held";
        EXPECT_EQ(a.UnderPressure(), c.pressure) << label;
        EXPECT_EQ(a.IdleLimit(Stage::kHandshake), c.handshake) << label;
        EXPECT_EQ(a.IdleLimit(Stage::kNoCommand), c.noCommand) << label;
        EXPECT_EQ(a.IdleLimit(Stage::kNoTransaction), c.noTransaction) << label;
        EXPECT_EQ(a.IdleLimit(Stage::kEngaged), c.engaged) << label;
    }
}

TEST(SessionAdmissionTest, ARefusalIsReportedAtMostOnceAMinutePerAddress) {
    SessionAdmission a;
    const struct {
        const char* address;
        std::int64_t second;
        bool reported;
    } cases[] = {
        {"192.0.2.7", 100, true},  {"192.0.2.7", 101, false}, {"192.0.2.7", 159, false},
        {"192.0.2.8", 159, true},  {"192.0.2.7", 160, true},  {"192.0.2.7", 200, false},
        {"192.0.2.8", 2000, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(a.ShouldReport(c.address, c.second), c.reported) << c.address << " " << c.second;
    // Many addresses: old entries are dropped, recent ones still count.
    for (int i = 0; i < 3000; ++i)
        ASSERT_TRUE(a.ShouldReport("10.0." + std::to_string(i), 3000 + i / 10));
    EXPECT_FALSE(a.ShouldReport("10.0.2999", 3299));
    EXPECT_TRUE(a.ShouldReport("10.0.0", 3299));
}

}  // namespace
}  // namespace korvane::test
