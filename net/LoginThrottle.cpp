/*
 * Counts failed logins in two keyed maps, one by client address and one by lowercased account
 * name, and turns the longer run into a wait. Attempt keys the address through AddressKey, then
 * reads or bumps both series with Current or Fail. Both drop a series quiet for kForget as soon as
 * they look at it, and Fail calls Prune before adding a key to a full map.
 */
#include "net/LoginThrottle.h"

#include <algorithm>
#include <cstdio>

#include "base/NetworkMask.h"
#include "platform/TextCase.h"

namespace korvane {

int LoginThrottle::DelayAfter(int failures) {
    // Two failures are free, then the wait starts at 1 s and doubles: 3 gives 1, 4 gives 2, 7
    // gives 16, and 8 or more gives the 30 s cap; the steps check keeps the shift small for counts
    // up to 1000.
    if (failures <= kFreeFailures) return 0;
    int steps = failures - kFreeFailures - 1;
    if (steps >= 5) return kMaxDelaySeconds;
    return std::min(kMaxDelaySeconds, 1 << steps);
}

std::string LoginThrottle::AddressKey(const std::string& address) {
    std::optional<IpAddress> ip = IpAddress::Parse(address);
    // An address that does not parse is its own key.
    if (!ip) return address;
    if (ip->v4) {
        char text[16];
        // An IPv4 address sits in the last four of the 16 bytes.
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", ip->bytes[12], ip->bytes[13], ip->bytes[14],
                      ip->bytes[15]);
        return text;
    }
    // One subscriber's network: the first 64 bits.
    std::string key;
    // Bytes 20 01 0d b8 00 00 00 01 give "2001:db8:0:1:", so the key reads "2001:db8:0:1::/64".
    for (int i = 0; i < 8; i += 2) {
        char group[8];
        std::snprintf(group, sizeof group, "%x:", (ip->bytes[i] << 8) | ip->bytes[i + 1]);
        key += group;
    }
    return key + ":/64";
}

int LoginThrottle::Current(Series& series, const std::string& key, Clock::time_point now) {
    auto it = series.find(key);
    if (it == series.end()) return 0;
    // Reading a quiet series also drops it from the map.
    if (now - it->second.last >= kForget) {
        series.erase(it);
        return 0;
    }
    return it->second.failures;
}

int LoginThrottle::Fail(Series& series, const std::string& key, Clock::time_point now) {
    auto it = series.find(key);
    if (it != series.end() && now - it->second.last >= kForget) {
        series.erase(it);
        it = series.end();
    }
    if (it == series.end()) {
        // Only a new key can grow the map, so pruning waits until one is about to be added.
        if (series.size() >= kMaxEntries) Prune(series, now);
        it = series.emplace(key, Entry{}).first;
    }
    // The cap of 1000 keeps the count from overflowing, and any count past 7 already waits the
    // full 30 s.
    it->second.failures = std::min(it->second.failures + 1, 1000);
    it->second.last = now;
    return it->second.failures;
}

LoginThrottle::Outcome LoginThrottle::Attempt(const std::string& address,
                                              const std::string& account, bool ok,
                                              Clock::time_point now) {
    const std::string addressKey = AddressKey(address);
    // Names differ only in case for the accounts (POP names are matched without it).
    const std::string accountKey = ToLowerAscii(account);
    Outcome outcome;
    if (ok) {
        // The wait already earned still applies; then the account's series is over. The
        // address keeps its series: what it earned elsewhere stands.
        outcome.failures = Current(addresses_, addressKey, now);
        // An empty name has no account series, so such an attempt touches only the address series.
        if (!accountKey.empty()) {
            outcome.accountFailures = Current(accounts_, accountKey, now);
            accounts_.erase(accountKey);
        }
    } else {
        outcome.failures = Fail(addresses_, addressKey, now);
        if (!accountKey.empty()) outcome.accountFailures = Fail(accounts_, accountKey, now);
    }
    outcome.delaySeconds = DelayAfter(std::max(outcome.failures, outcome.accountFailures));
    return outcome;
}

void LoginThrottle::Prune(Series& series, Clock::time_point now) {
    for (auto it = series.begin(); it != series.end();) {
        it = now - it->second.last >= kForget ? series.erase(it) : std::next(it);
    }
    // Still full (a flood from many addresses or names): the oldest go.
    while (series.size() >= kMaxEntries) {
        auto oldest = std::min_element(series.begin(), series.end(), [](auto& a, auto& b) {
            return a.second.last < b.second.last;
        });
        series.erase(oldest);
    }
}

}  // namespace korvane
