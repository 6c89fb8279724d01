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
        delays.push_back(throttle.Attempt("192.0.2.1", false, now).delaySeconds);
    EXPECT_EQ(delays, (std::vector<int>{0, 0, 1, 2, 4, 8, 16, 30, 30, 30}));
    // Another address is not slowed.
    EXPECT_EQ(throttle.Attempt("192.0.2.2", false, now).delaySeconds, 0);
    // The right password waits no longer than the wait earned, then the series is over.
    EXPECT_EQ(throttle.Attempt("192.0.2.1", true, now).delaySeconds, 30);
    EXPECT_EQ(throttle.Attempt("192.0.2.1", false, now).delaySeconds, 0);
}

TEST(LoginThrottleTest, QuietAddressesAreForgotten) {
    LoginThrottle throttle;
    auto now = LoginThrottle::Clock::now();
    for (int i = 0; i < 5; ++i) throttle.Attempt("192.0.2.1", false, now);
    EXPECT_EQ(throttle.Attempt("192.0.2.1", false, now + minutes(14)).failures, 6);
    EXPECT_EQ(throttle.Attempt("192.0.2.1", false, now + minutes(14) + minutes(15)).failures, 1);
    // A flood of addresses keeps the table bounded.
    for (std::size_t i = 0; i < LoginThrottle::kMaxAddresses + 10; ++i)
        throttle.Attempt("a" + std::to_string(i), false, now + seconds(i));
    EXPECT_EQ(throttle
                  .Attempt("a" + std::to_string(LoginThrottle::kMaxAddresses + 9), false,
                           now + minutes(100))
                  .failures,
              1);
}

}  // namespace
}  // namespace korvane
