// DMARC: records, the From domain, discovery at the domain and its organizational domain, and
// the verdict as a table of alignments and policies.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "mailauth/Dmarc.h"

namespace korvane::mailauth {
namespace {

// The real list as libpsl has it (Debian's publicsuffix, or libpsl's built-in copy).
std::shared_ptr<const PublicSuffixList> Suffixes() {
    static const auto list = PublicSuffixList::Latest();
    return list;
}

TEST(Dmarc, OrganizationalDomains) {
    const std::pair<const char*, const char*> cases[] = {
        {"example.com", "example.com"},
        {"mail.Example.COM.", "example.com"},
        {"a.b.c.example.co.uk", "example.co.uk"},
        {"example.co.uk", "example.co.uk"},
        {"co.uk", "co.uk"},
        {"com", "com"},
    };
    for (const auto& [domain, org] : cases) {
        EXPECT_EQ(Suffixes()->OrganizationalDomain(domain), org) << domain;
    }
    auto custom = PublicSuffixList::FromRules("// test rules\nexample\n*.wild.example\n");
    ASSERT_TRUE(custom);
    EXPECT_EQ(custom->OrganizationalDomain("a.b.org.example"), "org.example");
    EXPECT_EQ(custom->OrganizationalDomain("a.b.x.wild.example"), "b.x.wild.example");
}

TEST(Dmarc, RecordsAndFromDomains) {
    std::string error;
    auto r = ParseDmarcRecord(
        "v=DMARC1; p=reject; sp=none; pct=30; adkim=s; aspf=r; "
        "rua=mailto:d@example.com",
        &error);
    ASSERT_TRUE(r) << error;
    EXPECT_EQ(r->policy, DmarcPolicy::kReject);
    EXPECT_EQ(r->subdomainPolicy, DmarcPolicy::kNone);
    EXPECT_EQ(r->percent, 30);
    EXPECT_TRUE(r->strictDkim);
    EXPECT_FALSE(r->strictSpf);
    // Values that cannot be read take their defaults; no valid p= without rua= is no record.
    r = ParseDmarcRecord("v=DMARC1; p=quarantine; pct=250; adkim=x", &error);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->percent, 100);
    EXPECT_FALSE(r->strictDkim);
    EXPECT_FALSE(ParseDmarcRecord("v=DMARC1; p=maybe", &error));
    EXPECT_EQ(error, "no valid p=");
    r = ParseDmarcRecord("v=DMARC1; rua=mailto:d@example.com", &error);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->policy, DmarcPolicy::kNone);
    EXPECT_TRUE(IsDmarcRecord("v=DMARC1"));
    EXPECT_TRUE(IsDmarcRecord("v = dmarc1; p=none"));
    EXPECT_FALSE(IsDmarcRecord("p=none; v=DMARC1"));
    EXPECT_FALSE(IsDmarcRecord("v=DMARC10"));

    const std::pair<const char*, const char*> froms[] = {
        {"From: Ann <ann@Example.ORG>\r\n", "example.org"},
        {"From: ann@example.org (Ann, the boss)\r\n", "example.org"},
        {"From: \"Doe, John\" <john@mail.example.net>\r\nTo: x@y.example\r\n", "mail.example.net"},
        {"From:\r\n <folded@example.com>\r\n", "example.com"},
    };
    for (const auto& [header, domain] : froms) {
        auto d = FromDomain(header, &error);
        ASSERT_TRUE(d) << header << error;
        EXPECT_EQ(*d, domain);
    }
    const std::pair<const char*, const char*> bad[] = {
        {"To: x@example.com\r\n", "the message has no From field"},
        {"From: a@example.com\r\nFrom: b@example.com\r\n",
         "the message has more than one From field"},
        {"From: a@example.com, b@example.net\r\n", "the From field holds more than one address"},
        {"From: undisclosed\r\n", "the From field holds no domain"},
    };
    for (const auto& [header, why] : bad) {
        EXPECT_FALSE(FromDomain(header, &error)) << header;
        EXPECT_EQ(error, why);
    }
}

using Zone = std::map<std::string, DnsReply>;

DmarcEvaluator Discover(const std::string& from, const Zone& zone,
                        std::vector<std::string>* asked = nullptr) {
    DmarcEvaluator dmarc(from, Suffixes());
    for (int i = 0; i < 5 && !dmarc.Done(); ++i) {
        for (const DnsQuestion& q : dmarc.Questions()) {
            if (asked) asked->push_back(q.name);
            auto it = zone.find(q.name);
            dmarc.Answer(q, it == zone.end() ? DnsReply{DnsOutcome::kNoDomain, {}} : it->second);
        }
    }
    EXPECT_TRUE(dmarc.Done());
    return dmarc;
}

DkimResult DkimPass(const std::string& domain) {
    DkimResult r;
    r.status = DkimStatus::kPass;
    r.domain = domain;
    return r;
}

TEST(Dmarc, VerdictTable) {
    const Zone zone = {
        {"_dmarc.example.com",
         DnsReply::Records({"v=DMARC1; p=reject; sp=quarantine", "some other text"})},
        {"_dmarc.strict.example", DnsReply::Records({"v=DMARC1; p=reject; adkim=s; aspf=s"})},
        {"_dmarc.example.co.uk", DnsReply::Records({"v=DMARC1; p=quarantine"})},
        {"_dmarc.sampled.example", DnsReply::Records({"v=DMARC1; p=reject; pct=25"})},
        {"_dmarc.both.example", DnsReply::Records({"v=DMARC1; p=reject", "v=DMARC1; p=none"})},
        {"_dmarc.temp.example", DnsReply{DnsOutcome::kTempFail, {}}},
    };
    struct Case {
        const char* name;
        std::string from;
        DmarcAuthentication auth;
        int draw;
        DmarcResult result;
        DmarcPolicy applied;
        std::string recordDomain;
    };
    const DmarcAuthentication none;
    const Case cases[] = {
        {"aligned through SPF",
         "example.com",
         {SpfResult::kPass, "example.com", {}},
         0,
         DmarcResult::kPass,
         DmarcPolicy::kNone,
         "example.com"},
        {"relaxed SPF: a subdomain sender",
         "example.com",
         {SpfResult::kPass, "bounce.example.com", {}},
         0,
         DmarcResult::kPass,
         DmarcPolicy::kNone,
         "example.com"},
        {"SPF pass of another domain",
         "example.com",
         {SpfResult::kPass, "example.net", {}},
         0,
         DmarcResult::kFail,
         DmarcPolicy::kReject,
         "example.com"},
        {"SPF softfail does not count",
         "example.com",
         {SpfResult::kSoftFail, "example.com", {}},
         0,
         DmarcResult::kFail,
         DmarcPolicy::kReject,
         "example.com"},
        {"aligned through DKIM",
         "example.com",
         {SpfResult::kFail, "example.com", {DkimPass("mail.example.com")}},
         0,
         DmarcResult::kPass,
         DmarcPolicy::kNone,
         "example.com"},
        {"strict: subdomain DKIM fails",
         "strict.example",
         {SpfResult::kNone, "", {DkimPass("mail.strict.example")}},
         0,
         DmarcResult::kFail,
         DmarcPolicy::kReject,
         "strict.example"},
        {"strict: exact DKIM passes",
         "strict.example",
         {SpfResult::kNone, "", {DkimPass("strict.example")}},
         0,
         DmarcResult::kPass,
         DmarcPolicy::kNone,
         "strict.example"},
        {"strict: subdomain SPF fails",
         "strict.example",
         {SpfResult::kPass, "bounce.strict.example", {}},
         0,
         DmarcResult::kFail,
         DmarcPolicy::kReject,
         "strict.example"},
        {"subdomain takes sp=", "news.example.com", none, 0, DmarcResult::kFail,
         DmarcPolicy::kQuarantine, "example.com"},
        {"multi-label suffix", "shop.example.co.uk", none, 0, DmarcResult::kFail,
         DmarcPolicy::kQuarantine, "example.co.uk"},
        {"multi-label suffix, aligned",
         "shop.example.co.uk",
         {SpfResult::kPass, "example.co.uk", {}},
         0,
         DmarcResult::kPass,
         DmarcPolicy::kNone,
         "example.co.uk"},
        {"co.uk itself is not one organization",
         "example.co.uk",
         {SpfResult::kPass, "other.co.uk", {}},
         0,
         DmarcResult::kFail,
         DmarcPolicy::kQuarantine,
         "example.co.uk"},
        {"pct: drawn in", "sampled.example", none, 24, DmarcResult::kFail, DmarcPolicy::kReject,
         "sampled.example"},
        {"pct: drawn out, one step milder", "sampled.example", none, 25, DmarcResult::kFail,
         DmarcPolicy::kQuarantine, "sampled.example"},
        {"no record", "norecord.example", none, 0, DmarcResult::kNone, DmarcPolicy::kNone, ""},
        {"two records: none", "both.example", none, 0, DmarcResult::kNone, DmarcPolicy::kNone, ""},
        {"DNS fails", "temp.example", none, 0, DmarcResult::kTempError, DmarcPolicy::kNone, ""},
    };
    for (const Case& c : cases) {
        DmarcOutcome o = Discover(c.from, zone).Evaluate(c.auth, c.draw);
        EXPECT_EQ(o.result, c.result) << c.name << ": " << o.reason;
        EXPECT_EQ(o.applied, c.applied) << c.name;
        EXPECT_EQ(o.recordDomain, c.recordDomain) << c.name;
    }
    // The domain's own record is asked for first, then the organizational domain's.
    std::vector<std::string> asked;
    Discover("a.b.example.co.uk", zone, &asked);
    EXPECT_EQ(asked,
              (std::vector<std::string>{"_dmarc.a.b.example.co.uk", "_dmarc.example.co.uk"}));
}

}  // namespace
}  // namespace korvane::mailauth
