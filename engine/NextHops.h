#pragma once

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/DnsMessage.h"

namespace korvane {

namespace platform {
struct DnsAnswer;
}

// What the next-hop choice needs of the settings.
struct NextHopSettings {
    std::string gateway;              // [Domain] GatewayName; empty: none
    bool spoolAll = false;            // SpoolAllMail: every remote message to the gateway
    bool spoolUndeliverable = false;  // SpoolUndeliverableMail: the gateway when the rest fail
    // The names of this server (its domain name, its host name): mail exchangers with these
    // names are this server itself.
    std::vector<std::string> ownNames;
    // Addresses (or networks, "127.0.0.0/8") where a connection to the remote SMTP port reaches
    // this server: a mail exchanger with one of them is this server itself too.
    std::vector<std::string> ownAddresses;
};

// At most this many mail exchangers are tried per attempt, however many the domain names.
inline constexpr std::size_t kMaxMxHosts = 10;

// Where a message for a domain goes next.
struct NextHopList {
    enum class Verdict {
        kNeedMx,    // ask DNS for the domain's MX records, then decide again with the answer
        kTry,       // connect to hosts in this order (each host's addresses in turn)
        kReturn,    // return the message now: reason says why (no such domain, null MX)
        kTryLater,  // nothing to try now: reason says why; the message waits
    };
    Verdict verdict = Verdict::kNeedMx;
    std::vector<std::string> hosts;
    std::string reason;
    // Beside each host: its MX preference (the domain itself, without MX records, counts as
    // preference 0), or -1 for a host that is no mail exchanger (the gateway, an address
    // literal), whose addresses are not asked for ahead.
    std::vector<int> preferences;
    // Beside each host, once LeaveOutThisServer has them: the addresses DNS gave it; none for a
    // host that is resolved when it is tried.
    std::vector<std::optional<platform::HostAddresses>> addresses;

    // True when the mail exchangers' addresses are still to be asked before the hosts are
    // tried (LeaveOutThisServer).
    bool NeedsAddresses() const;
};

// The one place where the next hop is decided (RFC 5321, 5.1, and RFC 7505):
//  - SpoolAllMail with a gateway: the gateway, without asking DNS;
//  - otherwise the domain's MX records, in preference order, random among equal preferences,
//    at most kMaxMxHosts of them; records naming this server, and all at or above its own
//    preference, are left out; no MX records: the domain itself (its address records); the
//    exchangers' addresses are then asked for and LeaveOutThisServer decides again;
//  - a domain that does not exist, or a null MX: returned at once;
//  - SpoolUndeliverableMail with a gateway: the gateway last, when all else fails (also when
//    DNS gives no answer now).
// mx is the answer to the domain's MX question, null while none was asked.
NextHopList NextHops(const std::string& domain, const NextHopSettings& settings,
                     const platform::DnsAnswer* mx, std::mt19937& random);

// The second half of the decision, once the addresses of the mail exchangers are known
// (addresses beside the hosts; a host without an entry is no mail exchanger): an exchanger with
// an address of this server is this server (RFC 5321, 5.1), so it and every exchanger of equal
// or higher preference value are left out. What is left is tried with the addresses given.
NextHopList LeaveOutThisServer(const std::string& domain, NextHopList list,
                               const std::vector<std::optional<platform::HostAddresses>>& addresses,
                               const NextHopSettings& settings);

// The MX hosts in the order to try them: preference order, shuffled among equal preferences;
// records naming this server and all at or above its preference are left out, and only the
// first kMaxMxHosts are kept. ownSkipped tells whether this server was among them.
std::vector<platform::MxRecord> OrderMxHosts(std::vector<platform::MxRecord> records,
                                             const std::vector<std::string>& ownNames,
                                             std::mt19937& random, bool* ownSkipped = nullptr);

// True when the address text is one of the addresses or networks given.
bool IsOwnAddress(const std::string& address, const std::vector<std::string>& own);

}  // namespace korvane
