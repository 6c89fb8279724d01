/*
 * Counts session places per pool and inbound places per peer address, and decides admission and
 * idle limits from those counts. Take and Free keep held_ in step with places_. SetAddress acts
 * only on an id already taken and keeps perAddress_ in step with the addresses stored in the
 * places. Check, HasRoom, UnderPressure and IdleLimit only read these counts. ShouldReport keeps
 * its own per-address times, apart from the places.
 */
#include "net/SessionAdmission.h"

#include <algorithm>

namespace korvane {

namespace {
constexpr std::int64_t kReportSeconds = 60;
// Addresses remembered for the once-a-minute rule before old ones are dropped.
constexpr std::size_t kReportedKept = 1024;
}  // namespace

void SessionAdmission::SetLimits(Limits limits) {
    // A limit of 0 or less becomes 1, so each pool keeps at least one place.
    limits_.maxSessions = std::max(1, limits.maxSessions);
    limits_.maxPerAddress = std::max(1, limits.maxPerAddress);
    limits_.maxOutbound = std::max(1, limits.maxOutbound);
}

SessionAdmission::Verdict SessionAdmission::Check(const std::string& address) const {
    // The overall limit is tested first, so a full server answers kSessionLimit even for an
    // address that is also over its own limit.
    if (!HasRoom(Pool::kInbound)) return Verdict::kSessionLimit;
    if (!IsExempt(address) && HeldBy(address) >= limits_.maxPerAddress)
        return Verdict::kAddressLimit;
    return Verdict::kAdmitted;
}

bool SessionAdmission::HasRoom(Pool pool) const {
    switch (pool) {
        case Pool::kInbound:
            return Held(pool) < limits_.maxSessions;
        case Pool::kOutbound:
            return Held(pool) < limits_.maxOutbound;
        case Pool::kCollector:
            return Held(pool) == 0;
    }
    return false;
}

bool SessionAdmission::UnderPressure() const {
    // Example with maxSessions 100: 81 held leaves 19 free and 95 < 100, so there is pressure; 80
    // held leaves 20 and 100 < 100 fails. The floor at 0 covers more places held than a lowered
    // limit allows.
    const int free = std::max(0, limits_.maxSessions - Held(Pool::kInbound));
    return free * 5 < limits_.maxSessions;
}

int SessionAdmission::IdleLimit(Stage stage) const {
    if (stage == Stage::kEngaged || !UnderPressure()) return kIdleSeconds;
    switch (stage) {
        case Stage::kHandshake:
            return kHandshakeSeconds;
        case Stage::kNoCommand:
            return kFirstCommandSeconds;
        case Stage::kNoTransaction:
            return kCommandSeconds;
        case Stage::kEngaged:
            break;
    }
    return kIdleSeconds;
}

void SessionAdmission::Take(int id, Pool pool) {
    auto [it, fresh] = places_.try_emplace(id);
    // An id already held keeps its first pool and is not counted again.
    if (!fresh) return;
    it->second.pool = pool;
    ++held_[static_cast<int>(pool)];
}

void SessionAdmission::SetAddress(int id, const std::string& address) {
    auto it = places_.find(id);
    // Exempt addresses are never stored, so they never reach perAddress_.
    if (it == places_.end() || it->second.pool != Pool::kInbound || IsExempt(address)) return;
    std::string& counted = it->second.address;
    if (!counted.empty()) {
        auto old = perAddress_.find(counted);
        // Counts that reach zero are erased, so perAddress_ holds only addresses with a live
        // place.
        if (old != perAddress_.end() && --old->second <= 0) perAddress_.erase(old);
    }
    counted = address;
    if (!address.empty()) ++perAddress_[address];
}

void SessionAdmission::Free(int id) {
    auto it = places_.find(id);
    if (it == places_.end()) return;
    if (!it->second.address.empty()) {
        auto counted = perAddress_.find(it->second.address);
        if (counted != perAddress_.end() && --counted->second <= 0) perAddress_.erase(counted);
    }
    --held_[static_cast<int>(it->second.pool)];
    places_.erase(it);
}

void SessionAdmission::FreeAll() {
    places_.clear();
    perAddress_.clear();
    std::fill(std::begin(held_), std::end(held_), 0);
}

int SessionAdmission::HeldBy(const std::string& address) const {
    auto it = perAddress_.find(address);
    return it == perAddress_.end() ? 0 : it->second;
}

bool SessionAdmission::ShouldReport(const std::string& address, std::int64_t nowSeconds) {
    // Stale entries are swept only once the map reaches kReportedKept, and only those a minute old
    // or more are removed.
    if (reported_.size() >= kReportedKept) {
        std::erase_if(reported_, [&](const auto& entry) {
            return nowSeconds - entry.second >= kReportSeconds;
        });
    }
    auto [it, fresh] = reported_.try_emplace(address, nowSeconds);
    if (fresh) return true;
    // Example: a first refusal at 100 is reported; at 130 it is not; at 160 it is, and the minute
    // restarts from 160.
    if (nowSeconds - it->second < kReportSeconds) return false;
    it->second = nowSeconds;
    return true;
}

bool SessionAdmission::IsExempt(const std::string& address) {
    // A plain text comparison: only these two exact forms are exempt.
    return address == "127.0.0.1" || address == "::1";
}

}  // namespace korvane
