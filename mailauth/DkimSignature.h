#pragma once

// A DKIM-Signature header field read (RFC 6376, 3.5, with RFC 8301 and RFC 8463 on the
// algorithms), and the header text a signature covers (RFC 6376, 3.7).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mailauth/DkimCanonical.h"
#include "mailauth/DkimKey.h"

namespace korvane::mailauth {

struct DkimSignature {
    DkimAlgorithm algorithm = DkimAlgorithm::kRsaSha256;
    Canonicalization headerCanon = Canonicalization::kSimple;
    Canonicalization bodyCanon = Canonicalization::kSimple;
    std::string domain;                             // d=
    std::string selector;                           // s=
    std::string identity;                           // i= (default "@" d=)
    std::vector<std::string> signedHeaders;         // h=, in order
    std::string bodyHash;                           // bh= decoded
    std::string signature;                          // b= decoded
    std::optional<std::uint64_t> length;            // l=
    std::optional<std::int64_t> timestamp, expiry;  // t=, x=
    // The field with its b= value taken out (what the signature itself covers).
    HeaderField withoutSignature;

    // The name of its key record: selector._domainkey.domain
    std::string KeyName() const { return selector + "._domainkey." + domain; }
};

// What a result reports about a signature, read as far as it could be.
struct DkimSignatureTags {
    std::string domain, selector, identity, algorithm;
    std::string b;  // the b= value without blanks
};

struct DkimSignatureRead {
    std::optional<DkimSignature> signature;  // nullopt: unusable (a permanent error)
    std::string error;
    DkimSignatureTags tags;
};

// Reads one DKIM-Signature field. now (seconds since 1970) decides whether x= has passed.
DkimSignatureRead ReadDkimSignature(const HeaderField& field, std::int64_t now);

// The text the header signature covers: each field named in signedNames canonicalized, taken from
// the bottom of the header up for repeated names (a name with no field left adds nothing), then
// the signature field itself with its b= value empty and without its final CR LF.
std::string SignedHeaderText(const std::vector<HeaderField>& fields,
                             const std::vector<std::string>& signedNames,
                             const HeaderField& signatureField, Canonicalization canon);

inline bool IsDkimSignatureField(std::string_view name) {
    if (name.size() != 14) return false;
    static constexpr std::string_view kName = "dkim-signature";
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kName[i]) return false;
    }
    return true;
}

}  // namespace korvane::mailauth
