#include <gtest/gtest.h>

#include <vector>

#include "net/LoginThrottle.h"

namespace korvane {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

TEST(LoginThrottleTest, FailuresInARowWaitLongerAndLonger) {
    LoginThrottle throttle;
    auto now = LoginThrottle::Clock::now();
    std::vector<int> delays;
    for (int i = 0; i < 10; ++i)
        delays.push_back(throttle.Attempt("192.0.2.1", "ann", false, now).delaySeconds);
    EXPECT_EQ(delays, (std::vector<int>{0, 0, 1, 2, 4, 8, 16, 30, 30, 30}));
    // Another address trying another name is not slowed.
    EXPECT_EQ(throttle.Attempt("192.0.2.2", "bob", false, now).delaySeconds, 0);
    // The right password waits no longer than the wait earned, then the account's series is
    // over; the address keeps what it earned.
    EXPECT_EQ(throttle.Attempt("192.0.2.1", "ann", true, now).delaySeconds, 30);
    EXPECT_EQ(throttle.Attempt("192.0.2.3", "ann", false, now).delaySeconds, 0);
    EXPECT_EQ(throttle.Attempt("192.0.2.1", "carol", false, now).failures, 11);
}

// Each row is a sequence of attempts (address, name, right?) and the wait of the last one:
// the ways around a series keyed on the exact address and ended by any success.
TEST(LoginThrottleTest, NoWayAroundTheSeries) {
    struct Try {
        const char* address;
        const char* name;
        bool ok;
    };
    struct Case {
        const char* what;
        std::vector<Try> tries;
        int lastDelay;
    } cases[] = {
        {"a login to one's own account does not end the guesses at another",
         {{"192.0.2.1", "victim", false},
          {"192.0.2.1", "victim", false},
          {"192.0.2.1", "mine", true},
          {"192.0.2.1", "victim", false},
          {"192.0.2.1", "victim", false},
          {"192.0.2.1", "mine", true},
          {"192.0.2.1", "victim", false}},
         4},
        {"fresh addresses of one IPv6 /64 share a series",
         {{"2001:db8:1:2::a", "victim", false},
          {"2001:db8:1:2::b", "other", false},
          {"2001:db8:1:2:ffff::1", "third", false}},
         1},
        {"another /64 is another subscriber",
         {{"2001:db8:1:2::a", "x", false},
          {"2001:db8:1:2::b", "y", false},
          {"2001:db8:1:3::a", "z", false}},
         0},
        {"many addresses guessing one account",
         {{"192.0.2.1", "victim", false},
          {"192.0.2.2", "Victim", false},
          {"192.0.2.3", "VICTIM", false},
          {"192.0.2.4", "victim", false}},
         2},
        {"the account's owner waits the account's wait, then its series ends",
         {{"192.0.2.1", "ann", false},
          {"192.0.2.2", "ann", false},
          {"192.0.2.3", "ann", false},
          {"198.51.100.7", "ann", true}},
         1},
        {"an IPv4 address written as IPv6 is the same address",
         {{"192.0.2.9", "a", false}, {"::ffff:192.0.2.9", "b", false}, {"192.0.2.9", "c", false}},
         1},
    };
    for (const Case& c : cases) {
        LoginThrottle throttle;
        auto now = LoginThrottle::Clock::now();
        int delay = -1;
        for (const Try& t : c.tries)
            delay = throttle.Attempt(t.address, t.name, t.ok, now).delaySeconds;
        EXPECT_EQ(delay, c.lastDelay) << c.what;
    }
}

TEST(LoginThrottleTest, QuietSeriesAreForgottenAndTheTablesBounded) {
    LoginThrottle throttle;
    auto now = LoginThrottle::Clock::now();
    for (int i = 0; i < 5; ++i) throttle.Attempt("192.0.2.1", "ann", false, now);
    LoginThrottle::Outcome later = throttle.Attempt("192.0.2.1", "ann", false, now + minutes(14));
    EXPECT_EQ(later.failures, 6);
    EXPECT_EQ(later.accountFailures, 6);
    later = throttle.Attempt("192.0.2.1", "ann", false, now + minutes(14) + minutes(15));
    EXPECT_EQ(later.failures, 1);
    EXPECT_EQ(later.accountFailures, 1);
    // A flood of addresses and names keeps the tables bounded.
    for (std::size_t i = 0; i < LoginThrottle::kMaxEntries + 10; ++i)
        throttle.Attempt("a" + std::to_string(i), "n" + std::to_string(i), false, now + seconds(i));
    const std::string last = std::to_string(LoginThrottle::kMaxEntries + 9);
    EXPECT_EQ(throttle.Attempt("a" + last, "n" + last, false, now + minutes(100)).failures, 1);
}

}  // namespace
}  // namespace korvane
