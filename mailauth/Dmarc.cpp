/*
 * Finds the author domain in the From field, discovers that domain's DMARC record through DNS, and
 * judges a message's SPF and DKIM results against the record. DmarcEvaluator runs discovery from
 * its constructor: it asks for the TXT record at _dmarc of the From domain, then at _dmarc of its
 * organizational domain. Each Answer stores a reply and reruns discovery until it is done.
 * Evaluate is then called with the authentication results and a sampling draw, and returns
 * temperror while discovery is still pending.
 */
#include "mailauth/Dmarc.h"

#include "base/Strings.h"
#include "base/TextFormat.h"
#include "mailauth/DkimCanonical.h"
#include "mailauth/TagList.h"

namespace korvane::mailauth {

namespace {

std::optional<DmarcPolicy> PolicyOf(std::string_view text) {
    if (SameText(text, "none")) return DmarcPolicy::kNone;
    if (SameText(text, "quarantine")) return DmarcPolicy::kQuarantine;
    if (SameText(text, "reject")) return DmarcPolicy::kReject;
    return std::nullopt;
}

// One step milder: reject becomes quarantine, and quarantine or none becomes none.
DmarcPolicy Milder(DmarcPolicy p) {
    return p == DmarcPolicy::kReject ? DmarcPolicy::kQuarantine : DmarcPolicy::kNone;
}

// The addresses of an address list, split at commas outside quotes, comments and angle
// brackets; each the bare address (inside <> when there are any), comments and blanks removed.
std::vector<std::string> Addresses(std::string_view value) {
    std::vector<std::string> out;
    std::string bare, angled;
    // comment counts nesting depth, so a '(' inside a comment needs its own ')' before the comment
    // ends.
    bool quoted = false, inAngle = false, hadAngle = false;
    int comment = 0;
    // When the address had angle brackets, their content is used and the bare text (a display
    // name) is dropped. All whitespace is stripped, and an empty result is not added, so a
    // trailing comma or a group's closing ';' adds nothing.
    auto finish = [&]() {
        std::string a = hadAngle ? angled : bare;
        std::string trimmed;
        for (char c : a) {
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n') trimmed += c;
        }
        if (!trimmed.empty()) out.push_back(trimmed);
        bare.clear();
        angled.clear();
        hadAngle = false;
    };
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quoted) {
            if (c == '\\') {
                // A backslash skips the next character, so an escaped quote or parenthesis does
                // not end the quoted string or comment; quoted text never reaches the address.
                ++i;
            } else if (c == '"') {
                quoted = false;
            }
            continue;
        }
        if (comment > 0) {
            if (c == '\\') {
                ++i;
            } else if (c == '(') {
                ++comment;
            } else if (c == ')') {
                --comment;
            }
            continue;
        }
        if (c == '"') {
            quoted = true;
        } else if (c == '(') {
            comment = 1;
        } else if (c == '<' && !inAngle) {
            inAngle = true;
            hadAngle = true;
            angled.clear();
        } else if (c == '>' && inAngle) {
            inAngle = false;
        } else if (c == ',' && !inAngle) {
            finish();
        } else if (c == ':' && !inAngle) {
            // For "Team: a@x, b@y;", the name Team is dropped, and the comma and ';' give a@x and
            // b@y.
            bare.clear();  // a group's display name
        } else if (c == ';' && !inAngle) {
            finish();
        } else if (inAngle) {
            angled += c;
        } else {
            bare += c;
        }
    }
    finish();
    return out;
}

}  // namespace

std::string_view DmarcPolicyName(DmarcPolicy p) {
    switch (p) {
        case DmarcPolicy::kNone:
            return "none";
        case DmarcPolicy::kQuarantine:
            return "quarantine";
        case DmarcPolicy::kReject:
            return "reject";
    }
    return "none";
}

std::string_view DmarcResultName(DmarcResult r) {
    switch (r) {
        case DmarcResult::kNone:
            return "none";
        case DmarcResult::kPass:
            return "pass";
        case DmarcResult::kFail:
            return "fail";
        case DmarcResult::kTempError:
            return "temperror";
        case DmarcResult::kPermError:
            return "permerror";
    }
    return "none";
}

// Accepts a lowercase v, then '=', then DMARC1 in any case, with blanks allowed around each. The
// tag must be followed by the end of the text or ';', so "v = dmarc1 ; p=none" is accepted and
// "v=DMARC10" is not.
bool IsDmarcRecord(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    text.remove_prefix(i);
    if (text.size() < 2 || text[0] != 'v') return false;
    text.remove_prefix(1);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    if (text.empty() || text.front() != '=') return false;
    text.remove_prefix(1);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    if (text.size() < 6 || !SameText(text.substr(0, 6), "DMARC1")) return false;
    text.remove_prefix(6);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    return text.empty() || text.front() == ';';
}

std::optional<DmarcRecord> ParseDmarcRecord(std::string_view text, std::string* error) {
    auto fail = [&](std::string why) -> std::optional<DmarcRecord> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    std::string why;
    auto tags = ParseTagList(text, &why);
    if (!tags) return fail(why);
    DmarcRecord record;
    const Tag* p = tags->Find("p");
    std::optional<DmarcPolicy> policy = p ? PolicyOf(p->value) : std::nullopt;
    if (!policy) {
        // Without a valid p= the record counts only for its reports, as p=none (RFC 7489, 6.6.3).
        if (!tags->Find("rua")) return fail(text::kDmarcNoPolicy);
        policy = DmarcPolicy::kNone;
    }
    record.policy = *policy;
    // An sp= value that is not a known policy leaves subdomainPolicy empty, so p= applies to
    // subdomains.
    if (const Tag* sp = tags->Find("sp")) record.subdomainPolicy = PolicyOf(sp->value);
    if (const Tag* pct = tags->Find("pct")) {
        const std::string& v = pct->value;
        // Only one to three digits are read, which keeps stoi from throwing, and values above 100
        // are dropped; "1000" and "150" both leave the percent as DmarcRecord sets it.
        if (!v.empty() && v.size() <= 3 && v.find_first_not_of("0123456789") == std::string::npos) {
            int n = std::stoi(v);
            if (n <= 100) record.percent = n;
        }
    }
    // Only "s", in any case, makes alignment strict; any other value is relaxed.
    if (const Tag* a = tags->Find("adkim")) record.strictDkim = SameText(a->value, "s");
    if (const Tag* a = tags->Find("aspf")) record.strictSpf = SameText(a->value, "s");
    return record;
}

std::optional<std::string> FromDomain(std::string_view headerBlock, std::string* error) {
    auto fail = [&](std::string why) -> std::optional<std::string> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    const std::vector<HeaderField> fields = SplitHeaderFields(headerBlock);
    const HeaderField* from = nullptr;
    for (const HeaderField& f : fields) {
        if (!SameText(f.name, "From")) continue;
        if (from) return fail(text::kDmarcManyFrom);
        from = &f;
    }
    if (!from) return fail(text::kDmarcNoFrom);
    // raw holds the field name too, so the addresses are read after its first colon.
    const std::size_t colon = from->raw.find(':');
    std::vector<std::string> addresses = Addresses(std::string_view(from->raw).substr(colon + 1));
    if (addresses.size() > 1) return fail(text::kDmarcManyAddresses);
    if (addresses.empty()) return fail(text::kDmarcBadFrom);
    const std::string& address = addresses.front();
    const std::size_t at = address.rfind('@');
    // An address without '@' gives an empty domain. A trailing root dot is dropped so the domain
    // matches the form used in DNS names.
    std::string domain = at == std::string::npos ? std::string() : Lower(address.substr(at + 1));
    if (!domain.empty() && domain.back() == '.') domain.pop_back();
    if (!IsDnsName(domain)) return fail(text::kDmarcBadFrom);
    return domain;
}

DmarcEvaluator::DmarcEvaluator(std::string fromDomain,
                               std::shared_ptr<const PublicSuffixList> suffixes)
    : from_(Lower(fromDomain)), suffixes_(std::move(suffixes)) {
    // Without a suffix list the organizational domain is the From domain itself, so only one name
    // is queried.
    if (!from_.empty() && from_.back() == '.') from_.pop_back();
    organizational_ = suffixes_ ? suffixes_->OrganizationalDomain(from_) : from_;
    Run();
}

void DmarcEvaluator::Answer(const DnsQuestion& question, const DnsReply& reply) {
    if (done_) return;
    answers_.Put(question, reply);
    Run();
}

void DmarcEvaluator::Run() {
    // needs_ is rebuilt on each run and holds at most one question: the first place whose reply is
    // missing.
    needs_.clear();
    auto finish = [&](DmarcResult result, std::string reason) {
        discovery_ = result;
        reason_ = std::move(reason);
        done_ = true;
    };
    if (!IsDnsName(from_)) return finish(DmarcResult::kNone, text::kDmarcBadFrom);
    std::vector<std::string> places = {from_};
    if (organizational_ != from_) places.push_back(organizational_);
    // Places are tried in order, so the organizational domain is asked for only after the From
    // domain's reply held no DMARC record. For mail.example.co.uk the order is
    // _dmarc.mail.example.co.uk, then _dmarc.example.co.uk, if the list gives example.co.uk.
    for (const std::string& domain : places) {
        const std::string name = "_dmarc." + domain;
        if (!IsDnsName(name)) continue;
        DnsQuestion q = DnsAnswers::Normal(DnsQuery::kTxt, name);
        const DnsReply* reply = answers_.Find(q);
        if (!reply) {
            needs_.push_back(q);
            return;
        }
        if (reply->outcome == DnsOutcome::kTempFail)
            return finish(DmarcResult::kTempError, text::Format(text::kDmarcDnsFailed, name));
        const std::string* found = nullptr;
        for (const std::string& text : reply->records) {
            if (!IsDmarcRecord(text)) continue;
            if (found) {
                // Two DMARC records at one name make the record unusable, and the search does not
                // go on to the organizational domain.
                return finish(DmarcResult::kNone, text::Format(text::kDmarcManyRecords, domain));
            }
            found = &text;
        }
        if (!found) continue;
        std::string why;
        record_ = ParseDmarcRecord(*found, &why);
        if (!record_) {
            return finish(DmarcResult::kNone, text::Format(text::kDmarcBadRecord, domain, why));
        }
        recordDomain_ = domain;
        // discovery_ is reported only when no record was found, so this kFail only closes
        // discovery.
        return finish(DmarcResult::kFail, {});
    }
    finish(DmarcResult::kNone, text::kDmarcNoRecord);
}

// Empty domains never align. Strict mode, or having no suffix list, needs equal names in any case;
// relaxed mode compares organizational domains, so mail.example.com aligns with example.com only
// when relaxed.
bool DmarcEvaluator::Aligned(std::string_view a, std::string_view b, bool strict) const {
    if (a.empty() || b.empty()) return false;
    if (strict || !suffixes_) return SameText(a, b);
    return suffixes_->OrganizationalDomain(a) == suffixes_->OrganizationalDomain(b);
}

DmarcOutcome DmarcEvaluator::Evaluate(const DmarcAuthentication& auth, int draw) const {
    DmarcOutcome out;
    out.fromDomain = from_;
    out.recordDomain = recordDomain_;
    if (!done_) {
        out.result = DmarcResult::kTempError;
        out.reason = text::kAuthPending;
        return out;
    }
    if (!record_) {
        out.result = discovery_;
        out.reason = reason_;
        return out;
    }
    const DmarcRecord& r = *record_;
    // p= for the domain itself; sp= (else p=) for a subdomain whose record is the
    // organizational domain's.
    out.policy = recordDomain_ != from_ && r.subdomainPolicy ? *r.subdomainPolicy : r.policy;
    // SPF counts only on pass with an aligned domain; any one passing DKIM signature with an
    // aligned d= is enough.
    out.spfAligned = auth.spf == SpfResult::kPass && Aligned(auth.spfDomain, from_, r.strictSpf);
    for (const DkimResult& d : auth.dkim) {
        if (d.status == DkimStatus::kPass && Aligned(d.domain, from_, r.strictDkim))
            out.dkimAligned = true;
    }
    if (out.spfAligned || out.dkimAligned) {
        out.result = DmarcResult::kPass;
        // When both align, DKIM is named as the reason.
        out.reason = out.dkimAligned ? text::kDmarcAlignedDkim : text::kDmarcAlignedSpf;
        return out;
    }
    out.result = DmarcResult::kFail;
    out.reason = text::kDmarcNotAligned;
    out.applied = out.policy;
    // Only draws below percent get the full policy. With pct=20, a draw of 20 or more is sampled
    // out, and reject is applied as quarantine.
    if (draw >= r.percent) {
        out.sampledOut = true;
        out.applied = Milder(out.policy);
        out.reason = text::Format(text::kDmarcSampledOut, r.percent);
    }
    return out;
}

}  // namespace korvane::mailauth
