#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>

namespace korvane {

// Slows password guessing across sessions and protocols. Failures are counted in two series at
// once: one per client address (an IPv6 client per /64, the block one subscriber is given, so
// fresh addresses of one network start no fresh series) and one per account name, whoever
// tries it. From the third failure in a row of either series each answer waits 1 s, doubling
// with every further failure up to 30 s; the longer wait of the two counts. A right password
// ends only its own account's series: a login to one's own account never wipes out the
// failures an address earned guessing at another. 15 minutes without a failure end a series.
// The wait applies to right and wrong passwords alike (a fast "yes" would tell a guesser the
// answer early), so a correct password is never held back longer than the wait already
// earned. The session waits on a timer; nothing else is slowed.
class LoginThrottle {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kFreeFailures = 2;
    static constexpr int kMaxDelaySeconds = 30;
    static constexpr std::chrono::minutes kForget{15};
    // Series kept of each kind; past that the quiet ones go, then the oldest.
    static constexpr std::size_t kMaxEntries = 4096;

    struct Outcome {
        int delaySeconds = 0;     // before the answer is sent
        int failures = 0;         // in a row from this address (its /64), this attempt included
        int accountFailures = 0;  // in a row for this account name, this attempt included
    };

    // Records one login attempt for the account name from the address and says how long its
    // answer waits.
    Outcome Attempt(const std::string& address, const std::string& account, bool ok,
                    Clock::time_point now);
    // The wait after n failures in a row.
    static int DelayAfter(int failures);
    // The key of an address's series: the address itself, an IPv6 address's /64.
    static std::string AddressKey(const std::string& address);

  private:
    struct Entry {
        int failures = 0;
        Clock::time_point last;
    };
    using Series = std::map<std::string, Entry>;
    // The current failures of a series (0 once it has been quiet for kForget).
    static int Current(Series& series, const std::string& key, Clock::time_point now);
    static int Fail(Series& series, const std::string& key, Clock::time_point now);
    static void Prune(Series& series, Clock::time_point now);

    Series addresses_;
    Series accounts_;
};

}  // namespace korvane
