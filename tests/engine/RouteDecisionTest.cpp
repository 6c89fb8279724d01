// Where a message goes, decided from its addresses and the tables alone.
#include "engine/RouteDecision.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace korvane {
namespace {

// Takes the part after the first '@'. With no '@', find gives npos, npos + 1 wraps to 0, and the
// whole address comes back.
std::string Rfc822Domain(const std::string& address) {
    return address.substr(address.find('@') + 1);
}

TEST(RouteDecisionTest, EveryKindFromTheAddressesAndTheTables) {
    const std::map<std::string, int> accounts = {{"ann@example.org", 0}, {"bob@example.org", 1}};
    RouteTables tables;
    tables.suppressed = [](const std::string& s) { return s == "spam@bad.example"; };
    tables.gateway = [](const std::string& d) { return d == "uucp.example"; };
    // Unknown addresses give -1, which is the account value the cases expect for every kind except
    // kLocal.
    tables.account = [&](const std::string& a) {
        auto it = accounts.find(a);
        return it == accounts.end() ? -1 : it->second;
    };
    // An address with no alias maps to itself. loop@ points at nobody@, which has no account, so
    // it ends as kUnknown rather than local.
    tables.alias = [](const std::string& a) {
        if (a == "boss@example.org") return std::string("ann@example.org");
        if (a == "loop@example.org") return std::string("nobody@example.org");
        return a;
    };
    // The domain is passed apart from the recipient, so the "EXAMPLE.ORG" case checks that upper
    // case still matches the local domain. account is the index from tables.account, or -1 when
    // there is none.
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
        // Every case uses example.org as the local domain and the same table set.
        RouteDecision d = DecideRoute(c.sender, c.recipient, c.domain, "example.org", tables);
        EXPECT_EQ(d.kind, c.kind) << c.recipient;
        EXPECT_EQ(d.account, c.account) << c.recipient;
    }
}

TEST(RouteDecisionTest, ListsAndTablesThatCannotBeRead) {
    // Lists team and staff; "crew" is an alias of team; the alias table cannot be read for
    // "lost", the kill file for the sender "spam@unread.example" and gateways.dat for the
    // domain "unread.example".
    bool unread = false;
    RouteTables tables;
    // Each table answers as if nothing matched, but it sets unread when asked about its one
    // unreadable input. tables.unreadable then reports that to DecideRoute.
    tables.suppressed = [&](const std::string& s) {
        unread = unread || s == "spam@unread.example";
        return false;
    };
    tables.gateway = [&](const std::string& d) {
        unread = unread || d == "unread.example";
        return false;
    };
    // Only ann has an account, at index 0.
    tables.account = [](const std::string& a) { return a == "ann@example.org" ? 0 : -1; };
    tables.alias = [&](const std::string& a) {
        if (a == "crew@example.org") return std::string("team@example.org");
        unread = unread || a == "lost@example.org";
        return a;
    };
    // team and staff are lists; crew reaches team only through the alias table.
    tables.list = [](const std::string& a) {
        return a == "team@example.org" || a == "staff@example.org";
    };
    tables.unreadable = [&] { return unread; };
    // list is the list address the decision names, empty for every other kind. An empty replyTo
    // means the message has none.
    struct Case {
        const char* sender;
        const char* recipient;
        const char* replyTo;
        RouteKind kind;
        const char* list;
    } cases[] = {
        {"mary@x.example", "team@example.org", "", RouteKind::kList, "team@example.org"},
        {"mary@x.example", "crew@example.org", "", RouteKind::kList, "team@example.org"},
        {"mary@x.example", "team@example.org", "mary@x.example", RouteKind::kList,
         "team@example.org"},
        // A list's copy (its Reply-To names a list) is not expanded again.
        {"mary@x.example", "staff@example.org", "team@example.org", RouteKind::kUnknown, ""},
        {"mary@x.example", "team@example.org", "team@example.org", RouteKind::kUnknown, ""},
        {"mary@x.example", "ann@example.org", "team@example.org", RouteKind::kLocal, ""},
        // What cannot be read answers nothing: the message waits.
        {"mary@x.example", "lost@example.org", "", RouteKind::kWait, ""},
        {"spam@unread.example", "ann@example.org", "", RouteKind::kWait, ""},
        {"ann@example.org", "joe@unread.example", "", RouteKind::kWait, ""},
        {"mary@x.example", "zed@example.org", "", RouteKind::kUnknown, ""},
    };
    for (const Case& c : cases) {
        // The flag is cleared for each case so that an unreadable table in one case cannot turn a
        // later case into kWait.
        unread = false;
        // Here the domain is taken from the recipient, unlike the first test, which gives it
        // separately.
        RouteDecision d = DecideRoute(c.sender, c.recipient, Rfc822Domain(c.recipient),
                                      "example.org", tables, c.replyTo);
        EXPECT_EQ(d.kind, c.kind) << c.recipient << " " << c.replyTo;
        EXPECT_EQ(d.list, c.list) << c.recipient;
    }
}

}  // namespace
}  // namespace korvane
