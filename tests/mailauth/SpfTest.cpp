// SPF: the macro examples of RFC 7208, 7.4, and the evaluator driven by answers in any order.
// The whole RFC 7208 test suite runs in tests/interop/test_spf_suite.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "mailauth/SpfEvaluator.h"
#include "mailauth/SpfRecord.h"

namespace korvane::mailauth {
namespace {

// Fills one macro context with the sender, domains, HELO name, client address and clock, then
// expands each pattern in non-explanation mode and compares the text. After the table it switches
// the address to IPv6 to check the reversed address form, then checks the rejected patterns and
// explanation-only letters.
TEST(Spf, MacroExamplesOfTheRfc) {
    SpfMacroContext c;
    c.sender = "strong-bad@email.example.com";
    c.localPart = "strong-bad";
    c.senderDomain = "email.example.com";
    c.domain = "email.example.com";
    c.helo = "mx.example.org";
    c.ip = *IpAddress::Parse("192.0.2.3");
    // Only the explanation-mode expansion at the end reads this, through %{t}, which must give
    // back the decimal 1400000000.
    c.now = 1400000000;
    // Worked examples: %{d2} keeps the rightmost two labels of email.example.com, giving
    // example.com. %{d2r} reverses first (com.example.email) and then keeps the rightmost two,
    // giving example.email. %{l1r-} splits strong-bad at '-', reverses it to bad.strong and keeps
    // one label, giving strong. The upper-case %{S} URL-escapes the '@' as %40, and "%%%_%-" gives
    // a literal %, a space and %20.
    const std::pair<const char*, const char*> cases[] = {
        {"%{s}", "strong-bad@email.example.com"},
        {"%{o}", "email.example.com"},
        {"%{d}", "email.example.com"},
        {"%{d4}", "email.example.com"},
        {"%{d3}", "email.example.com"},
        {"%{d2}", "example.com"},
        {"%{d1}", "com"},
        {"%{dr}", "com.example.email"},
        {"%{d2r}", "example.email"},
        {"%{l}", "strong-bad"},
        {"%{l-}", "strong.bad"},
        {"%{lr}", "strong-bad"},
        {"%{lr-}", "bad.strong"},
        {"%{l1r-}", "strong"},
        {"%{ir}.%{v}._spf.%{d2}", "3.2.0.192.in-addr._spf.example.com"},
        {"%{lr-}.lp._spf.%{d2}", "bad.strong.lp._spf.example.com"},
        {"%{lr-}.lp.%{ir}.%{v}._spf.%{d2}", "bad.strong.lp.3.2.0.192.in-addr._spf.example.com"},
        {"%{ir}.%{v}.%{l1r-}.lp._spf.%{d2}", "3.2.0.192.in-addr.strong.lp._spf.example.com"},
        {"%{d2}.trusted-domains.example.net", "example.com.trusted-domains.example.net"},
        {"%%%_%-", "% %20"},
        {"%{S}", "strong-bad%40email.example.com"},
        {"%{p}", "unknown"},
    };
    // Streaming the pattern after each expectation names the failing macro in the test output.
    for (const auto& [macro, want] : cases) {
        std::string out;
        // The false argument selects the mode in which c, r and t are rejected; the
        // explanation-mode call at the end passes true.
        EXPECT_EQ(ExpandMacros(macro, c, false, out), MacroStatus::kOk) << macro;
        EXPECT_EQ(out, want) << macro;
    }
    // For IPv6, %{ir} writes each of the 32 hex digits as its own label in reverse order, with
    // upper-case letters, and %{v} becomes ip6 instead of in-addr.
    c.ip = *IpAddress::Parse("2001:db8::cb01");
    std::string out;
    ASSERT_EQ(ExpandMacros("%{ir}.%{v}._spf.%{d2}", c, false, out), MacroStatus::kOk);
    EXPECT_EQ(
        out,
        "1.0.B.C.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.B.D.0.1.0.0.2.ip6._spf.example.com");
    // c, r and t only in explanations; a zero count, a bad letter or a lone % are errors.
    for (const char* bad : {"%{c}", "%{r}", "%{t}", "%{d0}", "%{x}", "%", "%{d", "%a"}) {
        // out is reused from the IPv6 call, and the result of a rejected pattern is not checked.
        EXPECT_EQ(ExpandMacros(bad, c, false, out), MacroStatus::kSyntax) << bad;
    }
    // In explanation mode c gives the client address in its text form, t the now value and r the
    // word unknown. The exact match also shows that ExpandMacros replaces out rather than
    // appending to what the earlier calls left there.
    EXPECT_EQ(ExpandMacros("%{c} at %{t} by %{r}", c, true, out), MacroStatus::kOk);
    EXPECT_EQ(out, "2001:db8::cb01 at 1400000000 by unknown");
}

// Sets only the client address, the MAIL FROM sender and the HELO name; every other field, such as
// heloIdentity, keeps its default unless a test sets it afterwards.
SpfRequest Request(const std::string& ip, const std::string& sender, const std::string& helo) {
    SpfRequest r;
    r.ip = ip;
    r.sender = sender;
    r.helo = helo;
    return r;
}

using Zone = std::map<std::pair<DnsQuery, std::string>, DnsReply>;

// Answers every question asked, in the reverse of the order asked, until done; counts the
// rounds (each round answers all questions outstanding at once).
SpfOutcome Answer(SpfEvaluator& spf, const Zone& zone, int* rounds = nullptr) {
    // The cap of 50 rounds ends the test instead of looping forever if the evaluator never reports
    // Done. Outcome is then read in whatever state it reached.
    int n = 0;
    while (!spf.Done() && n < 50) {
        auto questions = spf.Questions();
        // Answering in reverse order shows that the evaluator matches each answer to its question,
        // not to its position in the list.
        std::reverse(questions.begin(), questions.end());
        for (const DnsQuestion& q : questions) {
            auto it = zone.find({q.type, q.name});
            // A name missing from the zone gets a no-domain reply with no records. This is how
            // none.example yields kNone and how the a: targets of voids.example count as void
            // look-ups.
            spf.Answer(q, it == zone.end() ? DnsReply{DnsOutcome::kNoDomain, {}} : it->second);
        }
        ++n;
    }
    // rounds is optional; callers that pass nullptr only want the outcome.
    if (rounds) *rounds = n;
    return spf.Outcome();
}

// Builds a reply holding a single TXT string, so a record that should be split over several
// strings is never tested here.
DnsReply Txt(const std::string& text) {
    return DnsReply::Records({text});
}

TEST(Spf, MxHostsAreAskedTogetherAndAnswersTakenInAnyOrder) {
    Zone zone = {
        {{DnsQuery::kTxt, "example.org"}, Txt("v=spf1 mx -all")},
        {{DnsQuery::kMx, "example.org"},
         DnsReply::Records({"mx1.example.org", "mx2.example.org", "mx3.example.org"})},
        {{DnsQuery::kA, "mx1.example.org"}, DnsReply::Records({"192.0.2.1"})},
        {{DnsQuery::kA, "mx2.example.org"}, DnsReply::Records({"192.0.2.2"})},
        {{DnsQuery::kA, "mx3.example.org"}, DnsReply::Records({"192.0.2.3"})},
    };
    SpfEvaluator spf(Request("192.0.2.3", "ann@example.org", "mail.example.org"));
    EXPECT_EQ(spf.Questions(), (std::vector<DnsQuestion>{{DnsQuery::kTxt, "example.org"}}));
    int rounds = 0;
    SpfOutcome o = Answer(spf, zone, &rounds);
    EXPECT_EQ(o.result, SpfResult::kPass);
    EXPECT_EQ(o.reason, "matched mx");
    EXPECT_EQ(rounds, 3);  // TXT, then MX, then the three addresses at once
    // Once Done, no question stays outstanding, so a caller's loop on Questions ends.
    EXPECT_TRUE(spf.Questions().empty());
}

TEST(Spf, ResultsLimitsAndExplanations) {
    Zone zone = {
        {{DnsQuery::kTxt, "fail.example"},
         Txt("v=spf1 ip4:192.0.2.0/24 -all exp=why.fail.example")},
        {{DnsQuery::kTxt, "why.fail.example"}, Txt("%{i} may not send for %{d}, %{l}")},
        {{DnsQuery::kTxt, "soft.example"}, Txt("v=spf1 ~all")},
        {{DnsQuery::kTxt, "neutral.example"}, Txt("v=spf1 ip6:2001:db8::/32")},
        {{DnsQuery::kTxt, "temp.example"}, DnsReply{DnsOutcome::kTempFail, {}}},
        {{DnsQuery::kTxt, "two.example"}, DnsReply::Records({"v=spf1 -all", "v=spf1 +all"})},
        {{DnsQuery::kTxt, "syntax.example"}, Txt("v=spf1 ip4:192.0.2.300 -all")},
        {{DnsQuery::kTxt, "voids.example"}, Txt("v=spf1 a:n1.example a:n2.example a:n3.example")},
        {{DnsQuery::kTxt, "loop.example"}, Txt("v=spf1 include:loop.example")},
        {{DnsQuery::kTxt, "many.example"}, Txt("v=spf1 a a a a a a a a a a a -all")},
        {{DnsQuery::kA, "many.example"}, DnsReply::Records({"198.51.100.1"})},
        {{DnsQuery::kTxt, "helo.example"}, Txt("v=spf1 a -all")},
        {{DnsQuery::kA, "helo.example"}, DnsReply::Records({"192.0.2.9"})},
    };
    struct Case {
        const char* sender;
        SpfResult result;
        std::string reason;
        std::string explanation = "";
    };
    const Case cases[] = {
        {"bob@fail.example", SpfResult::kPass, "matched ip4:192.0.2.0/24"},
        {"bob@soft.example", SpfResult::kSoftFail, "matched ~all"},
        {"bob@neutral.example", SpfResult::kNeutral, "no mechanism matched"},
        {"bob@none.example", SpfResult::kNone, "no SPF record"},
        {"bob@temp.example", SpfResult::kTempError, "the DNS look-up of temp.example failed"},
        {"bob@two.example", SpfResult::kPermError,
         "two.example publishes more than one SPF record"},
        {"bob@syntax.example", SpfResult::kPermError, "SPF term not valid: ip4:192.0.2.300"},
        {"bob@voids.example", SpfResult::kPermError, "more than 2 look-ups found nothing"},
        {"bob@loop.example", SpfResult::kPermError, "more than 10 DNS look-ups"},
        {"bob@many.example", SpfResult::kPermError, "more than 10 DNS look-ups"},
        {"bob@nolabel", SpfResult::kNone, "the domain nolabel cannot be checked"},
    };
    for (const Case& c : cases) {
        // A fresh evaluator per case, because each one is bound to a single request.
        SpfEvaluator spf(Request("192.0.2.9", c.sender, "helo.example"), "Not allowed: %{i}");
        SpfOutcome o = Answer(spf, zone);
        // The reason is streamed next to the result so that a wrong result shows why the evaluator
        // chose it.
        EXPECT_EQ(o.result, c.result) << c.sender << ": " << o.reason;
        EXPECT_EQ(o.reason, c.reason) << c.sender;
    }
    // A fail carries the domain's explanation, with macros; without exp= the default.
    SpfEvaluator fail(Request("198.51.100.7", "bob@fail.example", "x.example"),
                      "Not allowed: %{i}");
    SpfOutcome o = Answer(fail, zone);
    EXPECT_EQ(o.result, SpfResult::kFail);
    EXPECT_EQ(o.explanation, "198.51.100.7 may not send for fail.example, bob");
    SpfEvaluator fallback(Request("198.51.100.7", "bob@helo.example", "x.example"),
                          "Not allowed: %{i}");
    EXPECT_EQ(Answer(fallback, zone).explanation, "Not allowed: 198.51.100.7");
    // The null sender, and an explicit HELO check, look at postmaster@helo.
    SpfEvaluator null(Request("192.0.2.9", "", "helo.example"));
    o = Answer(null, zone);
    EXPECT_EQ(o.result, SpfResult::kPass);
    EXPECT_EQ(o.identity, "postmaster@helo.example");
    SpfRequest helo = Request("198.51.100.1", "bob@fail.example", "helo.example");
    helo.heloIdentity = true;
    SpfEvaluator byHelo(helo);
    o = Answer(byHelo, zone);
    EXPECT_EQ(o.result, SpfResult::kFail);
    EXPECT_EQ(o.domain, "helo.example");
}

}  // namespace
}  // namespace korvane::mailauth
