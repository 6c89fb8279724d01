#pragma once

#include <functional>
#include <string>

namespace korvane {

// Where one parsed message goes, decided from its sender and recipient and the site's tables
// alone; the routing pass (Router) then carries the decision out with files and sessions.
enum class RouteKind {
    kSuppressed,  // the sender is in the global kill file: the message is deleted
    kGateway,     // the recipient's domain has a gateway (gateways.dat)
    kRemote,      // another domain: out over SMTP to its next hops
    kLocal,       // an account of this domain (directly or through an alias)
    kList,        // a mailing list of this domain (directly or through an alias): expanded
    kUnknown,     // this domain, but no account: the unknown-user policies
    kWait,        // a table the decision needs cannot be read now: the message waits
};

struct RouteDecision {
    RouteKind kind = RouteKind::kUnknown;
    int account = -1;  // kLocal: the account's index
    std::string list;  // kList: the list's address (the alias' target when it came through one)
};

// What the decision asks of the tables.
struct RouteTables {
    std::function<bool(const std::string& sender)> suppressed;
    std::function<bool(const std::string& domain)> gateway;
    std::function<int(const std::string& address)> account;  // index, or -1
    // The alias' target of an address, or the address itself (or empty) when it is none.
    std::function<std::string(const std::string& address)> alias;
    // Whether an address is a mailing list's (null: there are no lists).
    std::function<bool(const std::string& address)> list;
    // True when a look-up since the decision began met a table it could not read (null:
    // never). The answer of such a look-up is no answer: the message waits for the table.
    std::function<bool()> unreadable;
};

// recipientDomain is the recipient's host part as the message model gives it; localDomain the
// server's domain name (compared without regard to case). replyTo is the message's Reply-To:
// a copy that a list made carries the list's address there, and is not expanded again (a list
// inside a list is not expanded further, and two lists naming each other never loop).
RouteDecision DecideRoute(const std::string& sender, const std::string& recipient,
                          const std::string& recipientDomain, const std::string& localDomain,
                          const RouteTables& tables, const std::string& replyTo = {});

}  // namespace korvane
