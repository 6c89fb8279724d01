#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>

namespace korvane {

// Slows password guessing per client address, across sessions and protocols: after the third
// failure in a row each answer to a login from that address waits 1 s, doubling with every
// further failure up to 30 s. A success ends the series; so do 15 minutes without a failure.
// The wait applies to right and wrong passwords alike (a fast "yes" would tell a guesser the
// answer early), so a correct password is never held back longer than the current wait.
// The session waits on a timer; other clients are never slowed.
class LoginThrottle {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kFreeFailures = 2;
    static constexpr int kMaxDelaySeconds = 30;
    static constexpr std::chrono::minutes kForget{15};
    static constexpr std::size_t kMaxAddresses = 4096;

    struct Outcome {
        int delaySeconds = 0;  // before the answer is sent
        int failures = 0;      // in a row from this address, this attempt included
    };

    // Records one login attempt and says how long its answer waits.
    Outcome Attempt(const std::string& address, bool ok, Clock::time_point now);
    // The wait after n failures in a row.
    static int DelayAfter(int failures);

  private:
    struct Entry {
        int failures = 0;
        Clock::time_point last;
    };
    void Prune(Clock::time_point now);

    std::map<std::string, Entry> entries_;
};

}  // namespace korvane
