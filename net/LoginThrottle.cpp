#include "net/LoginThrottle.h"

#include <algorithm>

namespace korvane {

int LoginThrottle::DelayAfter(int failures) {
    if (failures <= kFreeFailures) return 0;
    int steps = failures - kFreeFailures - 1;
    if (steps >= 5) return kMaxDelaySeconds;
    return std::min(kMaxDelaySeconds, 1 << steps);
}

LoginThrottle::Outcome LoginThrottle::Attempt(const std::string& address, bool ok,
                                              Clock::time_point now) {
    auto it = entries_.find(address);
    if (it != entries_.end() && now - it->second.last >= kForget) {
        entries_.erase(it);
        it = entries_.end();
    }
    Outcome outcome;
    if (ok) {
        // The wait already earned still applies; then the series is over.
        if (it != entries_.end()) {
            outcome.delaySeconds = DelayAfter(it->second.failures);
            entries_.erase(it);
        }
        return outcome;
    }
    if (it == entries_.end()) {
        if (entries_.size() >= kMaxAddresses) Prune(now);
        it = entries_.emplace(address, Entry{}).first;
    }
    it->second.failures = std::min(it->second.failures + 1, 1000);
    it->second.last = now;
    outcome.failures = it->second.failures;
    outcome.delaySeconds = DelayAfter(outcome.failures);
    return outcome;
}

void LoginThrottle::Prune(Clock::time_point now) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        it = now - it->second.last >= kForget ? entries_.erase(it) : std::next(it);
    }
    // Still full (a flood from many addresses): the oldest go.
    while (entries_.size() >= kMaxAddresses) {
        auto oldest = std::min_element(entries_.begin(), entries_.end(), [](auto& a, auto& b) {
            return a.second.last < b.second.last;
        });
        entries_.erase(oldest);
    }
}

}  // namespace korvane
