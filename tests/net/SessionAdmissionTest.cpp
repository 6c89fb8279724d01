// The admission rules: the total of places, the outbound share, the per-address cap with the
// server's own addresses exempt, places freed at close, and the once-a-minute refusal line.
#include "net/SessionAdmission.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane::test {
namespace {

using Verdict = SessionAdmission::Verdict;

TEST(SessionAdmissionTest, PlacesTotalPerAddressAndFreedAtClose) {
    SessionAdmission a;  // 10 places, 5 for one address
    enum Op { kTake, kFree, kCheck };
    struct Step {
        Op op;
        int id;
        const char* address;
        Verdict expected;  // kCheck only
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
        {kTake, 10, "", ok},           // an outbound session: the total only
        {kCheck, 0, "192.0.2.8", Verdict::kSessionLimit},
        {kCheck, 0, "127.0.0.1", Verdict::kSessionLimit},
        {kFree, 3, "", ok},  // one of 192.0.2.7 closes: a place for anyone, that address too
        {kCheck, 0, "192.0.2.8", ok},
        {kCheck, 0, "192.0.2.7", ok},
        {kFree, 3, "", ok},  // freeing twice frees once
        {kTake, 11, "192.0.2.8", ok},
        {kCheck, 0, "192.0.2.7", Verdict::kSessionLimit},
        {kFree, 10, "", ok},
        {kFree, 11, "", ok},
        {kCheck, 0, "192.0.2.7", ok},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const Step& s = steps[i];
        switch (s.op) {
            case kTake:
                a.Take(s.id);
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
    EXPECT_EQ(a.Held(), 8);
    EXPECT_EQ(a.HeldBy("192.0.2.7"), 4);
    EXPECT_EQ(a.HeldBy("127.0.0.1"), 0);  // not counted
    a.Take(1);                            // taken twice: still one place
    EXPECT_EQ(a.Held(), 8);
    a.FreeAll();
    EXPECT_EQ(a.Held(), 0);
    EXPECT_EQ(a.HeldBy("192.0.2.7"), 0);
}

TEST(SessionAdmissionTest, LimitsAndTheOutboundShare) {
    // maxSessions, maxPerAddress -> outbound share, checks with n places of one address held.
    struct Case {
        int maxSessions, maxPerAddress;
        int outbound;
        int held;
        Verdict expected;
    };
    const Case cases[] = {
        {10, 5, 8, 5, Verdict::kAddressLimit}, {50, 5, 40, 5, Verdict::kAddressLimit},
        {50, 50, 40, 49, Verdict::kAdmitted},  {50, 50, 40, 50, Verdict::kSessionLimit},
        {2, 5, 1, 1, Verdict::kAdmitted},      {1, 1, 1, 1, Verdict::kSessionLimit},
        {0, 0, 1, 0, Verdict::kAdmitted},  // below 1 counts as 1
        {5, 1, 4, 1, Verdict::kAddressLimit},  {1000, 5, 800, 4, Verdict::kAdmitted},
    };
    for (const Case& c : cases) {
        SessionAdmission a;
        a.SetLimits({c.maxSessions, c.maxPerAddress});
        for (int id = 1; id <= c.held; ++id) {
            a.Take(id);
            a.SetAddress(id, "198.51.100.1");
        }
        EXPECT_EQ(a.OutboundLimit(), c.outbound) << c.maxSessions;
        EXPECT_EQ(a.Check("198.51.100.1"), c.expected) << c.maxSessions << "/" << c.maxPerAddress;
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
