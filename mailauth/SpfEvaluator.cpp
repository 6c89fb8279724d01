/*
 * Runs SPF's check_host() over the DNS answers received so far, never resolving anything itself.
 * Each Run builds a fresh Pass that walks the record from the start against the answer store.
 * Every question the Pass cannot answer goes into its DnsNeeds, and the Pass then returns nullopt
 * instead of a result. Lookup, void and depth limits live in the Pass, so they restart with each
 * run.
 */
#include "mailauth/SpfEvaluator.h"

#include <optional>

#include "base/Strings.h"
#include "base/TextFormat.h"
#include "mailauth/IpAddress.h"

namespace korvane::mailauth {

namespace {

// Each include, a, mx, ptr, exists and redirect spends one. The counter rises before the test, so
// the eleventh is a permerror.
constexpr int kMaxLookups = 10;
// No-domain, no-data or empty answers to a, mx, ptr and exists count here, and the third is a
// permerror.
constexpr int kMaxVoidLookups = 2;
// An MX answer with more hosts than this is a permerror. PTR names past this count are ignored.
constexpr int kMaxNames = 10;  // MX exchanges and PTR names looked at
// CheckHost at depth 13, reached through nested include or redirect, is a permerror.
constexpr int kMaxDepth = 12;

// A name a mechanism may ask about once its macros are expanded: labels of 1 to 63 bytes, 253
// in all. Macros can put any text into a label, and DNS carries it.
bool IsQueryName(std::string_view name) {
    // One final dot is dropped first. "a..b" fails at its empty label, "a." passes as "a", and a
    // name with no dot passes here.
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (name.empty() || name.size() > 253) return false;
    std::size_t label = 0;
    for (char c : name) {
        if (c == '.') {
            if (label == 0) return false;
            label = 0;
        } else if (static_cast<unsigned char>(c) < 0x20 || ++label > 63) {
            return false;
        }
    }
    return label > 0;
}

// One pass of the evaluation over the answers received so far.
class Pass {
  public:
    // A Pass holds references only, so it must not outlive the request, store, address and default
    // text it gets. Run keeps all four alive for its whole life.
    Pass(const SpfRequest& request, const DnsAnswers& answers, const IpAddress& ip,
         const std::string& defaultExplanation)
        : request_(request), answers_(answers), ip_(ip), defaultExplanation_(defaultExplanation) {}

    // check_host() for the request; nullopt when blocked.
    std::optional<SpfOutcome> Evaluate();
    const DnsNeeds& Needs() const { return needs_; }

  private:
    // The result of one check_host() and, for a fail, its explanation.
    struct Checked {
        SpfResult result = SpfResult::kNone;
        std::string explanation;
        std::string reason;
    };
    // How a mechanism came out.
    enum class Match { kYes, kNo, kBlocked, kTempError, kPermError };

    std::optional<Checked> CheckHost(const std::string& domain, int depth);
    Match Mechanism(const SpfMechanism& m, const std::string& domain, int depth,
                    std::string& reason);
    const DnsReply* Ask(DnsQuery type, const std::string& name);
    bool CountLookup(std::string& reason);
    bool CountVoid(const DnsReply& reply, std::string& reason);
    MacroStatus Expand(const std::string& text, const std::string& domain, bool explanation,
                       std::string& out);
    // The target of a mechanism: its target domain expanded, or the current domain.
    MacroStatus Target(const SpfMechanism& m, const std::string& domain, std::string& out);
    std::optional<std::string> Explain(const SpfRecord& record, const std::string& domain);
    std::optional<std::string> ValidatedName(const std::string& domain);
    // The addresses of a name, as the client's family asks; null while unanswered.
    const DnsReply* Addresses(const std::string& name);
    bool AnyInNetwork(const DnsReply& reply, const SpfMechanism& m) const;

    const SpfRequest& request_;
    const DnsAnswers& answers_;
    const IpAddress& ip_;
    const std::string& defaultExplanation_;
    DnsNeeds needs_;
    // Both counters are shared by nested include and redirect checks in this pass, so inner
    // records spend from the same allowance.
    int lookups_ = 0;
    int voids_ = 0;
    // Filled once by Evaluate. domain is rewritten before each expansion because include and
    // redirect change the current domain.
    SpfMacroContext context_;
};

// An unanswered question is recorded as a need before null is returned, so null from here always
// means the pass is blocked on a named question.
const DnsReply* Pass::Ask(DnsQuery type, const std::string& name) {
    DnsQuestion q = DnsAnswers::Normal(type, name);
    const DnsReply* reply = answers_.Find(q);
    if (!reply) needs_.Add(q);
    return reply;
}

bool Pass::CountLookup(std::string& reason) {
    if (++lookups_ > kMaxLookups) {
        reason = text::kSpfTooManyLookups;
        return false;
    }
    return true;
}

bool Pass::CountVoid(const DnsReply& reply, std::string& reason) {
    if (reply.outcome == DnsOutcome::kNoDomain || reply.outcome == DnsOutcome::kNoData ||
        (reply.outcome == DnsOutcome::kRecords && reply.records.empty())) {
        if (++voids_ > kMaxVoidLookups) {
            reason = text::kSpfTooManyVoid;
            return false;
        }
    }
    return true;
}

MacroStatus Pass::Expand(const std::string& text, const std::string& domain, bool explanation,
                         std::string& out) {
    context_.domain = domain;
    return ExpandMacros(text, context_, explanation, out);
}

MacroStatus Pass::Target(const SpfMechanism& m, const std::string& domain, std::string& out) {
    // With no target domain the current one is used as it stands. A given one is expanded, and
    // trimmed only when expansion succeeded.
    if (m.targetDomain.empty()) {
        out = domain;
        return MacroStatus::kOk;
    }
    MacroStatus s = Expand(m.targetDomain, domain, false, out);
    if (s == MacroStatus::kOk) out = TrimmedDomain(std::move(out));
    return s;
}

const DnsReply* Pass::Addresses(const std::string& name) {
    // AAAA for an IPv6 client, A for IPv4.
    return Ask(ip_.IsV6() ? DnsQuery::kAaaa : DnsQuery::kA, name);
}

bool Pass::AnyInNetwork(const DnsReply& reply, const SpfMechanism& m) const {
    // Record texts that do not parse are skipped. The prefix comes from cidr6 or cidr4 by the
    // client's family, so an address of the other family never matches.
    if (reply.outcome != DnsOutcome::kRecords) return false;
    for (const std::string& text : reply.records) {
        auto address = IpAddress::Parse(text);
        if (address && ip_.InNetwork(*address, ip_.IsV6() ? m.cidr6 : m.cidr4)) return true;
    }
    return false;
}

// The client's validated name (RFC 7208, 5.5): PTR names whose addresses include the client's.
// A name in the current domain is preferred. "unknown" when none validates.
std::optional<std::string> Pass::ValidatedName(const std::string& domain) {
    const DnsReply* ptr = Ask(DnsQuery::kPtr, ip_.Text());
    if (!ptr) return std::nullopt;
    // Any non-records answer, a temporary failure included, gives "unknown" rather than an error.
    if (ptr->outcome != DnsOutcome::kRecords) return std::string("unknown");
    std::vector<std::string> validated;
    bool blocked = false;
    int n = 0;
    for (const std::string& name : ptr->records) {
        if (++n > kMaxNames) break;
        const DnsReply* a = Addresses(name);
        // An unanswered name does not stop the loop, so one pass gathers every missing address
        // question before it reports blocked.
        if (!a) {
            blocked = true;
            continue;
        }
        SpfMechanism exact;
        // Prefixes of 32 and 128 demand the exact client address.
        exact.cidr4 = 32;
        exact.cidr6 = 128;
        if (AnyInNetwork(*a, exact)) validated.push_back(name);
    }
    if (blocked) return std::nullopt;
    for (const std::string& name : validated) {
        // A name is in the domain when it equals it or ends in a dot plus it. For "example.com",
        // "mx.example.com" qualifies and "badexample.com" does not.
        if (SameText(name, domain) ||
            (name.size() > domain.size() && name[name.size() - domain.size() - 1] == '.' &&
             SameText(name.substr(name.size() - domain.size()), domain))) {
            return name;
        }
    }
    return validated.empty() ? std::string("unknown") : validated.front();
}

Pass::Match Pass::Mechanism(const SpfMechanism& m, const std::string& domain, int depth,
                            std::string& reason) {
    using K = SpfMechanism::Kind;
    // Each querying term counts its lookup before expanding its target, so a term with a bad macro
    // or unusable target still spends one.
    auto lookup = [&]() { return CountLookup(reason); };
    std::string target;
    // Yields a Match to stop with, or nullopt once target holds the expanded name and the term
    // should go on.
    auto target_ = [&]() -> std::optional<Match> {
        MacroStatus s = Target(m, domain, target);
        if (s == MacroStatus::kBlocked) return Match::kBlocked;
        if (s == MacroStatus::kSyntax) {
            reason = text::Format(text::kSpfBadMacro, m.text);
            return Match::kPermError;
        }
        return std::nullopt;
    };
    auto tempFail = [&](const std::string& name) {
        reason = text::Format(text::kSpfDnsFailed, name);
        return Match::kTempError;
    };

    switch (m.kind) {
        case K::kAll:
            return Match::kYes;
        case K::kIp4:
            // ip4 and ip6 dereference m.network, so it must be set for these kinds. They never
            // query DNS.
            return !ip_.IsV6() && ip_.InNetwork(*m.network, m.cidr4) ? Match::kYes : Match::kNo;
        case K::kIp6:
            return ip_.IsV6() && ip_.InNetwork(*m.network, m.cidr6) ? Match::kYes : Match::kNo;
        case K::kInclude: {
            if (!lookup()) return Match::kPermError;
            if (auto r = target_()) return *r;
            // The included record is checked at depth + 1 with this pass's counters.
            auto inner = CheckHost(target, depth + 1);
            if (!inner) return Match::kBlocked;
            // Only an inner pass matches; other definite results let the next term run, and none
            // at the target is a permerror.
            switch (inner->result) {
                case SpfResult::kPass:
                    return Match::kYes;
                case SpfResult::kFail:
                case SpfResult::kSoftFail:
                case SpfResult::kNeutral:
                    return Match::kNo;
                case SpfResult::kTempError:
                    reason = inner->reason;
                    return Match::kTempError;
                case SpfResult::kPermError:
                    reason = inner->reason;
                    return Match::kPermError;
                case SpfResult::kNone:
                    reason = text::Format(text::kSpfNoRecordAt, target);
                    return Match::kPermError;
            }
            return Match::kPermError;
        }
        case K::kA: {
            if (!lookup()) return Match::kPermError;
            if (auto r = target_()) return *r;
            // A target that is not a usable query name makes the term miss instead of erroring.
            if (!IsQueryName(target)) return Match::kNo;
            const DnsReply* a = Addresses(target);
            if (!a) return Match::kBlocked;
            // A temporary failure is caught before void counting, so it spends no void allowance.
            if (a->outcome == DnsOutcome::kTempFail) return tempFail(target);
            if (!CountVoid(*a, reason)) return Match::kPermError;
            return AnyInNetwork(*a, m) ? Match::kYes : Match::kNo;
        }
        case K::kMx: {
            if (!lookup()) return Match::kPermError;
            if (auto r = target_()) return *r;
            if (!IsQueryName(target)) return Match::kNo;
            const DnsReply* mx = Ask(DnsQuery::kMx, target);
            if (!mx) return Match::kBlocked;
            if (mx->outcome == DnsOutcome::kTempFail) return tempFail(target);
            if (!CountVoid(*mx, reason)) return Match::kPermError;
            if (mx->outcome != DnsOutcome::kRecords) return Match::kNo;
            if (mx->records.size() > static_cast<std::size_t>(kMaxNames)) {
                reason = text::Format(text::kSpfTooManyMx, target);
                return Match::kPermError;
            }
            bool blocked = false, matched = false;
            for (const std::string& host : mx->records) {
                if (host.empty() || host == ".") continue;  // a null MX names no host
                // Host address lookups count toward neither limit. A temporary failure on an
                // answered host ends the term at once, while unanswered hosts mark it blocked only
                // after every host is tried.
                const DnsReply* a = Addresses(host);
                if (!a) {
                    blocked = true;
                    continue;
                }
                if (a->outcome == DnsOutcome::kTempFail) return tempFail(host);
                if (AnyInNetwork(*a, m)) matched = true;
            }
            if (blocked) return Match::kBlocked;
            return matched ? Match::kYes : Match::kNo;
        }
        case K::kPtr: {
            if (!lookup()) return Match::kPermError;
            if (auto r = target_()) return *r;
            // The question is the client's address; the target only bounds which PTR names count.
            const DnsReply* ptr = Ask(DnsQuery::kPtr, ip_.Text());
            if (!ptr) return Match::kBlocked;
            if (!CountVoid(*ptr, reason)) return Match::kPermError;
            if (ptr->outcome != DnsOutcome::kRecords) return Match::kNo;  // errors fail to match
            bool blocked = false, matched = false;
            int n = 0;
            for (const std::string& name : ptr->records) {
                if (++n > kMaxNames) break;
                const bool within =
                    SameText(name, target) ||
                    (name.size() > target.size() && name[name.size() - target.size() - 1] == '.' &&
                     SameText(name.substr(name.size() - target.size()), target));
                if (!within || !IsQueryName(name)) continue;
                const DnsReply* a = Addresses(name);
                if (!a) {
                    blocked = true;
                    continue;
                }
                SpfMechanism exact;
                // One match settles the term even while other names are unanswered, so the pass
                // does not wait for them.
                if (AnyInNetwork(*a, exact)) matched = true;
            }
            if (matched) return Match::kYes;
            return blocked ? Match::kBlocked : Match::kNo;
        }
        case K::kExists: {
            if (!lookup()) return Match::kPermError;
            if (auto r = target_()) return *r;
            if (!IsQueryName(target)) return Match::kNo;
            // exists always asks for A records, whatever the client's family, and matches on any
            // records.
            const DnsReply* a = Ask(DnsQuery::kA, target);
            if (!a) return Match::kBlocked;
            if (a->outcome == DnsOutcome::kTempFail) return tempFail(target);
            if (!CountVoid(*a, reason)) return Match::kPermError;
            return a->outcome == DnsOutcome::kRecords ? Match::kYes : Match::kNo;
        }
    }
    return Match::kNo;
}

// The explanation of a fail (RFC 7208, 6.2): the exp= text expanded, else the default. Any
// problem with exp= falls back to the default. nullopt while blocked.
std::optional<std::string> Pass::Explain(const SpfRecord& record, const std::string& domain) {
    // The default is expanded over a copy of context_ with domain set, leaving context_ unchanged.
    // Any status but kOk, blocked included, falls back to the raw text, so the default never
    // blocks.
    std::string fallback;
    if (ExpandMacros(
            defaultExplanation_,
            [&] {
                SpfMacroContext c = context_;
                c.domain = domain;
                return c;
            }(),
            true, fallback) != MacroStatus::kOk) {
        fallback = defaultExplanation_;
    }
    if (!record.exp) return fallback;
    std::string name;
    // Only a blocked expansion holds the pass. Any other problem, or an unusable name, falls back
    // to the default.
    MacroStatus s = Expand(*record.exp, domain, false, name);
    if (s == MacroStatus::kBlocked) return std::nullopt;
    name = TrimmedDomain(std::move(name));
    if (s != MacroStatus::kOk || !IsQueryName(name)) return fallback;
    // This TXT question counts toward neither kMaxLookups nor the void limit.
    const DnsReply* txt = Ask(DnsQuery::kTxt, name);
    if (!txt) return std::nullopt;
    // Anything but exactly one TXT record, a temporary failure included, falls back to the
    // default.
    if (txt->outcome != DnsOutcome::kRecords || txt->records.size() != 1) return fallback;
    const std::string& raw = txt->records.front();
    std::string text;
    s = Expand(raw, domain, true, text);
    if (s == MacroStatus::kBlocked) return std::nullopt;
    if (s != MacroStatus::kOk || !IsMacroString(raw, true)) return fallback;
    // Every byte must be printable ASCII, 0x20 to 0x7e, or the default is used.
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7e) return fallback;
    }
    return text;
}

std::optional<Pass::Checked> Pass::CheckHost(const std::string& domain, int depth) {
    Checked out;
    // Depth is tested first, so a too-deep include or redirect fails before any question is asked.
    if (depth > kMaxDepth) {
        out.result = SpfResult::kPermError;
        out.reason = text::kSpfTooDeep;
        return out;
    }
    // A domain that is not a DNS name or has no dot, such as "localhost", is none without a query.
    if (!IsDnsName(domain) || domain.find('.') == std::string::npos) {
        out.result = SpfResult::kNone;
        out.reason = text::Format(text::kSpfBadIdentity, domain);
        return out;
    }
    const DnsReply* txt = Ask(DnsQuery::kTxt, domain);
    if (!txt) return std::nullopt;
    if (txt->outcome == DnsOutcome::kTempFail) {
        out.result = SpfResult::kTempError;
        out.reason = text::Format(text::kSpfDnsFailed, domain);
        return out;
    }
    // No-domain and no-data answers have no records and end as none below. Non-SPF records are
    // ignored, and a second SPF record is a permerror before either is parsed.
    const std::string* found = nullptr;
    for (const std::string& record : txt->records) {
        if (!IsSpfRecord(record)) continue;
        if (found) {
            out.result = SpfResult::kPermError;
            out.reason = text::Format(text::kSpfMultipleRecords, domain);
            return out;
        }
        found = &record;
    }
    if (!found) {
        out.result = SpfResult::kNone;
        out.reason = text::kSpfNoRecord;
        return out;
    }
    std::string error;
    std::optional<SpfRecord> record = ParseSpfRecord(*found, &error);
    if (!record) {
        out.result = SpfResult::kPermError;
        out.reason = error;
        return out;
    }

    // Terms run in record order and the first match decides. A blocked term blocks the whole pass,
    // so later terms wait for its answer.
    for (const SpfMechanism& m : record->mechanisms) {
        std::string reason;
        switch (Mechanism(m, domain, depth, reason)) {
            case Match::kBlocked:
                return std::nullopt;
            case Match::kTempError:
                out.result = SpfResult::kTempError;
                out.reason = reason;
                return out;
            case Match::kPermError:
                out.result = SpfResult::kPermError;
                out.reason = reason;
                return out;
            case Match::kNo:
                continue;
            case Match::kYes:
                out.result = m.qualifier;
                out.reason = text::Format(text::kSpfMatched, m.text);
                // Only a fail gets an explanation, and one still waiting on DNS blocks the result
                // too.
                if (out.result == SpfResult::kFail) {
                    auto explanation = Explain(*record, domain);
                    if (!explanation) return std::nullopt;
                    out.explanation = *explanation;
                }
                return out;
        }
    }
    // redirect= applies only when no term matched. It spends a lookup, checks the target at depth
    // + 1, and turns none there into a permerror.
    if (record->redirect) {
        std::string reason;
        if (!CountLookup(reason)) {
            out.result = SpfResult::kPermError;
            out.reason = reason;
            return out;
        }
        std::string target;
        MacroStatus s = Expand(*record->redirect, domain, false, target);
        if (s == MacroStatus::kBlocked) return std::nullopt;
        target = TrimmedDomain(std::move(target));
        if (s != MacroStatus::kOk) {
            out.result = SpfResult::kPermError;
            out.reason = text::Format(text::kSpfBadMacro, *record->redirect);
            return out;
        }
        auto inner = CheckHost(target, depth + 1);
        if (!inner) return std::nullopt;
        if (inner->result == SpfResult::kNone) {
            inner->result = SpfResult::kPermError;
            inner->reason = text::Format(text::kSpfNoRecordAt, target);
        }
        return inner;
    }
    out.result = SpfResult::kNeutral;
    out.reason = text::kSpfNoMatch;
    return out;
}

std::optional<SpfOutcome> Pass::Evaluate() {
    SpfOutcome outcome;
    // The HELO name, as postmaster@helo, is checked when asked for or when the sender is empty. A
    // sender without an @ is all domain.
    std::string sender = request_.sender;
    const bool byHelo = request_.heloIdentity || sender.empty();
    if (byHelo) sender = "postmaster@" + request_.helo;
    std::size_t at = sender.rfind('@');
    std::string local = at == std::string::npos ? std::string() : sender.substr(0, at);
    std::string domain = at == std::string::npos ? sender : sender.substr(at + 1);
    if (local.empty()) {
        local = "postmaster";
        sender = local + "@" + domain;
    }
    outcome.domain = domain;
    outcome.identity = sender;

    context_.sender = sender;
    context_.localPart = local;
    context_.senderDomain = domain;
    context_.helo = request_.helo;
    context_.receiver = request_.receiver;
    context_.ip = ip_;
    context_.now = request_.now;
    // Reads context_.domain when a macro calls it, so %{p} validates against the domain then being
    // expanded. It captures this, so it is valid only while this Pass lives.
    context_.validatedName = [this] { return ValidatedName(context_.domain); };

    auto checked = CheckHost(domain, 0);
    if (!checked) return std::nullopt;
    outcome.result = checked->result;
    outcome.reason = checked->reason;
    outcome.explanation = checked->explanation;
    return outcome;
}

}  // namespace

SpfEvaluator::SpfEvaluator(SpfRequest request, std::string defaultExplanation)
    : request_(std::move(request)), defaultExplanation_(std::move(defaultExplanation)) {
    // The outcome reads as temperror until a pass completes. This first Run fills needs_, so
    // questions exist right after construction.
    outcome_.result = SpfResult::kTempError;
    Run();
}

void SpfEvaluator::Answer(const DnsQuestion& question, const DnsReply& reply) {
    // Answers after the result are dropped. Each new one is stored, and the whole evaluation
    // re-runs from the start.
    if (done_) return;
    answers_.Put(question, reply);
    Run();
}

void SpfEvaluator::Run() {
    auto ip = IpAddress::Parse(request_.ip);
    // An unparsable client address ends the check at once with none and no questions.
    if (!ip) {
        outcome_.result = SpfResult::kNone;
        outcome_.reason = text::Format(text::kSpfBadIdentity, request_.ip);
        done_ = true;
        needs_.clear();
        return;
    }
    Pass pass(request_, answers_, *ip, defaultExplanation_);
    std::optional<SpfOutcome> outcome = pass.Evaluate();
    needs_ = pass.Needs().List();
    if (outcome) {
        outcome_ = std::move(*outcome);
        done_ = true;
        needs_.clear();
    } else {
        // A blocked pass always names a question not yet answered, so every answer moves the
        // evaluation on.
        outcome_.reason = text::kAuthPending;
    }
}

}  // namespace korvane::mailauth
