// The state file of a queued message and the retry schedule: written whole and read back,
// hostile files read as defaults, and the schedule's times at its edges.
#include "queue/QueueState.h"

#include <gtest/gtest.h>

#include "TestHome.h"

namespace korvane {
namespace {

using test::TestHome;

// PathFor swaps the last extension for .QST, and a last component with no dot gets .QST appended
// even when a directory above it has one. Load gives nothing until a Save has written the file.
TEST(QueueState, SavedBesideItsMessageAndReadBack) {
    TestHome home;
    const std::string message = home.At("mlspool/KV0007.MSG");
    home.Write("mlspool/KV0007.MSG", "x");
    EXPECT_EQ(QueueState::PathFor(message), home.At("mlspool/KV0007.QST"));
    EXPECT_EQ(QueueState::PathFor("/a.b/NODOT"), "/a.b/NODOT.QST");
    EXPECT_FALSE(QueueState::Load(message));

    QueueState s;
    s.attempts = 3;
    s.queued = 1700000000;
    s.nextAttempt = 1700001200;
    s.lastError = "451 4.7.1 Greylisted\r\nInjected: line";
    s.delayNoticeSent = true;
    ASSERT_TRUE(s.Save(message));
    auto back = QueueState::Load(message);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->attempts, 3);
    EXPECT_EQ(back->queued, 1700000000);
    EXPECT_EQ(back->nextAttempt, 1700001200);
    // Each of CR and LF in lastError is read back as one space, so the error stays on a single
    // line of the state file.
    EXPECT_EQ(back->lastError, "451 4.7.1 Greylisted  Injected: line");  // stays one line
    EXPECT_TRUE(back->delayNoticeSent);
    // Remove deletes only the .QST file; the message beside it is still there afterwards.
    EXPECT_TRUE(QueueState::Remove(message));
    EXPECT_FALSE(home.Exists("mlspool/KV0007.QST"));
    EXPECT_TRUE(home.Exists("mlspool/KV0007.MSG"));
}

// Lines without '=' are skipped, CR LF endings are accepted, and a negative, trailing-junk or
// overflowing number leaves its field at 0. A 5000-byte error is cut to kMaxErrorLength, and an
// empty DelayNotice reads as false.
TEST(QueueState, HostileFilesReadAsDefaults) {
    QueueState s = QueueState::Parse(
        "garbage\nAttempts=-4\r\nQueued=12x\nNextAttempt=99999999999999999999999\n"
        "LastError=" +
        std::string(5000, 'e') + "\nDelayNotice=\n");
    EXPECT_EQ(s.attempts, 0);
    EXPECT_EQ(s.queued, 0);
    EXPECT_EQ(s.nextAttempt, 0);
    EXPECT_EQ(s.lastError.size(), QueueState::kMaxErrorLength);
    EXPECT_FALSE(s.delayNoticeSent);
}

TEST(RetrySchedule, TimesAtTheEdges) {
    RetrySchedule r;
    const std::int64_t now = 1000000;
    struct Case {
        int attempts;
        int minutes;
    } cases[] = {{0, 5}, {1, 5}, {2, 10}, {7, 240}, {8, 240}, {500, 240}};
    for (const Case& c : cases)
        EXPECT_EQ(r.NextAttempt(c.attempts, now), now + c.minutes * 60) << c.attempts;

    // The cut-off is 5 days (432000 s). An age of exactly that is not expired, while one second
    // more is.
    EXPECT_FALSE(r.Expired(now - 5 * 86400, now));
    EXPECT_TRUE(r.Expired(now - 5 * 86400 - 1, now));
    EXPECT_FALSE(r.Expired(0, now));  // unknown age: never expires by itself
    // The notice falls due at 4 hours (14400 s) of age, not at 14399. It is never due once it has
    // been sent, and delayNoticeHours of 0 turns it off.
    EXPECT_FALSE(r.DelayNoticeDue(now - 4 * 3600 + 1, now, false));
    EXPECT_TRUE(r.DelayNoticeDue(now - 4 * 3600, now, false));
    EXPECT_FALSE(r.DelayNoticeDue(now - 9 * 3600, now, true));
    r.delayNoticeHours = 0;
    EXPECT_FALSE(r.DelayNoticeDue(now - 9 * 3600, now, false));

    std::vector<int> minutes;
    // Spaces are trimmed, and both ',' and ';' separate values.
    EXPECT_TRUE(RetrySchedule::ParseMinutes(" 1, 2;3 ", minutes));
    EXPECT_EQ(minutes, (std::vector<int>{1, 2, 3}));
    // Empty input, a non-number, zero, an empty item, a negative value and a too-large value each
    // fail, and each failure leaves the output set to the default list.
    for (const char* bad : {"", "5,x", "0", "5,,-1", "99999"}) {
        EXPECT_FALSE(RetrySchedule::ParseMinutes(bad, minutes)) << bad;
        EXPECT_EQ(minutes, RetrySchedule().minutes) << bad;
    }
}

}  // namespace
}  // namespace korvane
