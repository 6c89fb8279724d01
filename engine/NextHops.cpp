/*
 * Decides where mail for a remote domain goes next. NextHops answers kNeedMx until it is given the
 * MX answer. It then orders the exchangers through OrderMxHosts, and WithGateway settles the
 * verdict and appends the gateway when the settings ask for it. When the result's NeedsAddresses
 * is true, the caller resolves the exchangers and passes their addresses to LeaveOutThisServer,
 * which drops this server and everything at or above its preference. The hosts, preferences and
 * addresses vectors are kept parallel by index.
 */
#include "engine/NextHops.h"

#include <algorithm>
#include <map>

#include "base/NetworkMask.h"
#include "base/Strings.h"
#include "platform/DnsResolver.h"
#include "platform/SocketAddress.h"
#include "platform/TextCase.h"

namespace korvane {

namespace {

// Strips every trailing dot, so "mx.example." and "mx.example" compare equal.
std::string Canonical(std::string name) {
    while (!name.empty() && name.back() == '.') name.pop_back();
    return name;
}

bool IsOwnName(const std::string& host, const std::vector<std::string>& ownNames) {
    const std::string h = Canonical(host);
    for (const std::string& own : ownNames) {
        // Empty entries in ownNames never match.
        if (!own.empty() && EqualsNoCase(h, Canonical(own))) return true;
    }
    return false;
}

// Every host enters through here, so hosts and preferences keep the same length.
void AddHost(NextHopList& list, std::string host, int preference) {
    list.hosts.push_back(std::move(host));
    list.preferences.push_back(preference);
}

// What is left when the domain's own hosts fail (or cannot be found now, or are this server):
// the gateway last where the settings want it; with nothing to try the message waits.
NextHopList WithGateway(NextHopList l, const std::string& reason, const NextHopSettings& settings) {
    // A reason is set only when nothing is left to try; a list with hosts keeps no reason.
    if (l.hosts.empty()) l.reason = reason;
    if (settings.spoolUndeliverable && !settings.gateway.empty()) {
        // The gateway is not appended twice when it is already the last host (compared
        // case-insensitively).
        if (l.hosts.empty() || !EqualsNoCase(l.hosts.back(), settings.gateway))
            AddHost(l, settings.gateway, -1);
        l.verdict = NextHopList::Verdict::kTry;
    } else if (l.hosts.empty()) {
        l.verdict = NextHopList::Verdict::kTryLater;
    } else {
        l.verdict = NextHopList::Verdict::kTry;
    }
    return l;
}

}  // namespace

bool NextHopList::NeedsAddresses() const {
    if (verdict != Verdict::kTry || !addresses.empty()) return false;
    // Hosts of preference -1 (gateway, address literal) need no lookup. A list that
    // LeaveOutThisServer has filled has non-empty addresses, so this then returns false.
    return std::any_of(preferences.begin(), preferences.end(), [](int p) { return p >= 0; });
}

bool IsOwnAddress(const std::string& address, const std::vector<std::string>& own) {
    const std::optional<IpAddress> ip = IpAddress::Parse(address);
    // Text that is not an IP address is never own; entries that do not parse as a network are
    // skipped.
    if (!ip) return false;
    for (const std::string& entry : own) {
        std::optional<NetworkMask> mask = NetworkMask::Parse(entry);
        if (mask && mask->Contains(*ip)) return true;
    }
    return false;
}

std::vector<platform::MxRecord> OrderMxHosts(std::vector<platform::MxRecord> records,
                                             const std::vector<std::string>& ownNames,
                                             std::mt19937& random, bool* ownSkipped) {
    // This server's own preference: it and everything it would pass mail to are left out.
    int ownPreference = -1;
    // Finds the lowest preference among records naming this server. For example, with a at 10,
    // this server at 20 and b at 30, ownPreference is 20 and only a is kept.
    for (const platform::MxRecord& r : records) {
        if (IsOwnName(r.exchange, ownNames) &&
            (ownPreference < 0 || r.preference < ownPreference)) {
            ownPreference = r.preference;
        }
    }
    if (ownSkipped) *ownSkipped = ownPreference >= 0;
    std::map<int, std::vector<std::string>> byPreference;
    for (platform::MxRecord& r : records) {
        if (r.exchange.empty()) continue;  // "." names no host
        if (ownPreference >= 0 && r.preference >= ownPreference) continue;
        // std::map walks preferences in ascending order; an exchanger repeated within one
        // preference is kept once.
        std::vector<std::string>& group = byPreference[r.preference];
        if (std::find(group.begin(), group.end(), r.exchange) == group.end())
            group.push_back(std::move(r.exchange));
    }
    std::vector<platform::MxRecord> hosts;
    for (auto& [preference, group] : byPreference) {
        std::shuffle(group.begin(), group.end(), random);
        for (std::string& h : group) {
            // The cap of kMaxMxHosts counts hosts across all preference groups together.
            if (hosts.size() >= kMaxMxHosts) return hosts;
            const bool seen =
                std::any_of(hosts.begin(), hosts.end(),
                            [&h](const platform::MxRecord& r) { return r.exchange == h; });
            // A host listed under two preferences stays only at the lower one, since the lower
            // group is walked first.
            if (!seen) hosts.push_back({preference, h});
        }
    }
    return hosts;
}

NextHopList NextHops(const std::string& domain, const NextHopSettings& settings,
                     const platform::DnsAnswer* mx, std::mt19937& random) {
    using Verdict = NextHopList::Verdict;
    NextHopList list;
    const bool haveGateway = !settings.gateway.empty();
    // Takes precedence over address literals and DNS alike.
    if (settings.spoolAll && haveGateway) {
        list.verdict = Verdict::kTry;
        AddHost(list, settings.gateway, -1);
        return list;
    }
    // An address literal ("127.0.0.2", "[192.0.2.1]", "[IPv6:2001:db8::1]") names the host
    // itself: no mail exchanger is asked for (RFC 5321, 5.1).
    std::string literal = domain;
    // "[IPv6:2001:db8::1]" loses its brackets, then its "IPv6:" prefix, leaving "2001:db8::1" for
    // the parse below.
    if (literal.size() > 2 && literal.front() == '[' && literal.back() == ']')
        literal = literal.substr(1, literal.size() - 2);
    if (literal.compare(0, 5, "IPv6:") == 0 || literal.compare(0, 5, "ipv6:") == 0)
        literal = literal.substr(5);
    if (platform::SocketAddress probe; platform::SocketAddress::FromText(literal, 0, probe)) {
        // The parsed address's own text is used, with -1 so no address lookup is asked for it.
        AddHost(list, probe.GetIpText(), -1);
        list.verdict = Verdict::kTry;
        if (settings.spoolUndeliverable && haveGateway) AddHost(list, settings.gateway, -1);
        return list;
    }
    if (!mx) {
        // The caller asks DNS and calls again with the answer.
        list.verdict = Verdict::kNeedMx;
        return list;
    }
    switch (mx->status) {
        case platform::DnsStatus::kNoDomain:
            list.verdict = Verdict::kReturn;
            list.reason = text::Format(text::kNoSuchDomain, domain.c_str());
            return list;
        case platform::DnsStatus::kTryAgain:
            // The list is still empty here, so the DNS answer's reason becomes the list's reason.
            return WithGateway(std::move(list), mx->reason, settings);
        case platform::DnsStatus::kNoData:
            // No mail exchanger: the domain's own address records (RFC 5321, 5.1), as an
            // exchanger of preference 0.
            AddHost(list, domain, 0);
            return WithGateway(std::move(list), {}, settings);
        case platform::DnsStatus::kOk:
            break;
    }
    // An answer with no records at all also counts as a null MX, since all_of holds on an empty
    // range.
    const bool nullMx = std::all_of(mx->mx.begin(), mx->mx.end(),
                                    [](const platform::MxRecord& r) { return r.exchange.empty(); });
    if (nullMx) {
        list.verdict = Verdict::kReturn;
        list.reason = text::Format(text::kNullMx, domain.c_str());
        return list;
    }
    bool ownSkipped = false;
    for (platform::MxRecord& r : OrderMxHosts(mx->mx, settings.ownNames, random, &ownSkipped))
        AddHost(list, std::move(r.exchange), r.preference);
    // The reason is used only when no exchanger survives ordering; ownSkipped picks the loop-back
    // text over the no-host text.
    return WithGateway(std::move(list),
                       ownSkipped ? text::Format(text::kMxLoopsBack, domain.c_str())
                                  : text::Format(text::kNoMxHost, domain.c_str()),
                       settings);
}

NextHopList LeaveOutThisServer(const std::string& domain, NextHopList list,
                               const std::vector<std::optional<platform::HostAddresses>>& addresses,
                               const NextHopSettings& settings) {
    // Gives each host one empty address slot. Preferences shorter than hosts are padded with -1,
    // which marks the extra hosts as non-exchangers.
    list.addresses.assign(list.hosts.size(), std::nullopt);
    list.preferences.resize(list.hosts.size(), -1);
    int ownPreference = -1;
    // Only exchangers that have an entry get addresses; hosts beyond the end of addresses stay
    // unresolved.
    for (std::size_t i = 0; i < list.hosts.size() && i < addresses.size(); ++i) {
        if (list.preferences[i] < 0 || !addresses[i]) continue;
        list.addresses[i] = addresses[i];
        const platform::HostAddresses& a = *addresses[i];
        const bool own = std::any_of(a.six.begin(), a.six.end(),
                                     [&](const std::string& ip) {
                                         return IsOwnAddress(ip, settings.ownAddresses);
                                     }) ||
                         std::any_of(a.four.begin(), a.four.end(), [&](const std::string& ip) {
                             return IsOwnAddress(ip, settings.ownAddresses);
                         });
        // Example: a at 10, b at 20 with an own address, c at 30, and the gateway at -1 give
        // ownPreference 20. Only a and the gateway are kept.
        if (own && (ownPreference < 0 || list.preferences[i] < ownPreference))
            ownPreference = list.preferences[i];
    }
    // With no own address found, the list is returned with its addresses filled and its verdict
    // unchanged.
    if (ownPreference < 0) return list;
    // This server and every exchanger it would hand the mail to are left out; the gateway (no
    // exchanger) stays where it was.
    NextHopList kept;
    kept.verdict = list.verdict;
    for (std::size_t i = 0; i < list.hosts.size(); ++i) {
        // Hosts at -1 are always below any own preference, so the gateway and literals are always
        // kept.
        if (list.preferences[i] >= ownPreference) continue;
        kept.hosts.push_back(std::move(list.hosts[i]));
        kept.preferences.push_back(list.preferences[i]);
        kept.addresses.push_back(std::move(list.addresses[i]));
    }
    const bool exchangerLeft =
        std::any_of(kept.preferences.begin(), kept.preferences.end(), [](int p) { return p >= 0; });
    // Set even when the gateway remains, so the reason tells why no exchanger is tried.
    if (!exchangerLeft) kept.reason = text::Format(text::kMxLoopsBack, domain.c_str());
    kept.verdict =
        kept.hosts.empty() ? NextHopList::Verdict::kTryLater : NextHopList::Verdict::kTry;
    return kept;
}

}  // namespace korvane
