/*
 * Reads one DKIM-Signature field and turns it into a checked DkimSignature. The tags are parsed
 * once and then checked in a fixed order: required tags, version, algorithm, canonicalization,
 * domain and selector, signed names, identity, l=, q=, timestamps, and the Base64 values. Each
 * check stops at its first failure with a message. The reader also keeps a copy of the field with
 * the b= value cut out. SignedHeaderText places that copy, without its line end, after the signed
 * fields to form the text the signature covers.
 */
#include "mailauth/DkimSignature.h"

#include <algorithm>
#include <map>

#include "base/Strings.h"
#include "base/TextFormat.h"
#include "mailauth/Crypto.h"
#include "mailauth/DnsExchange.h"
#include "mailauth/TagList.h"

namespace korvane::mailauth {

namespace {

// A decimal of at most 19 digits (l=, t= and x= allow 76 and 12; longer ones are no use here).
std::optional<std::uint64_t> Decimal(std::string_view text) {
    // With at most 19 digits the value stays below 10^19, so v * 10 + digit never overflows a
    // uint64_t.
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
}

std::optional<Canonicalization> CanonOf(std::string_view name) {
    if (name == "simple") return Canonicalization::kSimple;
    if (name == "relaxed") return Canonicalization::kRelaxed;
    return std::nullopt;
}

// A case-insensitive match either of the domain itself or of a name that ends in "." plus the
// domain. For example, "mail.example.org" is within "example.org", but "badexample.org" is not.
bool WithinDomain(std::string_view sub, std::string_view domain) {
    if (SameText(sub, domain)) return true;
    return sub.size() > domain.size() && sub[sub.size() - domain.size() - 1] == '.' &&
           SameText(sub.substr(sub.size() - domain.size()), domain);
}

}  // namespace

DkimSignatureRead ReadDkimSignature(const HeaderField& field, std::int64_t now) {
    DkimSignatureRead read;
    // Each failure returns read with its error set and no signature. Any d=, s=, i=, a= and b=
    // values already copied stay in read.tags.
    auto fail = [&](std::string why) {
        read.error = std::move(why);
        read.signature.reset();
        return read;
    };
    const std::size_t colon = field.raw.find(':');
    // A field without a colon leaves an empty value, which ParseTagList then judges.
    const std::size_t valueAt = colon == std::string::npos ? field.raw.size() : colon + 1;
    std::string why;
    auto tags = ParseTagList(std::string_view(field.raw).substr(valueAt), &why);
    if (!tags) return fail(text::Format(text::kDkimBadSignature, why));

    auto value = [&](std::string_view name) -> const std::string* {
        const Tag* t = tags->Find(name);
        return t ? &t->value : nullptr;
    };
    if (auto* d = value("d")) read.tags.domain = *d;
    if (auto* s = value("s")) read.tags.selector = *s;
    if (auto* i = value("i")) read.tags.identity = *i;
    if (auto* a = value("a")) read.tags.algorithm = *a;
    // Blanks are stripped from b= because a folded signature value carries them between its Base64
    // characters.
    if (auto* b = value("b")) read.tags.b = WithoutBlanks(*b);

    // Once these tags are known to be present, the *value calls below for them cannot dereference
    // null.
    for (std::string_view required : {"v", "a", "b", "bh", "d", "h", "s"}) {
        if (!tags->Find(required)) return fail(text::Format(text::kDkimMissingTag, required));
    }
    if (*value("v") != "1") return fail(text::Format(text::kDkimBadVersion, *value("v")));

    DkimSignature sig;
    const std::string& a = *value("a");
    if (a == "rsa-sha256") {
        sig.algorithm = DkimAlgorithm::kRsaSha256;
    } else if (a == "ed25519-sha256") {
        sig.algorithm = DkimAlgorithm::kEd25519Sha256;
    } else if (a == "rsa-sha1") {
        return fail(text::kDkimSha1);
    } else {
        return fail(text::Format(text::kDkimBadAlgorithm, a));
    }

    if (auto* c = value("c")) {
        std::vector<std::string> parts = SplitList(*c, '/');
        // One part sets only the header mode and leaves the body simple, so "relaxed" means
        // relaxed/simple. Three or more parts fail.
        auto header = parts.size() <= 2 ? CanonOf(parts[0]) : std::nullopt;
        auto body =
            parts.size() == 2 ? CanonOf(parts[1]) : std::optional(Canonicalization::kSimple);
        if (!header || !body) return fail(text::Format(text::kDkimBadCanonicalization, *c));
        sig.headerCanon = *header;
        sig.bodyCanon = *body;
    }

    sig.domain = Lower(*value("d"));
    sig.selector = Lower(*value("s"));
    // The key's DNS name, built from selector and domain, must also be a valid name, not just its
    // two parts.
    if (!IsDnsName(sig.domain) || !IsDnsName(sig.selector) || !IsDnsName(sig.KeyName())) {
        return fail(text::kDkimBadDomain);
    }

    // Empty names are skipped, so "from::to" signs two names. The list must still name From in
    // some case.
    for (const std::string& name : SplitList(*value("h"), ':')) {
        if (!name.empty()) sig.signedHeaders.push_back(name);
    }
    if (std::none_of(sig.signedHeaders.begin(), sig.signedHeaders.end(),
                     [](const std::string& n) { return SameText(n, "from"); })) {
        return fail(text::kDkimFromNotSigned);
    }

    // Without i=, the identity is "@" plus d=. rfind takes the last "@", so only the text after it
    // must lie within d=.
    sig.identity = value("i") ? *value("i") : "@" + sig.domain;
    const std::size_t at = sig.identity.rfind('@');
    if (at == std::string::npos || !WithinDomain(sig.identity.substr(at + 1), sig.domain)) {
        return fail(text::kDkimBadIdentity);
    }

    if (auto* l = value("l")) {
        // More digits than fit mean more bytes than any message has: the body is short.
        std::string digits = WithoutBlanks(*l);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
            return fail(text::kDkimBadLength);
        auto n = Decimal(digits);
        // More than 19 digits passes l= as a limit just under kNoLimit, which no body reaches.
        sig.length = n ? *n : BodyHasher::kNoLimit - 1;
    }
    if (auto* q = value("q")) {
        bool dns = false;
        for (const std::string& method : SplitList(*q, ':')) dns = dns || method == "dns/txt";
        if (!dns) return fail(text::Format(text::kDkimBadQuery, *q));
    }
    if (auto* t = value("t")) {
        // A t= that is not a usable number is ignored rather than failing the signature.
        if (auto n = Decimal(WithoutBlanks(*t))) sig.timestamp = static_cast<std::int64_t>(*n);
    }
    if (auto* x = value("x")) {
        if (auto n = Decimal(WithoutBlanks(*x))) {
            sig.expiry = static_cast<std::int64_t>(*n);
            // x= is checked against t= only when t= parsed, and against now in every case.
            if (sig.timestamp && *sig.expiry < *sig.timestamp)
                return fail(text::kDkimExpiresBeforeSigned);
            if (*sig.expiry < now) return fail(text::kDkimExpired);
        }
    }

    auto bh = Base64Decode(*value("bh"));
    if (!bh) return fail(text::Format(text::kDkimBadBase64, "bh"));
    sig.bodyHash = std::move(*bh);
    auto b = Base64Decode(*value("b"));
    // bh= may decode to nothing, but b= must hold at least one byte of signature.
    if (!b || b->empty()) return fail(text::Format(text::kDkimBadBase64, "b"));
    sig.signature = std::move(*b);

    const Tag* bTag = tags->Find("b");
    sig.withoutSignature.name = field.name;
    sig.withoutSignature.raw =
        field.raw.substr(0, valueAt + bTag->spanBegin) + field.raw.substr(valueAt + bTag->spanEnd);
    read.signature = std::move(sig);
    return read;
}

std::string SignedHeaderText(const std::vector<HeaderField>& fields,
                             const std::vector<std::string>& signedNames,
                             const HeaderField& signatureField, Canonicalization canon) {
    std::string text;
    // The fields of each name, bottom first, and how many of them are used.
    std::map<std::string, std::pair<std::vector<const HeaderField*>, std::size_t>> byName;
    for (auto it = fields.rbegin(); it != fields.rend(); ++it) {
        byName[Lower(it->name)].first.push_back(&*it);
    }
    for (const std::string& name : signedNames) {
        auto found = byName.find(Lower(name));
        if (found == byName.end()) continue;
        auto& [list, used] = found->second;
        if (used < list.size()) text += CanonicalHeader(*list[used++], canon);
    }
    // The signature field itself goes last, canonicalized the same way but without its trailing CR
    // LF.
    std::string own = CanonicalHeader(signatureField, canon);
    own.resize(own.size() - 2);  // without its CR LF
    return text + own;
}

}  // namespace korvane::mailauth
