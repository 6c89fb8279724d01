// libFuzzer target: DMARC records, the From domain and Authentication-Results over any bytes.
// Input: a record and a header block, as two parts (FuzzSupport.h).
//
// What must hold: a record parses or gives a reason; discovery answered with the record ends;
// removing our Authentication-Results fields keeps every other line as it was, never grows
// the header, and removing twice changes nothing more; our own field is recognized as ours.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "mailauth/AuthenticationResults.h"
#include "mailauth/Dmarc.h"

using korvane::fuzz::Check;
using namespace korvane::mailauth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parts = korvane::fuzz::SplitInput(korvane::fuzz::AsText(data, size), 2);
    const std::string record(parts[0]);
    const std::string header(parts[1]);
    static const auto suffixes = PublicSuffixList::Latest();

    std::string why;
    auto parsed = ParseDmarcRecord(record, &why);
    Check(parsed.has_value() || !why.empty(), "a refused record without a reason");
    if (parsed) Check(parsed->percent >= 0 && parsed->percent <= 100, "pct out of range");

    std::string from = "example.org";
    if (auto domain = FromDomain(header, &why)) {
        Check(korvane::IsDnsName(*domain), "a From domain that is no domain");
        from = *domain;
    }
    (void)suffixes->OrganizationalDomain(record.substr(0, 300));
    DmarcEvaluator dmarc(from, suffixes);
    for (int round = 0; !dmarc.Done(); ++round) {
        Check(round < 3, "discovery asks more than twice");
        for (const DnsQuestion& q : dmarc.Questions()) dmarc.Answer(q, DnsReply::Records({record}));
    }
    DmarcAuthentication auth;
    auth.spf = SpfResult::kPass;
    auth.spfDomain = from;
    DmarcOutcome outcome = dmarc.Evaluate(auth, 50);
    Check(outcome.result != DmarcResult::kFail, "aligned SPF pass, yet a fail");

    const std::string once = WithoutOurAuthenticationResults(header, "example.org");
    Check(once.size() <= header.size(), "removal grew the header");
    Check(WithoutOurAuthenticationResults(once, "example.org") == once,
          "a second removal changed more");
    AuthenticationReport report;
    report.authservId = "example.org";
    report.dmarc = outcome;
    const std::string field = AuthenticationResultsField(report);
    Check(IsOurAuthenticationResults(field.substr(0, field.size() - 2), "example.org"),
          "our own field is not recognized");
    if (once.empty() || (once[0] != ' ' && once[0] != '\t')) {
        // (A header that begins with a continuation line would continue our field.)
        Check(WithoutOurAuthenticationResults(field + once, "example.org") == once,
              "our own field is not removed");
    }
    (void)AuthservIdOf(header);
    return 0;
}
