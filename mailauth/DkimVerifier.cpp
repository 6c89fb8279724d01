/*
 * The constructor reads every DKIM-Signature field into a Check. A check is settled at once when
 * it is over the signature limit or its field is unusable; otherwise it holds the covered header
 * text and a body hasher. Body feeds each chunk to every hasher until EndOfBody finishes the
 * digests. Questions lists the TXT key look-ups still unanswered, and Answer stores a reply.
 * Settle is retried after EndOfBody and after each Answer, and decides a check only once the body
 * has ended and its key reply is stored, so replies and body may come in either order.
 */
#include "mailauth/DkimVerifier.h"

#include <optional>

#include "base/Strings.h"
#include "base/TextFormat.h"

namespace korvane::mailauth {

std::string_view DkimStatusName(DkimStatus s) {
    switch (s) {
        case DkimStatus::kNone:
            return "none";
        case DkimStatus::kPass:
            return "pass";
        case DkimStatus::kFail:
            return "fail";
        case DkimStatus::kNeutral:
            return "neutral";
        case DkimStatus::kPolicy:
            return "policy";
        case DkimStatus::kTempError:
            return "temperror";
        case DkimStatus::kPermError:
            return "permerror";
    }
    // Reached only for a value outside the enumerators; it is reported as none.
    return "none";
}

// Per-signature state: body and bodyDigest exist only while signature holds a usable signature,
// and settled marks result as final.
struct DkimVerifier::Check {
    DkimResult result;
    std::optional<DkimSignature> signature;  // nullopt: settled as a permanent error already
    std::string headerText;                  // what the header signature covers
    std::unique_ptr<BodyHasher> body;
    std::string bodyDigest;
    bool settled = false;
};

DkimVerifier::DkimVerifier(std::string_view headerBlock, Options options)
    : options_(options), fields_(SplitHeaderFields(headerBlock)) {
    std::size_t seen = 0;
    for (const HeaderField& field : fields_) {
        if (!IsDkimSignatureField(field.name)) continue;
        auto check = std::make_unique<Check>();
        // Fields past maxSignatures are still read so the result can name them, but they are never
        // hashed or looked up; with the default of 5, the sixth field and later get kPolicy.
        if (++seen > options_.maxSignatures) {
            DkimSignatureRead read = ReadDkimSignature(field, options_.now);
            check->result.domain = read.tags.domain;
            check->result.selector = read.tags.selector;
            check->result.identity = read.tags.identity;
            check->result.algorithm = read.tags.algorithm;
            // substr clamps, so a b= shorter than 8 characters is kept whole.
            check->result.bPrefix = read.tags.b.substr(0, 8);
            check->result.status = DkimStatus::kPolicy;
            check->result.reason =
                text::Format(text::kDkimTooMany, static_cast<int>(options_.maxSignatures));
            check->settled = true;
            checks_.push_back(std::move(check));
            continue;
        }
        DkimSignatureRead read = ReadDkimSignature(field, options_.now);
        DkimResult& r = check->result;
        r.domain = read.tags.domain;
        r.selector = read.tags.selector;
        r.identity = read.tags.identity;
        r.algorithm = read.tags.algorithm;
        r.bPrefix = read.tags.b.substr(0, 8);
        if (!read.signature) {
            r.status = DkimStatus::kPermError;
            r.reason = read.error;
            check->settled = true;
        } else {
            const DkimSignature& sig = *read.signature;
            // The covered header text depends only on the header, so it is built now from all
            // fields rather than at settling time.
            check->headerText =
                SignedHeaderText(fields_, sig.signedHeaders, sig.withoutSignature, sig.headerCanon);
            // With l= the hasher stops at that many canonical bytes; without it the whole body is
            // hashed.
            check->body = std::make_unique<BodyHasher>(
                sig.bodyCanon, sig.length ? *sig.length : BodyHasher::kNoLimit);
            check->signature = std::move(read.signature);
        }
        checks_.push_back(std::move(check));
    }
}

DkimVerifier::~DkimVerifier() = default;

void DkimVerifier::Body(std::string_view chunk) {
    // Chunks after EndOfBody are ignored, so the digests finished there stay final.
    if (bodyEnded_) return;
    for (auto& check : checks_) {
        if (check->body) check->body->Feed(chunk);
    }
}

void DkimVerifier::EndOfBody() {
    if (bodyEnded_) return;
    bodyEnded_ = true;
    for (auto& check : checks_) {
        if (check->body) check->bodyDigest = check->body->Finish();
    }
    // Settling waits until every digest is finished, because key replies may already be stored.
    for (auto& check : checks_) Settle(*check);
}

std::vector<DnsQuestion> DkimVerifier::Questions() const {
    DnsNeeds needs;
    for (const auto& check : checks_) {
        if (check->settled || !check->signature) continue;
        DnsQuestion q = DnsAnswers::Normal(DnsQuery::kTxt, check->signature->KeyName());
        if (!answers_.Find(q)) needs.Add(q);
    }
    return needs.List();
}

void DkimVerifier::Answer(const DnsQuestion& question, const DnsReply& reply) {
    answers_.Put(question, reply);
    // Every check is retried, since one reply can serve several signatures that share a key name.
    for (auto& check : checks_) Settle(*check);
}

bool DkimVerifier::Done() const {
    for (const auto& check : checks_) {
        if (!check->settled) return false;
    }
    return true;
}

void DkimVerifier::Settle(Check& check) {
    // Until the body has ended and the key reply is stored, nothing changes. After that, settled
    // is set before any test, so every path below gives a final result.
    if (check.settled || !check.signature || !bodyEnded_) return;
    const DkimSignature& sig = *check.signature;
    const DnsReply* reply = answers_.Find(DnsAnswers::Normal(DnsQuery::kTxt, sig.KeyName()));
    if (!reply) return;
    check.settled = true;
    DkimResult& r = check.result;
    auto done = [&](DkimStatus status, std::string reason) {
        r.status = status;
        r.reason = std::move(reason);
    };

    if (reply->outcome == DnsOutcome::kTempFail)
        return done(DkimStatus::kTempError, text::kDkimKeyTempFail);
    if (reply->outcome != DnsOutcome::kRecords || reply->records.empty())
        return done(DkimStatus::kPermError, text::kDkimNoKey);
    // Several records at one name: the first one that reads as a key record counts.
    std::optional<DkimKeyRecord> record;
    std::string why;
    // The first record that parses wins; why keeps the first parse error and is reported only when
    // none parses.
    for (const std::string& text : reply->records) {
        std::string error;
        record = ParseDkimKeyRecord(text, &error);
        if (record) break;
        if (why.empty()) why = error;
    }
    if (!record) return done(DkimStatus::kPermError, text::Format(text::kDkimBadKey, why));
    // testing is kept even when a later test fails.
    r.testing = record->testing;
    if (record->revoked) return done(DkimStatus::kPermError, text::kDkimKeyRevoked);
    // The match is checked both ways: an ed25519 signature needs an ed25519 key, and an RSA
    // signature needs a key of another type.
    const bool wantEd = sig.algorithm == DkimAlgorithm::kEd25519Sha256;
    if (wantEd != (record->type == DkimKeyRecord::Type::kEd25519))
        return done(DkimStatus::kPermError, text::kDkimKeyWrongType);
    if (!record->sha256Allowed) return done(DkimStatus::kPermError, text::kDkimKeyNoSha256);
    if (!record->forEmail) return done(DkimStatus::kPermError, text::kDkimKeyNotForMail);
    if (record->strict) {
        const std::string identityDomain = sig.identity.substr(sig.identity.rfind('@') + 1);
        if (!SameText(identityDomain, sig.domain))
            return done(DkimStatus::kPermError, text::kDkimKeyStrict);
    }
    auto key = DkimPublicKey::FromRecord(*record);
    if (!key) return done(DkimStatus::kPermError, text::kDkimKeyUnusable);
    // Only RSA keys are held to 1024 bits; ed25519 key size is not checked.
    if (!wantEd && key->Bits() < 1024)
        return done(DkimStatus::kPermError, text::Format(text::kDkimKeyTooShort, key->Bits()));

    // A failure in testing mode is reported as neutral: it must not count against the mail.
    const DkimStatus failed = record->testing ? DkimStatus::kNeutral : DkimStatus::kFail;
    const BodyHasher& body = *check.body;
    // An l= beyond the body, such as l=500 over a 400-byte canonical body, fails before any hash
    // is compared.
    if (sig.length && *sig.length > body.CanonicalLength())
        return done(failed, text::kDkimBodyShort);
    if (check.bodyDigest != sig.bodyHash) return done(failed, text::kDkimBodyHash);
    if (!key->Verify(check.headerText, sig.signature))
        return done(failed, text::kDkimHeaderSignature);
    // With l=300 over a 400-byte canonical body, 100 bytes are left unsigned and the status is
    // policy, not pass.
    r.unsignedBodyBytes = body.CanonicalLength() - body.HashedLength();
    if (r.unsignedBodyBytes > 0) {
        // What lies beyond l= could be anything: the signature vouches for part of the body only.
        return done(DkimStatus::kPolicy,
                    text::Format(text::kDkimPartialBody, std::to_string(r.unsignedBodyBytes)));
    }
    done(DkimStatus::kPass, record->testing ? text::kDkimTesting : "");
}

std::vector<DkimResult> DkimVerifier::Results() const {
    std::vector<DkimResult> out;
    for (const auto& check : checks_) {
        DkimResult r = check->result;
        // A check still waiting for its key or the body reads as temperror, so Results can be
        // taken before Done.
        if (!check->settled) {
            r.status = DkimStatus::kTempError;
            r.reason = text::kDkimKeyTempFail;
        }
        out.push_back(std::move(r));
    }
    // A header with no signature fields yields one default result with status kNone.
    if (out.empty()) out.push_back(DkimResult{});
    return out;
}

}  // namespace korvane::mailauth
