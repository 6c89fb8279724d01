// The next hop of a message for another domain, decided from the settings and the domain's MX
// answer alone: a table of settings and answers against the hosts to try or the verdict.
#include "engine/NextHops.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "platform/DnsResolver.h"

namespace korvane {
namespace {

using platform::DnsAnswer;
using platform::DnsStatus;
using platform::MxRecord;
using Verdict = NextHopList::Verdict;

// Builds a successful MX answer that keeps the records in the order given, so the cases can check
// that NextHops does the sorting itself.
DnsAnswer Mx(std::vector<MxRecord> records) {
    DnsAnswer a;
    a.status = DnsStatus::kOk;
    a.mx = std::move(records);
    return a;
}

// Builds a failed answer with the given status; the reason "timed out" is set for every status,
// and only the try-again cases expect to find it in the verdict's reason.
DnsAnswer Status(DnsStatus status) {
    DnsAnswer a;
    a.status = status;
    a.reason = "timed out";
    return a;
}

// The NextHopSettings fields are given by position: the gateway, a flag set only in the spool-all
// settings, a flag set wherever the gateway is a fallback, this server's own names, then its own
// addresses (used in the last test).
TEST(NextHops, DecidedFromSettingsAndTheMxAnswer) {
    const NextHopSettings direct{"", false, false, {"example.org", "mail.example.org"}, {}};
    const NextHopSettings fallback{"smarthost.example", false, true, {"example.org"}, {}};
    const NextHopSettings spoolAll{"smarthost.example", true, true, {"example.org"}, {}};
    const NextHopSettings spoolAllNoGateway{"", true, true, {"example.org"}, {}};
    // The records are out of order on purpose: preference 10 comes second, so the "preference
    // order" case shows that the lowest value is tried first.
    const DnsAnswer two = Mx({{20, "mx2.remote.example"}, {10, "mx1.remote.example"}});
    const DnsAnswer noData = Status(DnsStatus::kNoData);
    const DnsAnswer noDomain = Status(DnsStatus::kNoDomain);
    const DnsAnswer tryAgain = Status(DnsStatus::kTryAgain);
    // A single record with preference 0 and an empty exchange is the null MX form that the case
    // "null MX: returned" expects to be bounced.
    const DnsAnswer nullMx = Mx({{0, ""}});
    // This server is the second of three: only the first is left.
    const DnsAnswer withSelf = Mx({{10, "mx1.remote.example"},
                                   {20, "Mail.Example.org."},
                                   {30, "mx3.remote.example"},
                                   {20, "mx2.remote.example"}});
    // In withSelf, "Mail.Example.org." matches the own name mail.example.org despite its case and
    // final dot, and it takes mx2 (also 20) and mx3 (30) with it. Here an own name has the lowest
    // value, 5, so no exchanger is left and the case expects kTryLater with "loops back".
    const DnsAnswer selfBest = Mx({{5, "example.org"}, {10, "mx1.remote.example"}});

    // mx is a pointer so that nullptr can mean "no DNS answer yet", which gives kNeedMx unless the
    // spool-all settings name a gateway. A reasonPart of "" matches any reason, because find of an
    // empty string returns 0.
    struct Case {
        const char* what;
        const NextHopSettings& settings;
        const DnsAnswer* mx;
        Verdict verdict;
        std::vector<std::string> hosts;
        const char* reasonPart;
    } cases[] = {
        {"spool all: the gateway without DNS",
         spoolAll,
         nullptr,
         Verdict::kTry,
         {"smarthost.example"},
         ""},
        {"direct: MX first", direct, nullptr, Verdict::kNeedMx, {}, ""},
        {"spool all without a gateway asks DNS",
         spoolAllNoGateway,
         nullptr,
         Verdict::kNeedMx,
         {},
         ""},
        {"preference order",
         direct,
         &two,
         Verdict::kTry,
         {"mx1.remote.example", "mx2.remote.example"},
         ""},
        {"the gateway last",
         fallback,
         &two,
         Verdict::kTry,
         {"mx1.remote.example", "mx2.remote.example", "smarthost.example"},
         ""},
        {"no MX: the domain itself", direct, &noData, Verdict::kTry, {"remote.example"}, ""},
        {"no such domain: returned",
         fallback,
         &noDomain,
         Verdict::kReturn,
         {},
         "remote.example does not exist"},
        {"null MX: returned", fallback, &nullMx, Verdict::kReturn, {}, "null MX"},
        {"no answer now: waits", direct, &tryAgain, Verdict::kTryLater, {}, "timed out"},
        {"no answer now: the gateway",
         fallback,
         &tryAgain,
         Verdict::kTry,
         {"smarthost.example"},
         "timed out"},
        {"own MX and those after it skipped",
         direct,
         &withSelf,
         Verdict::kTry,
         {"mx1.remote.example"},
         ""},
        {"this server is the best MX", direct, &selfBest, Verdict::kTryLater, {}, "loops back"},
    };
    // A fresh generator with the same seed for each case keeps any shuffle of equal preferences
    // repeatable.
    for (const Case& c : cases) {
        std::mt19937 random(1);
        NextHopList got = NextHops("remote.example", c.settings, c.mx, random);
        EXPECT_EQ(got.verdict, c.verdict) << c.what;
        EXPECT_EQ(got.hosts, c.hosts) << c.what;
        EXPECT_NE(got.reason.find(c.reasonPart), std::string::npos) << c.what << ": " << got.reason;
    }
}

// Equal preferences must be shuffled while the order by value is kept. Three hosts at 10 have six
// possible orders; fifty seeds must give more than three of them, and first.example (5) must
// always lead.
TEST(NextHops, EqualPreferencesInRandomOrder) {
    const std::vector<MxRecord> records{
        {10, "a.example"}, {10, "b.example"}, {10, "c.example"}, {5, "first.example"}};
    std::set<std::vector<std::string>> orders;
    for (unsigned seed = 0; seed < 50; ++seed) {
        std::mt19937 random(seed);
        std::vector<std::string> hosts;
        for (const MxRecord& r : OrderMxHosts(records, {}, random)) hosts.push_back(r.exchange);
        ASSERT_EQ(hosts.size(), 4u);
        EXPECT_EQ(hosts.front(), "first.example");
        orders.insert(hosts);
    }
    EXPECT_GT(orders.size(), 3u);  // several orders of the three equal ones turn up
}

// Record i has preference 1400 - i, so mx1399 has 1. Only kMaxMxHosts of the best survive: index
// kMaxMxHosts - 1 holding mx1390 means ten (mx1399 to mx1390). The fallback gateway is appended
// after them with preference -1. NeedsAddresses stays true because the addresses are not yet
// known.
TEST(NextHops, AHugeMxSetGivesTheTenBest) {
    std::vector<MxRecord> records;
    for (int i = 0; i < 1400; ++i)
        records.push_back({1400 - i, "mx" + std::to_string(i) + ".example"});
    std::mt19937 random(1);
    const NextHopSettings fallback{"smarthost.example", false, true, {"example.org"}, {}};
    const DnsAnswer answer = Mx(records);
    NextHopList got = NextHops("remote.example", fallback, &answer, random);
    ASSERT_EQ(got.hosts.size(), kMaxMxHosts + 1);
    EXPECT_EQ(got.hosts.front(), "mx1399.example");  // preference 1
    EXPECT_EQ(got.hosts[kMaxMxHosts - 1], "mx1390.example");
    EXPECT_EQ(got.hosts.back(), "smarthost.example");
    EXPECT_EQ(got.preferences.front(), 1);
    EXPECT_EQ(got.preferences.back(), -1);
    EXPECT_TRUE(got.NeedsAddresses());
}

// The exchangers' addresses against this server's: an exchanger that is this server and every
// one of equal or higher preference value are left out; the gateway stays.
TEST(NextHops, AnExchangerWithAnAddressOfThisServerIsThisServer) {
    using Addresses = std::optional<platform::HostAddresses>;
    const std::vector<std::string> own{"127.0.0.0/8", "192.0.2.10", "2001:db8::25"};
    const NextHopSettings direct{"", false, false, {"example.org"}, own};
    const NextHopSettings fallback{"smarthost.example", false, true, {"example.org"}, own};
    const Addresses peer = platform::HostAddresses{{}, {"198.51.100.1"}, ""};
    const Addresses peerSix = platform::HostAddresses{{"2001:db8::1"}, {"198.51.100.2"}, ""};
    const Addresses loopback = platform::HostAddresses{{"::1"}, {"127.0.0.1"}, ""};
    const Addresses domainIp = platform::HostAddresses{{}, {"203.0.113.5", "192.0.2.10"}, ""};
    const Addresses ownSix = platform::HostAddresses{{"2001:db8::25"}, {}, ""};
    // No addresses and an error means the exchanger cannot be judged; the last case shows it is
    // kept rather than dropped.
    const Addresses unknown = platform::HostAddresses{{}, {}, "timed out"};
    struct Case {
        const char* what;
        const NextHopSettings& settings;
        std::vector<MxRecord> mx;          // empty: no MX records, the domain itself
        std::vector<Addresses> addresses;  // beside the hosts, in preference order
        Verdict verdict;
        std::vector<std::string> hosts;
        const char* reasonPart;
    } cases[] = {
        {"none is this server",
         direct,
         {{10, "a.example"}, {20, "b.example"}},
         {peer, peerSix},
         Verdict::kTry,
         {"a.example", "b.example"},
         ""},
        {"the second is this server (localhost)",
         direct,
         {{10, "a.example"}, {20, "localhost"}, {30, "c.example"}},
         {peer, loopback, peer},
         Verdict::kTry,
         {"a.example"},
         ""},
        {"this server by its DomainIp, among others",
         direct,
         {{10, "a.example"}, {20, "b.example"}},
         {peer, domainIp},
         Verdict::kTry,
         {"a.example"},
         ""},
        {"by an IPv6 address",
         direct,
         {{10, "a.example"}, {20, "b.example"}},
         {ownSix, peer},
         Verdict::kTryLater,
         {},
         "loops back"},
        {"the best is this server: nothing left, it waits",
         direct,
         {{10, "self.example"}, {20, "b.example"}},
         {loopback, peer},
         Verdict::kTryLater,
         {},
         "loops back"},
        {"the best is this server: the gateway",
         fallback,
         {{10, "self.example"}, {20, "b.example"}},
         {loopback, peer},
         Verdict::kTry,
         {"smarthost.example"},
         ""},
        {"an exchanger of equal preference goes with this server",
         direct,
         {{10, "a.example"}, {20, "b.example"}, {20, "self.example"}},
         {peer, peer, loopback},
         Verdict::kTry,
         {"a.example"},
         ""},
        {"the domain itself is this server",
         direct,
         {},
         {loopback},
         Verdict::kTryLater,
         {},
         "loops back"},
        {"an exchanger without an answer is tried later on",
         direct,
         {{10, "a.example"}, {20, "b.example"}},
         {unknown, peer},
         Verdict::kTry,
         {"a.example", "b.example"},
         ""},
    };
    // Two steps: NextHops first gives hosts that still need addresses, then each host's addresses
    // are matched to it by name, since equal preferences may have been shuffled. With no MX, the
    // single host is the domain itself and gets the first entry.
    for (const Case& c : cases) {
        std::mt19937 random(1);
        DnsAnswer answer = c.mx.empty() ? Status(DnsStatus::kNoData) : Mx(c.mx);
        NextHopList first = NextHops("remote.example", c.settings, &answer, random);
        ASSERT_TRUE(first.NeedsAddresses()) << c.what;
        // The order is the preference order here, but equal preferences may come either way.
        std::vector<Addresses> beside(first.hosts.size());
        for (std::size_t i = 0; i < first.hosts.size(); ++i) {
            for (std::size_t k = 0; k < c.mx.size(); ++k) {
                if (c.mx[k].exchange == first.hosts[i]) beside[i] = c.addresses[k];
            }
            if (c.mx.empty() && i == 0) beside[i] = c.addresses[0];
        }
        // An exchanger with an own address is dropped together with every one of equal or higher
        // value. In the "equal preference" case, self.example at 20 takes b.example at 20 with it
        // and leaves a.example. The gateway is kept, and an empty list gives kTryLater with "loops
        // back".
        NextHopList got = LeaveOutThisServer("remote.example", first, beside, c.settings);
        EXPECT_EQ(got.verdict, c.verdict) << c.what;
        EXPECT_EQ(got.hosts, c.hosts) << c.what;
        EXPECT_FALSE(got.NeedsAddresses()) << c.what;
        EXPECT_NE(got.reason.find(c.reasonPart), std::string::npos) << c.what << ": " << got.reason;
        // Addresses run beside the hosts. An entry holds a value exactly when its preference is
        // not negative, so the gateway (-1) carries none.
        ASSERT_EQ(got.addresses.size(), got.hosts.size()) << c.what;
        for (std::size_t i = 0; i < got.hosts.size(); ++i) {
            EXPECT_EQ(got.addresses[i].has_value(), got.preferences[i] >= 0) << c.what;
        }
    }
}

}  // namespace
}  // namespace korvane
