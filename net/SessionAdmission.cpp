#include "net/SessionAdmission.h"

#include <algorithm>

namespace korvane {

namespace {
constexpr std::int64_t kReportSeconds = 60;
// Addresses remembered for the once-a-minute rule before old ones are dropped.
constexpr std::size_t kReportedKept = 1024;
}  // namespace

void SessionAdmission::SetLimits(Limits limits) {
    limits_.maxSessions = std::max(1, limits.maxSessions);
    limits_.maxPerAddress = std::max(1, limits.maxPerAddress);
}

SessionAdmission::Verdict SessionAdmission::Check(const std::string& address) const {
    if (!HasRoom()) return Verdict::kSessionLimit;
    if (!IsExempt(address) && HeldBy(address) >= limits_.maxPerAddress)
        return Verdict::kAddressLimit;
    return Verdict::kAdmitted;
}

int SessionAdmission::OutboundLimit() const {
    return std::max(1, limits_.maxSessions * 4 / 5);
}

void SessionAdmission::Take(int id) {
    places_.try_emplace(id);
}

void SessionAdmission::SetAddress(int id, const std::string& address) {
    auto it = places_.find(id);
    if (it == places_.end() || IsExempt(address)) return;
    if (!it->second.empty()) {
        auto old = perAddress_.find(it->second);
        if (old != perAddress_.end() && --old->second <= 0) perAddress_.erase(old);
    }
    it->second = address;
    if (!address.empty()) ++perAddress_[address];
}

void SessionAdmission::Free(int id) {
    auto it = places_.find(id);
    if (it == places_.end()) return;
    if (!it->second.empty()) {
        auto counted = perAddress_.find(it->second);
        if (counted != perAddress_.end() && --counted->second <= 0) perAddress_.erase(counted);
    }
    places_.erase(it);
}

void SessionAdmission::FreeAll() {
    places_.clear();
    perAddress_.clear();
}

int SessionAdmission::HeldBy(const std::string& address) const {
    auto it = perAddress_.find(address);
    return it == perAddress_.end() ? 0 : it->second;
}

bool SessionAdmission::ShouldReport(const std::string& address, std::int64_t nowSeconds) {
    if (reported_.size() >= kReportedKept) {
        std::erase_if(reported_, [&](const auto& entry) {
            return nowSeconds - entry.second >= kReportSeconds;
        });
    }
    auto [it, fresh] = reported_.try_emplace(address, nowSeconds);
    if (fresh) return true;
    if (nowSeconds - it->second < kReportSeconds) return false;
    it->second = nowSeconds;
    return true;
}

bool SessionAdmission::IsExempt(const std::string& address) {
    return address == "127.0.0.1" || address == "::1";
}

}  // namespace korvane
