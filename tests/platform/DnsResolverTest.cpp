// Asynchronous DNS over c-ares against a table-driven server on loopback: each kind of answer,
// answers kept for their TTL, time-outs, the servers setting, and callbacks that never run once
// cancelled or once the resolver is gone.
#include "platform/DnsResolver.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <memory>
#include <optional>

#include "DnsTestServer.h"
#include "TestHome.h"

namespace korvane::platform {
namespace {

using namespace testing;

using test::PumpUntil;

// Each test gets a fresh loopback server and a clock it moves by hand, so TTL expiry is tested
// without waiting.
class DnsResolverTest : public ::testing::Test {
  protected:
    // One try with a 300 ms timeout makes a silent name fail quickly as kTryAgain. The clock
    // lambda captures this fixture, so the fixture must outlive every resolver built from these
    // options.
    DnsResolver::Options Options() {
        DnsResolver::Options o;
        o.servers = server.Address();
        o.timeoutMs = 300;
        o.tries = 1;
        o.clock = [this] { return now; };
        return o;
    }
    // The check inside Query shows that the callback never runs synchronously, not even for
    // answers from the cache or the hosts file. If PumpUntil gives up, a default answer comes
    // back, so the checks fail rather than crash.
    DnsAnswer Ask(DnsResolver& r, const std::string& name, DnsType type) {
        std::optional<DnsAnswer> got;
        r.Query(name, type, [&](const DnsAnswer& a) { got = a; });
        EXPECT_FALSE(got) << "answered inside Query";
        PumpUntil([&] { return got.has_value(); });
        return got.value_or(DnsAnswer{});
    }

    DnsTestServer server;
    // Counted in the same units as the TTLs, which are seconds.
    std::int64_t now = 1000;
};

TEST_F(DnsResolverTest, AnswersEachKindOfQuestion) {
    server.Add(Mx("two.example", 10, "mx1.two.example"));
    server.Add(Mx("two.example", 20, "mx2.two.example"));
    server.Add(Mx("null.example", 0, ""));
    server.Add(A("mx1.two.example", "192.0.2.1"));
    server.Add(Aaaa("mx1.two.example", "2001:db8::1"));
    server.Add(Ptr("1.2.0.192.in-addr.arpa", "mx1.two.example"));
    server.NoSuchDomain("gone.example");
    server.Add(Txt("two.example", {"v=spf1 ", "mx -all"}));
    server.Add(Txt("two.example", {"other text"}));
    server.Add(Txt("_dmarc.two.example", {"v=DMARC1; p=reject"}));
    DnsResolver r(Options());
    ASSERT_TRUE(r.Ready()) << r.Error();

    // The two MX records come back in the order they were added to the server.
    DnsAnswer mx = Ask(r, "two.example", DnsType::kMx);
    EXPECT_EQ(mx.status, DnsStatus::kOk);
    EXPECT_EQ(mx.mx, (std::vector<MxRecord>{{10, "mx1.two.example"}, {20, "mx2.two.example"}}));
    EXPECT_EQ(Ask(r, "null.example", DnsType::kMx).mx, (std::vector<MxRecord>{{0, ""}}));
    EXPECT_EQ(Ask(r, "mx1.two.example", DnsType::kA).addresses,
              std::vector<std::string>{"192.0.2.1"});
    EXPECT_EQ(Ask(r, "mx1.two.example", DnsType::kAaaa).addresses,
              std::vector<std::string>{"2001:db8::1"});
    // A PTR question is asked by address; the resolver turns it into 1.2.0.192.in-addr.arpa to
    // match the record above.
    EXPECT_EQ(Ask(r, "192.0.2.1", DnsType::kPtr).names,
              std::vector<std::string>{"mx1.two.example"});
    // The strings of one TXT record are joined with no separator, and each record gives one entry.
    EXPECT_EQ(Ask(r, "two.example", DnsType::kTxt).texts,
              (std::vector<std::string>{"v=spf1 mx -all", "other text"}));
    EXPECT_EQ(Ask(r, "_dmarc.two.example", DnsType::kTxt).texts,
              std::vector<std::string>{"v=DMARC1; p=reject"});
    // The name exists but has no TXT record, so the status is kNoData, not kNoDomain.
    EXPECT_EQ(Ask(r, "mx1.two.example", DnsType::kTxt).status, DnsStatus::kNoData);

    DnsAnswer none = Ask(r, "gone.example", DnsType::kMx);
    EXPECT_EQ(none.status, DnsStatus::kNoDomain);
    EXPECT_NE(none.reason.find("gone.example"), std::string::npos);
    // The server gives rcode 3 only for names passed to NoSuchDomain, so a name it has no records
    // for reads as kNoData.
    EXPECT_EQ(Ask(r, "mx2.two.example", DnsType::kMx).status, DnsStatus::kNoData);
    EXPECT_EQ(Ask(r, "bad name.example", DnsType::kA).status, DnsStatus::kNoDomain);

    // Addresses answer themselves and the hosts file comes before the server.
    const int asked = server.Queries();
    EXPECT_EQ(Ask(r, "2001:db8::9", DnsType::kAaaa).addresses,
              std::vector<std::string>{"2001:db8::9"});
    EXPECT_EQ(Ask(r, "2001:db8::9", DnsType::kA).status, DnsStatus::kNoData);
    EXPECT_EQ(Ask(r, "localhost", DnsType::kA).addresses, std::vector<std::string>{"127.0.0.1"});
    // An unchanged count shows that none of these three questions reached the server.
    EXPECT_EQ(server.Queries(), asked);
}

TEST_F(DnsResolverTest, AnswersAreKeptForTheirTtl) {
    server.Add(A("short.example", "192.0.2.5", 60));
    // With a negative TTL of 30, the server sends an SOA whose TTL and minimum are both 30.
    server.NoSuchDomain("gone.example", 30);
    DnsResolver r(Options());
    EXPECT_FALSE(Ask(r, "short.example", DnsType::kA).fromCache);
    EXPECT_EQ(Ask(r, "gone.example", DnsType::kMx).status, DnsStatus::kNoDomain);
    EXPECT_EQ(server.Queries(), 2);

    now += 29;
    // A different case and a trailing dot still hit the cache, so cache keys are normalized. At 29
    // s, both the 60 s and the 30 s answers are still live.
    DnsAnswer again = Ask(r, "SHORT.example.", DnsType::kA);
    EXPECT_TRUE(again.fromCache);
    EXPECT_EQ(again.addresses, std::vector<std::string>{"192.0.2.5"});
    EXPECT_EQ(Ask(r, "gone.example", DnsType::kMx).status, DnsStatus::kNoDomain);
    EXPECT_EQ(server.Queries(), 2);

    // The clock is now 31 s past the first answers: over the negative TTL of 30, under the 60 of
    // the address.
    now += 2;  // the negative answer has expired, the address has not
    Ask(r, "gone.example", DnsType::kMx);
    Ask(r, "short.example", DnsType::kA);
    EXPECT_EQ(server.Queries(), 3);
    // Now 91 s have passed, which is over 60, so the address is asked again.
    now += 60;
    Ask(r, "short.example", DnsType::kA);
    EXPECT_EQ(server.Queries(), 4);

    // Questions asked together share one query on the wire.
    int answered = 0;
    server.Add(A("both.example", "192.0.2.6"));
    r.Query("both.example", DnsType::kA, [&](const DnsAnswer&) { ++answered; });
    r.Query("both.example", DnsType::kA, [&](const DnsAnswer&) { ++answered; });
    PumpUntil([&] { return answered == 2; });
    EXPECT_EQ(answered, 2);
    // The count moves from 4 to 5, not 6: both callbacks were served by one query.
    EXPECT_EQ(server.Queries(), 5);
}

TEST_F(DnsResolverTest, NoAnswerIsTryAgainAndBadServersAreRefused) {
    server.Silent("slow.example");
    DnsResolver r(Options());
    DnsAnswer slow = Ask(r, "slow.example", DnsType::kMx);
    // No reply within 300 ms on the single try gives kTryAgain.
    EXPECT_EQ(slow.status, DnsStatus::kTryAgain);
    EXPECT_FALSE(slow.reason.empty());

    std::vector<std::string> bad;
    // Commas, spaces and semicolons all separate entries. A bare IPv6 address gets brackets, and
    // given ports are kept.
    EXPECT_EQ(DnsResolver::ServersCsv("127.0.0.1:5353, [::1]:53 192.0.2.1;2001:db8::2", &bad),
              "127.0.0.1:5353,[::1]:53,192.0.2.1,[2001:db8::2]");
    EXPECT_TRUE(bad.empty());
    // Refused entries: host names, port 0, a port that is not a number, brackets around IPv4, and
    // a port over 65535.
    DnsResolver::ServersCsv("dns.example 127.0.0.1:0 127.0.0.1:x [192.0.2.1]:53 ::1:99999", &bad);
    EXPECT_EQ(bad, (std::vector<std::string>{"dns.example", "127.0.0.1:0", "127.0.0.1:x",
                                             "[192.0.2.1]:53", "::1:99999"}));
    // A refused list leaves the servers as they were.
    EXPECT_FALSE(r.SetServers("dns.example"));
    EXPECT_EQ(r.GetServers(), server.Address());

    // A new server list applies to the next question, and forgets what the old servers said.
    DnsTestServer other;
    other.Add(A("moved.example", "192.0.2.77"));
    server.Add(A("moved.example", "192.0.2.66"));
    EXPECT_EQ(Ask(r, "moved.example", DnsType::kA).addresses,
              std::vector<std::string>{"192.0.2.66"});
    // The 300 s answer from the first server is not served again after the switch.
    EXPECT_TRUE(r.SetServers(other.Address()));
    EXPECT_EQ(Ask(r, "moved.example", DnsType::kA).addresses,
              std::vector<std::string>{"192.0.2.77"});
}

TEST_F(DnsResolverTest, CancelledOrDestroyedQueriesNeverComplete) {
    server.Add(A("a.example", "192.0.2.1"));
    server.Silent("slow.example");
    bool called = false;
    {
        DnsResolver r(Options());
        int id = r.Query("a.example", DnsType::kA, [&](const DnsAnswer&) { called = true; });
        r.Cancel(id);
        EXPECT_EQ(r.Pending(), 0u);
        r.Query("slow.example", DnsType::kA, [&](const DnsAnswer&) { called = true; });
        // Waiting until the server has received two queries makes sure slow.example is on the wire
        // when the resolver goes away.
        PumpUntil([&] { return server.Queries() >= 2; });
        r.Query("localhost", DnsType::kA, [&](const DnsAnswer&) { called = true; });  // ready
    }  // destroyed with one answer waiting for the loop and one on the wire
    // 500 ms is longer than the 300 ms timeout, so a time-out callback would have run if it had
    // not been dropped.
    PumpUntil([] { return false; }, 500);
    EXPECT_FALSE(called);

    // Destroyed from inside a completion: the other answers of the same turn are dropped.
    auto r = std::make_unique<DnsResolver>(Options());
    int completions = 0;
    auto destroy = [&](const DnsAnswer&) {
        ++completions;
        r.reset();
    };
    r->Query("localhost", DnsType::kA, destroy);
    // Neither question goes to the server, so both answers are ready in the same turn of the loop.
    r->Query("127.0.0.1", DnsType::kA, destroy);
    PumpUntil([&] { return r == nullptr; });
    // Extra pumping gives a dropped second completion time to show up if it were still delivered.
    PumpUntil([] { return false; }, 200);
    EXPECT_EQ(completions, 1);
}

}  // namespace
}  // namespace korvane::platform
