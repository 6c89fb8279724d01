// The next hop of a message for another domain, decided from the settings and the domain's MX
// answer alone: a table of settings and answers against the hosts to try or the verdict.
#include "engine/NextHops.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/DnsResolver.h"

namespace korvane {
namespace {

using platform::DnsAnswer;
using platform::DnsStatus;
using platform::MxRecord;
using Verdict = NextHopList::Verdict;

DnsAnswer Mx(std::vector<MxRecord> records) {
    DnsAnswer a;
    a.status = DnsStatus::kOk;
    a.mx = std::move(records);
    return a;
}

DnsAnswer Status(DnsStatus status) {
    DnsAnswer a;
    a.status = status;
    a.reason = "timed out";
    return a;
}

TEST(NextHops, DecidedFromSettingsAndTheMxAnswer) {
    const NextHopSettings direct{"", false, false, {"example.org", "mail.example.org"}};
    const NextHopSettings fallback{"smarthost.example", false, true, {"example.org"}};
    const NextHopSettings spoolAll{"smarthost.example", true, true, {"example.org"}};
    const NextHopSettings spoolAllNoGateway{"", true, true, {"example.org"}};
    const DnsAnswer two = Mx({{20, "mx2.remote.example"}, {10, "mx1.remote.example"}});
    const DnsAnswer noData = Status(DnsStatus::kNoData);
    const DnsAnswer noDomain = Status(DnsStatus::kNoDomain);
    const DnsAnswer tryAgain = Status(DnsStatus::kTryAgain);
    const DnsAnswer nullMx = Mx({{0, ""}});
    // This server is the second of three: only the first is left.
    const DnsAnswer withSelf = Mx({{10, "mx1.remote.example"},
                                   {20, "Mail.Example.org."},
                                   {30, "mx3.remote.example"},
                                   {20, "mx2.remote.example"}});
    const DnsAnswer selfBest = Mx({{5, "example.org"}, {10, "mx1.remote.example"}});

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
    for (const Case& c : cases) {
        std::mt19937 random(1);
        NextHopList got = NextHops("remote.example", c.settings, c.mx, random);
        EXPECT_EQ(got.verdict, c.verdict) << c.what;
        EXPECT_EQ(got.hosts, c.hosts) << c.what;
        EXPECT_NE(got.reason.find(c.reasonPart), std::string::npos) << c.what << ": " << got.reason;
    }
}

TEST(NextHops, EqualPreferencesInRandomOrder) {
    const std::vector<MxRecord> records{
        {10, "a.example"}, {10, "b.example"}, {10, "c.example"}, {5, "first.example"}};
    std::set<std::vector<std::string>> orders;
    for (unsigned seed = 0; seed < 50; ++seed) {
        std::mt19937 random(seed);
        std::vector<std::string> hosts = OrderMxHosts(records, {}, random);
        ASSERT_EQ(hosts.size(), 4u);
        EXPECT_EQ(hosts.front(), "first.example");
        orders.insert(hosts);
    }
    EXPECT_GT(orders.size(), 3u);  // several orders of the three equal ones turn up
}

}  // namespace
}  // namespace korvane
