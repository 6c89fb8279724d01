// DNS responses read from their wire bytes: the records that answer the question, CNAME chains,
// the negative TTL, and hostile bytes that must give no answer rather than a bad read.
#include "platform/DnsMessage.h"

#include <gtest/gtest.h>

#include "DnsTestServer.h"

namespace korvane::platform {
namespace {

using namespace testing;

TEST(DnsMessage, ReadsTheRecordsThatAnswerTheQuestion) {
    // MX with a compression pointer back into the question for the exchange's domain.
    std::string mx = Response(7, "example.net", 15, 0, {});
    mx[7] = 2;                               // two answers, written by hand below
    const std::string pointer = "\xC0\x0C";  // the question's name at offset 12
    for (auto [pref, label] : {std::pair{20, std::string("\x03mx2")}, {10, "\x03mx1"}}) {
        std::string rdata = U16(pref) + label + pointer;
        mx += pointer + U16(15) + U16(1) + U32(pref == 10 ? 600 : 60) + U16(rdata.size()) + rdata;
    }
    auto got = ParseDnsResponse(mx, "Example.NET.", DnsType::kMx);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->mx, (std::vector<MxRecord>{{20, "mx2.example.net"}, {10, "mx1.example.net"}}));
    EXPECT_EQ(got->ttl, 60u);  // the lowest TTL of the records used

    // A CNAME chain leads to the address; records of unrelated owners are not taken.
    auto chain = ParseDnsResponse(
        Response(1, "www.example.net", 1, 0,
                 {Cname("www.example.net", "web.example.net", 100),
                  A("web.example.net", "192.0.2.7", 200), A("other.example.net", "192.0.2.99")}),
        "www.example.net", DnsType::kA);
    ASSERT_TRUE(chain);
    EXPECT_EQ(chain->addresses, std::vector<std::string>{"192.0.2.7"});
    EXPECT_EQ(chain->ttl, 100u);

    auto v6 = ParseDnsResponse(Response(1, "h.example", 28, 0, {Aaaa("h.example", "2001:db8::5")}),
                               "h.example", DnsType::kAaaa);
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->addresses, std::vector<std::string>{"2001:db8::5"});

    // A null MX reads as one record with the empty exchange.
    auto null = ParseDnsResponse(Response(1, "none.example", 15, 0, {Mx("none.example", 0, "")}),
                                 "none.example", DnsType::kMx);
    ASSERT_TRUE(null);
    EXPECT_EQ(null->mx, (std::vector<MxRecord>{{0, ""}}));
}

TEST(DnsMessage, NegativeAnswersCarryTheSoaTime) {
    auto nx =
        ParseDnsResponse(Response(1, "gone.example", 15, 3, {}, {Soa("gone.example", 900, 120)}),
                         "gone.example", DnsType::kMx);
    ASSERT_TRUE(nx);
    EXPECT_EQ(nx->rcode, 3);
    EXPECT_EQ(nx->ttl, 120u);  // the lower of the SOA's TTL and its minimum
    auto bare = ParseDnsResponse(Response(1, "x.example", 1, 0, {}), "x.example", DnsType::kA);
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->addresses.empty());
    EXPECT_EQ(bare->ttl, 0u);
}

TEST(DnsMessage, HostileBytesGiveNoAnswer) {
    const std::string good = Response(1, "a.example", 1, 0, {A("a.example", "192.0.2.1")});
    std::string loop = Response(1, "a.example", 1, 0, {});
    loop[7] = 1;
    loop += std::string("\xC0\x1B", 2);  // a pointer to itself
    loop += U16(1) + U16(1) + U32(1) + U16(4) + "abcd";
    std::string longName = Response(1, "a.example", 1, 0, {});
    longName[7] = 1;
    for (int i = 0; i < 5; ++i) longName += '\x3F' + std::string(63, 'x');
    longName += std::string(1, '\0') + U16(1) + U16(1) + U32(1) + U16(4) + "abcd";
    std::string badLength = good;
    badLength[badLength.size() - 5] = 9;  // rdlength 9 for an A record of 4 bytes at the end
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"a question", std::string(good).replace(2, 2, U16(0x0100))},
        {"cut in the answer", good.substr(0, good.size() - 2)},
        {"pointer loop", loop},
        {"name over 255 bytes", longName},
        {"rdata past the end", badLength},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(ParseDnsResponse(c.bytes, "a.example", DnsType::kA)) << c.what;
    }
    EXPECT_TRUE(ParseDnsResponse(good, "a.example", DnsType::kA));

    // A TXT string whose length runs past its record.
    DnsRecord txt = Txt("a.example", {"v=spf1 -all"});
    txt.rdata[0] = 40;
    EXPECT_FALSE(
        ParseDnsResponse(Response(1, "a.example", 16, 0, {txt, A("a.example", "192.0.2.1")}),
                         "a.example", DnsType::kTxt));
}

TEST(DnsMessage, TxtRecordsJoinTheirStrings) {
    const std::string long255(255, 'k');
    auto r = ParseDnsResponse(
        Response(1, "sel._domainkey.example", 16, 0,
                 {Txt("sel._domainkey.example", {"v=DKIM1; p=", long255, "end"}),
                  Txt("sel._domainkey.example", {""}), Txt("other.example", {"not this"})}),
        "sel._domainkey.example", DnsType::kTxt);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->texts, (std::vector<std::string>{"v=DKIM1; p=" + long255 + "end", ""}));
}

TEST(DnsMessage, NamesAndReverseNames) {
    EXPECT_EQ(ReverseName("192.0.2.10"), "10.2.0.192.in-addr.arpa");
    EXPECT_EQ(ReverseName("2001:db8::1"),
              "1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa");
    EXPECT_EQ(ReverseName("example.org"), "");
    for (const char* ok : {"example.org", "mx-1.example.org.", "_dmarc.example", "localhost"}) {
        EXPECT_TRUE(IsDnsName(ok)) << ok;
    }
    for (const char* bad : {"", ".", "a..b", "a b.example", "exa\nmple.org", "[::1]"}) {
        EXPECT_FALSE(IsDnsName(bad)) << bad;
    }
    EXPECT_FALSE(IsDnsName(std::string(64, 'a') + ".example"));
    EXPECT_FALSE(IsDnsName(std::string(254, 'a')));
}

}  // namespace
}  // namespace korvane::platform
