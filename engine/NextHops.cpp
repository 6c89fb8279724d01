#include "engine/NextHops.h"

#include <algorithm>
#include <map>

#include "base/Strings.h"
#include "platform/DnsResolver.h"
#include "platform/SocketAddress.h"
#include "platform/TextCase.h"

namespace korvane {

namespace {

std::string Canonical(std::string name) {
    while (!name.empty() && name.back() == '.') name.pop_back();
    return name;
}

bool IsOwnName(const std::string& host, const std::vector<std::string>& ownNames) {
    const std::string h = Canonical(host);
    for (const std::string& own : ownNames) {
        if (!own.empty() && EqualsNoCase(h, Canonical(own))) return true;
    }
    return false;
}

}  // namespace

std::vector<std::string> OrderMxHosts(std::vector<platform::MxRecord> records,
                                      const std::vector<std::string>& ownNames,
                                      std::mt19937& random, bool* ownSkipped) {
    // This server's own preference: it and everything it would pass mail to are left out.
    int ownPreference = -1;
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
        std::vector<std::string>& group = byPreference[r.preference];
        if (std::find(group.begin(), group.end(), r.exchange) == group.end())
            group.push_back(std::move(r.exchange));
    }
    std::vector<std::string> hosts;
    for (auto& [preference, group] : byPreference) {
        std::shuffle(group.begin(), group.end(), random);
        for (std::string& h : group) {
            if (std::find(hosts.begin(), hosts.end(), h) == hosts.end()) hosts.push_back(h);
        }
    }
    return hosts;
}

NextHopList NextHops(const std::string& domain, const NextHopSettings& settings,
                     const platform::DnsAnswer* mx, std::mt19937& random) {
    using Verdict = NextHopList::Verdict;
    NextHopList list;
    const bool haveGateway = !settings.gateway.empty();
    if (settings.spoolAll && haveGateway) {
        list.verdict = Verdict::kTry;
        list.hosts.push_back(settings.gateway);
        return list;
    }
    // An address literal ("127.0.0.2", "[192.0.2.1]", "[IPv6:2001:db8::1]") names the host
    // itself: no mail exchanger is asked for (RFC 5321, 5.1).
    std::string literal = domain;
    if (literal.size() > 2 && literal.front() == '[' && literal.back() == ']')
        literal = literal.substr(1, literal.size() - 2);
    if (literal.compare(0, 5, "IPv6:") == 0 || literal.compare(0, 5, "ipv6:") == 0)
        literal = literal.substr(5);
    if (platform::SocketAddress probe; platform::SocketAddress::FromText(literal, 0, probe)) {
        list.hosts.push_back(probe.GetIpText());
        list.verdict = Verdict::kTry;
        if (settings.spoolUndeliverable && haveGateway) list.hosts.push_back(settings.gateway);
        return list;
    }
    if (!mx) {
        list.verdict = Verdict::kNeedMx;
        return list;
    }
    // What is left when the domain's own hosts fail (or cannot be found now).
    auto withGateway = [&](NextHopList l, const std::string& reason) {
        if (l.hosts.empty()) l.reason = reason;
        if (settings.spoolUndeliverable && haveGateway) {
            if (l.hosts.empty() || !EqualsNoCase(l.hosts.back(), settings.gateway))
                l.hosts.push_back(settings.gateway);
            l.verdict = Verdict::kTry;
        } else if (l.hosts.empty()) {
            l.verdict = Verdict::kTryLater;
        } else {
            l.verdict = Verdict::kTry;
        }
        return l;
    };
    switch (mx->status) {
        case platform::DnsStatus::kNoDomain:
            list.verdict = Verdict::kReturn;
            list.reason = text::Format(text::kNoSuchDomain, domain.c_str());
            return list;
        case platform::DnsStatus::kTryAgain:
            return withGateway(std::move(list), mx->reason);
        case platform::DnsStatus::kNoData:
            // No mail exchanger: the domain's own address records (RFC 5321, 5.1).
            list.hosts.push_back(domain);
            return withGateway(std::move(list), {});
        case platform::DnsStatus::kOk:
            break;
    }
    const bool nullMx = std::all_of(mx->mx.begin(), mx->mx.end(),
                                    [](const platform::MxRecord& r) { return r.exchange.empty(); });
    if (nullMx) {
        list.verdict = Verdict::kReturn;
        list.reason = text::Format(text::kNullMx, domain.c_str());
        return list;
    }
    bool ownSkipped = false;
    list.hosts = OrderMxHosts(mx->mx, settings.ownNames, random, &ownSkipped);
    return withGateway(std::move(list), ownSkipped
                                            ? text::Format(text::kMxLoopsBack, domain.c_str())
                                            : text::Format(text::kNoMxHost, domain.c_str()));
}

}  // namespace korvane
