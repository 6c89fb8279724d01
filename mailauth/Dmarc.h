#pragma once

// DMARC (RFC 7489): the record of the From domain, found at _dmarc.<domain> or at its
// organizational domain, and the verdict from the SPF and DKIM results aligned with that domain.
// Reports (rua=, ruf=) are not sent. Record discovery runs as questions and answers, so it may
// go on while SPF and DKIM are checked; the verdict is a plain function afterwards.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mailauth/DkimVerifier.h"
#include "mailauth/DnsExchange.h"
#include "mailauth/PublicSuffixList.h"
#include "mailauth/SpfRecord.h"

namespace korvane::mailauth {

enum class DmarcPolicy { kNone, kQuarantine, kReject };
std::string_view DmarcPolicyName(DmarcPolicy p);

struct DmarcRecord {
    DmarcPolicy policy = DmarcPolicy::kNone;     // p=
    std::optional<DmarcPolicy> subdomainPolicy;  // sp=
    int percent = 100;                           // pct=
    bool strictDkim = false;                     // adkim=s
    bool strictSpf = false;                      // aspf=s
};

// True when a TXT record is a DMARC record: its first tag is v=DMARC1.
bool IsDmarcRecord(std::string_view text);
// Reads a record; nullopt with the reason when it cannot be applied (no valid p= and no rua=).
// Tags with values that cannot be read take their defaults.
std::optional<DmarcRecord> ParseDmarcRecord(std::string_view text, std::string* error);

// The domain of the From field of a header block (RFC 7489, 6.6.1): exactly one From field
// holding exactly one address. nullopt, with the reason, otherwise.
std::optional<std::string> FromDomain(std::string_view headerBlock, std::string* error);

enum class DmarcResult { kNone, kPass, kFail, kTempError, kPermError };
std::string_view DmarcResultName(DmarcResult r);

// What SPF and DKIM found, for alignment.
struct DmarcAuthentication {
    SpfResult spf = SpfResult::kNone;
    std::string spfDomain;  // the domain SPF checked (MAIL FROM's, or HELO's for the null sender)
    std::vector<DkimResult> dkim;
};

struct DmarcOutcome {
    DmarcResult result = DmarcResult::kNone;
    std::string fromDomain;                    // header.from
    std::string recordDomain;                  // where the record was found
    DmarcPolicy policy = DmarcPolicy::kNone;   // what the record asks for this message (p or sp)
    DmarcPolicy applied = DmarcPolicy::kNone;  // what to do: none on a pass, pct considered
    bool sampledOut = false;  // pct= left this failing message to the next milder policy
    bool spfAligned = false;
    bool dkimAligned = false;
    std::string reason;
};

class DmarcEvaluator {
  public:
    DmarcEvaluator(std::string fromDomain, std::shared_ptr<const PublicSuffixList> suffixes);

    std::vector<DnsQuestion> Questions() const { return needs_; }
    void Answer(const DnsQuestion& question, const DnsReply& reply);
    // The record has been found, or found missing.
    bool Done() const { return done_; }

    // The verdict once Done. draw is a random number from 0 to 99, for pct=.
    DmarcOutcome Evaluate(const DmarcAuthentication& auth, int draw) const;

    // Whether two domains are aligned: the same name (strict), or the same organizational
    // domain (relaxed).
    bool Aligned(std::string_view a, std::string_view b, bool strict) const;

  private:
    void Run();

    std::string from_;
    std::string organizational_;
    std::shared_ptr<const PublicSuffixList> suffixes_;
    DnsAnswers answers_;
    std::vector<DnsQuestion> needs_;
    bool done_ = false;
    // What discovery found.
    std::optional<DmarcRecord> record_;
    std::string recordDomain_;
    DmarcResult discovery_ = DmarcResult::kNone;
    std::string reason_;
};

}  // namespace korvane::mailauth
