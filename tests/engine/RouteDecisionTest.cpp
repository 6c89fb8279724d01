// Where a message goes, decided from its addresses and the tables alone.
#include "engine/RouteDecision.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace korvane {
namespace {

TEST(RouteDecisionTest, EveryKindFromTheAddressesAndTheTables) {
    const std::map<std::string, int> accounts = {{"ann@example.org", 0}, {"bob@example.org", 1}};
    RouteTables tables;
    tables.suppressed = [](const std::string& s) { return s == "spam@bad.example"; };
    tables.gateway = [](const std::string& d) { return d == "uucp.example"; };
    tables.account = [&](const std::string& a) {
        auto it = accounts.find(a);
        return it == accounts.end() ? -1 : it->second;
    };
    tables.alias = [](const std::string& a) {
        if (a == "boss@example.org") return std::string("ann@example.org");
        if (a == "loop@example.org") return std::string("nobody@example.org");
        return a;
    };
    struct Case {
        const char* sender;
        const char* recipient;
        const char* domain;
        RouteKind kind;
        int account;
    } cases[] = {
        {"mary@x.example", "ann@example.org", "example.org", RouteKind::kLocal, 0},
        {"mary@x.example", "bob@example.org", "EXAMPLE.ORG", RouteKind::kLocal, 1},
        {"mary@x.example", "boss@example.org", "example.org", RouteKind::kLocal, 0},  // alias
        {"mary@x.example", "loop@example.org", "example.org", RouteKind::kUnknown, -1},
        {"mary@x.example", "zed@example.org", "example.org", RouteKind::kUnknown, -1},
        {"ann@example.org", "joe@remote.example", "remote.example", RouteKind::kRemote, -1},
        {"ann@example.org", "joe@uucp.example", "uucp.example", RouteKind::kGateway, -1},
        // The kill file comes first, for local and remote recipients alike.
        {"spam@bad.example", "ann@example.org", "example.org", RouteKind::kSuppressed, -1},
        {"spam@bad.example", "joe@remote.example", "remote.example", RouteKind::kSuppressed, -1},
    };
    for (const Case& c : cases) {
        RouteDecision d = DecideRoute(c.sender, c.recipient, c.domain, "example.org", tables);
        EXPECT_EQ(d.kind, c.kind) << c.recipient;
        EXPECT_EQ(d.account, c.account) << c.recipient;
    }
}

}  // namespace
}  // namespace korvane
