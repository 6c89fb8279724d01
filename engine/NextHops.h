#pragma once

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
};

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
};

// The one place where the next hop is decided (RFC 5321, 5.1, and RFC 7505):
//  - SpoolAllMail with a gateway: the gateway, without asking DNS;
//  - otherwise the domain's MX records, in preference order, random among equal preferences;
//    records naming this server, and all at or above its own preference, are left out; no MX
//    records: the domain itself (its address records);
//  - a domain that does not exist, or a null MX: returned at once;
//  - SpoolUndeliverableMail with a gateway: the gateway last, when all else fails (also when
//    DNS gives no answer now).
// mx is the answer to the domain's MX question, null while none was asked.
NextHopList NextHops(const std::string& domain, const NextHopSettings& settings,
                     const platform::DnsAnswer* mx, std::mt19937& random);

// The MX hosts in the order to try them: preference order, shuffled among equal preferences;
// records naming this server and all at or above its preference are left out. ownSkipped
// tells whether this server was among them.
std::vector<std::string> OrderMxHosts(std::vector<platform::MxRecord> records,
                                      const std::vector<std::string>& ownNames,
                                      std::mt19937& random, bool* ownSkipped = nullptr);

}  // namespace korvane
