// Authentication-Results: the field this server writes, and recognizing fields that claim to
// be ours so that they are removed.
#include "mailauth/AuthenticationResults.h"

#include <gtest/gtest.h>

namespace korvane::mailauth {
namespace {

// Results come out in the order spf, dkim in the order given, then dmarc; each sits on its own
// line folded with CR LF TAB, and the last one has no trailing semicolon.
TEST(AuthenticationResults, FieldWithEveryResult) {
    AuthenticationReport report;
    report.authservId = "example.org";
    SpfOutcome spf;
    spf.result = SpfResult::kPass;
    spf.identity = "ann@sender.example";
    spf.domain = "sender.example";
    report.spf = spf;
    DkimResult pass;
    pass.status = DkimStatus::kPass;
    pass.domain = "sender.example";
    pass.selector = "sel";
    pass.identity = "@sender.example";
    pass.algorithm = "rsa-sha256";
    pass.bPrefix = "abc/+def";
    // The failing result copies the passing one, so only status, reason and algorithm differ; the
    // reason is written before header.d.
    DkimResult fail = pass;
    fail.status = DkimStatus::kFail;
    fail.reason = "body hash did not verify";
    fail.algorithm = "ed25519-sha256";
    report.dkim = {pass, fail};
    DmarcOutcome dmarc;
    dmarc.result = DmarcResult::kPass;
    dmarc.policy = DmarcPolicy::kReject;
    dmarc.fromDomain = "sender.example";
    report.dmarc = dmarc;
    EXPECT_EQ(AuthenticationResultsField(report),
              "Authentication-Results: example.org;\r\n"
              "\tspf=pass smtp.mailfrom=ann@sender.example;\r\n"
              "\tdkim=pass header.d=sender.example header.s=sel header.i=@sender.example "
              "header.a=rsa-sha256 header.b=\"abc/+def\";\r\n"
              "\tdkim=fail reason=\"body hash did not verify\" header.d=sender.example "
              "header.s=sel header.i=@sender.example header.a=ed25519-sha256 "
              "header.b=\"abc/+def\";\r\n"
              "\tdmarc=pass (p=reject dis=none) header.from=sender.example\r\n");

    // The HELO identity, an iprev slot, and nothing at all.
    AuthenticationReport helo;
    helo.authservId = "example.org";
    // spf still carries the identity set above, yet with spfByHelo the field shows smtp.helo with
    // the domain, and iprev comes before spf.
    spf.result = SpfResult::kFail;
    spf.reason = "matched -all";
    spf.domain = "client.example";
    helo.spf = spf;
    helo.spfByHelo = true;
    helo.iprev = IprevResult{"pass", "192.0.2.1", "client.example"};
    EXPECT_EQ(AuthenticationResultsField(helo),
              "Authentication-Results: example.org;\r\n"
              "\tiprev=pass policy.iprev=192.0.2.1 (client.example);\r\n"
              "\tspf=fail reason=\"matched -all\" smtp.helo=client.example\r\n");
    // A report with no results gives "none" after the authserv-id.
    AuthenticationReport none;
    none.authservId = "example.org";
    EXPECT_EQ(AuthenticationResultsField(none), "Authentication-Results: example.org; none\r\n");
}

// Identity and reason carry quotes, a backslash and CR LF followed by a header name, to show that
// outside text cannot start a new field.
TEST(AuthenticationResults, OutsideTextNeverBreaksTheField) {
    AuthenticationReport report;
    report.authservId = "example.org";
    SpfOutcome spf;
    spf.result = SpfResult::kNeutral;
    spf.identity = "\"evil\r\nX-Injected: yes\"@sender.example";
    spf.reason = "a \"quoted\" \\ reason\r\nX-Other: no";
    report.spf = spf;
    const std::string field = AuthenticationResultsField(report);
    EXPECT_EQ(field.find("\r\nX-"), std::string::npos) << field;
    // The first LF in the field belongs to the first fold, so no LF from the reason survives.
    EXPECT_EQ(field.find('\n'), field.find("\r\n\t") + 1);
    // CR and LF are dropped, joining "reason" to "X-Other", and quotes and backslashes each gain a
    // backslash.
    EXPECT_NE(field.find("reason=\"a \\\"quoted\\\" \\\\ reasonX-Other: no\""), std::string::npos)
        << field;
}

TEST(AuthenticationResults, OursAreRecognizedAndRemoved) {
    // A field counts as ours when its name matches in any case and the authserv-id matches,
    // ignoring case, after comments (nested ones too) and quotes, with a version number allowed
    // after it; a longer name, a prefixed field name or an unclosed comment does not match.
    const std::pair<const char*, bool> fields[] = {
        {"Authentication-Results: example.org; spf=pass", true},
        {"authentication-results :EXAMPLE.ORG;dkim=pass", true},
        {"Authentication-Results: (a comment (nested)) example.org; none", true},
        {"Authentication-Results: \"example.org\"; none", true},
        {"Authentication-Results: example.org 1; none", true},
        {"Authentication-Results: mx.example.org; spf=pass", false},
        {"Authentication-Results: example.org.evil; spf=pass", false},
        {"X-Authentication-Results: example.org; spf=pass", false},
        {"Authentication-Results: (unclosed example.org; spf=pass", false},
    };
    for (const auto& [field, ours] : fields) {
        EXPECT_EQ(IsOurAuthenticationResults(field, "example.org"), ours) << field;
    }
    // Removal drops a whole field together with its folded lines, keeps other fields in order, and
    // matches name and id without regard to case.
    const std::string header =
        "Received: from a\r\n"
        "Authentication-Results: example.org;\r\n"
        "\tspf=pass smtp.mailfrom=forged@example.org\r\n"
        "Subject: hi\r\n"
        "Authentication-Results: other.example; dkim=pass\r\n"
        "authentication-results: Example.Org; dmarc=pass\r\n";
    EXPECT_EQ(WithoutOurAuthenticationResults(header, "example.org"),
              "Received: from a\r\n"
              "Subject: hi\r\n"
              "Authentication-Results: other.example; dkim=pass\r\n");
}

}  // namespace
}  // namespace korvane::mailauth
