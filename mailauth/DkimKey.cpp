/*
 * Loads, generates, uses and publishes DKIM keys through OpenSSL 3 EVP calls. A PEM private key
 * becomes a DkimPrivateKey that signs and can print its own TXT record. A TXT key record is parsed
 * into DkimKeyRecord flags and decoded p= bytes, which DkimPublicKey::FromRecord turns into a
 * verifying key. Both key classes hold their EVP_PKEY in a shared KeyHandle that frees it. For
 * Ed25519, Sign and Verify both first reduce the data to its SHA-256 digest, so the two must stay
 * in step.
 */
#include "mailauth/DkimKey.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "base/Strings.h"
#include "base/TextFormat.h"
#include "mailauth/Crypto.h"
#include "mailauth/DnsExchange.h"
#include "mailauth/TagList.h"

namespace korvane::mailauth {

namespace detail {
// The sole owner of the EVP_PKEY; every exit of Load, FromRecord and GenerateDkimKey that has a
// key relies on this destructor to free it.
struct KeyHandle {
    EVP_PKEY* pkey = nullptr;
    ~KeyHandle() { EVP_PKEY_free(pkey); }
};
}  // namespace detail

namespace {

// The floor for RSA, enforced both when loading a PEM key and before generating one.
constexpr int kMinRsaBits = 1024;

struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};

// Never asks for a pass phrase: an encrypted key is refused, not prompted for.
int NoPassphrase(char*, int, int, void*) {
    return -1;
}

// i2d_PUBKEY allocates the DER buffer itself, so it is copied out and released with OPENSSL_free;
// an empty string means encoding failed.
std::string SubjectPublicKeyInfo(EVP_PKEY* pkey) {
    unsigned char* der = nullptr;
    int n = i2d_PUBKEY(pkey, &der);
    if (n <= 0) return {};
    std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(n));
    OPENSSL_free(der);
    return out;
}

// Two calls: the first asks only for the length, the second fills the buffer. For Ed25519 this is
// the bare 32-byte key that k=ed25519 records carry.
std::string RawPublicKey(EVP_PKEY* pkey) {
    std::size_t n = 0;
    if (EVP_PKEY_get_raw_public_key(pkey, nullptr, &n) != 1) return {};
    std::string out(n, '\0');
    if (EVP_PKEY_get_raw_public_key(pkey, reinterpret_cast<unsigned char*>(out.data()), &n) != 1)
        return {};
    out.resize(n);
    return out;
}

// Ed25519 publishes the raw key bytes; any other key type is written as an RSA record with its
// SubjectPublicKeyInfo.
std::string RecordOf(EVP_PKEY* pkey) {
    if (EVP_PKEY_get_base_id(pkey) == EVP_PKEY_ED25519) {
        return "v=DKIM1; k=ed25519; p=" + Base64Encode(RawPublicKey(pkey));
    }
    return "v=DKIM1; k=rsa; p=" + Base64Encode(SubjectPublicKeyInfo(pkey));
}

}  // namespace

std::string_view AlgorithmName(DkimAlgorithm a) {
    return a == DkimAlgorithm::kEd25519Sha256 ? "ed25519-sha256" : "rsa-sha256";
}

DkimPrivateKey::~DkimPrivateKey() = default;

// The key object is built before the RSA size check, so a key that is too short is freed by
// KeyHandle when fail drops the only pointer to it.
std::shared_ptr<const DkimPrivateKey> DkimPrivateKey::Load(std::string_view pem,
                                                           std::string* error) {
    auto fail = [&](std::string why) -> std::shared_ptr<const DkimPrivateKey> {
        if (error) *error = std::move(why);
        return nullptr;
    };
    // The memory BIO reads pem's bytes in place, and it is freed before Load returns.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return fail(text::kDkimNoPrivateKey);
    // PEM_read_bio_PrivateKey accepts both PKCS#8 and the traditional RSA PEM. With NoPassphrase,
    // an encrypted key fails here and gives the same message as text holding no key.
    EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio.get(), nullptr, &NoPassphrase, nullptr);
    if (!pkey) return fail(text::kDkimNoPrivateKey);
    // Plain new, because the constructor is private and std::make_shared cannot reach it.
    std::shared_ptr<DkimPrivateKey> key(new DkimPrivateKey());
    key->key_ = std::make_unique<detail::KeyHandle>();
    key->key_->pkey = pkey;
    key->bits_ = EVP_PKEY_get_bits(pkey);
    switch (EVP_PKEY_get_base_id(pkey)) {
        case EVP_PKEY_RSA:
            key->algorithm_ = DkimAlgorithm::kRsaSha256;
            if (key->bits_ < kMinRsaBits)
                return fail(text::Format(text::kDkimKeyTooShort, key->bits_));
            break;
        case EVP_PKEY_ED25519:
            key->algorithm_ = DkimAlgorithm::kEd25519Sha256;
            break;
        default:
            return fail(text::kDkimKeyNotRsaOrEd25519);
    }
    return key;
}

// Builds the text to be signed, tbs. RSA passes the data as is and lets EVP_DigestSign hash it
// with SHA-256. Ed25519 is a one-shot scheme with no digest argument, so tbs becomes the 32-byte
// SHA-256 of the data and md is null.
std::string DkimPrivateKey::Sign(std::string_view data) const {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx) return {};
    std::string tbs(data);
    const EVP_MD* md = EVP_sha256();
    if (algorithm_ == DkimAlgorithm::kEd25519Sha256) {
        tbs = Sha256::Of(data);
        md = nullptr;  // Ed25519 hashes internally; it signs the SHA-256 digest as its message
    }
    if (EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, key_->pkey) != 1) return {};
    std::size_t n = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(tbs.data());
    // The first call with a null buffer only reports the maximum signature size. The second writes
    // the signature and may lower n, hence the resize.
    if (EVP_DigestSign(ctx.get(), nullptr, &n, in, tbs.size()) != 1) return {};
    std::string sig(n, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &n, in,
                       tbs.size()) != 1) {
        return {};
    }
    sig.resize(n);
    return sig;
}

std::string DkimPrivateKey::PublicRecord() const {
    return RecordOf(key_->pkey);
}

// Missing optional tags keep the defaults of DkimKeyRecord: k= absent means RSA, and h=, s= and t=
// absent leave sha256Allowed and forEmail true and both flags false.
std::optional<DkimKeyRecord> ParseDkimKeyRecord(std::string_view text, std::string* error) {
    auto fail = [&](std::string why) -> std::optional<DkimKeyRecord> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    std::string why;
    auto tags = ParseTagList(text, &why);
    if (!tags) return fail(why);
    DkimKeyRecord record;
    if (const Tag* v = tags->Find("v")) {
        // v= is optional, but when present it must be exactly "DKIM1" and the first tag of the
        // list.
        if (v->value != "DKIM1" || &tags->tags.front() != v)
            return fail(text::Format(text::kDkimKeyBadVersion, v->value));
    }
    if (const Tag* k = tags->Find("k")) {
        if (k->value == "rsa") {
            record.type = DkimKeyRecord::Type::kRsa;
        } else if (k->value == "ed25519") {
            record.type = DkimKeyRecord::Type::kEd25519;
        } else {
            return fail(text::Format(text::kDkimKeyBadType, k->value));
        }
    }
    const Tag* p = tags->Find("p");
    if (!p) return fail(text::Format(text::kDkimMissingTag, "p"));
    auto key = Base64Decode(p->value);
    if (!key) return fail(text::Format(text::kDkimBadBase64, "p"));
    record.publicKey = std::move(*key);
    // An empty p= decodes to no bytes, which marks the key revoked rather than failing the parse.
    record.revoked = record.publicKey.empty();
    if (const Tag* h = tags->Find("h")) {
        // Once h= is given, SHA-256 counts as allowed only if one of its colon-separated names is
        // exactly "sha256".
        record.sha256Allowed = false;
        for (const std::string& name : SplitList(h->value, ':')) {
            if (name == "sha256") record.sha256Allowed = true;
        }
    }
    if (const Tag* s = tags->Find("s")) {
        record.forEmail = false;
        // The same rule for s=: the key serves email only if the list holds "*" or "email".
        for (const std::string& name : SplitList(s->value, ':')) {
            if (name == "*" || name == "email") record.forEmail = true;
        }
    }
    if (const Tag* t = tags->Find("t")) {
        for (const std::string& flag : SplitList(t->value, ':')) {
            if (flag == "y") record.testing = true;
            if (flag == "s") record.strict = true;
        }
    }
    return record;
}

DkimPublicKey::~DkimPublicKey() = default;

// An empty or damaged p= yields null here, because no key can be built from it.
std::unique_ptr<DkimPublicKey> DkimPublicKey::FromRecord(const DkimKeyRecord& record) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(record.publicKey.data());
    EVP_PKEY* pkey = nullptr;
    if (record.type == DkimKeyRecord::Type::kEd25519) {
        // Ed25519 keys must be exactly 32 raw bytes; any other length gives null without calling
        // OpenSSL.
        if (record.publicKey.size() != 32) return nullptr;
        pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes, 32);
    } else {
        const unsigned char* p = bytes;
        // d2i_PUBKEY moves p past the bytes it reads, so p is set back to the start before the
        // second attempt.
        pkey = d2i_PUBKEY(nullptr, &p, static_cast<long>(record.publicKey.size()));
        if (!pkey) {
            // Some publish the bare PKCS#1 RSAPublicKey instead of SubjectPublicKeyInfo.
            p = bytes;
            pkey = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p,
                                 static_cast<long>(record.publicKey.size()));
        }
        // SubjectPublicKeyInfo can carry any key type, so a non-RSA key published under k=rsa is
        // freed and refused.
        if (pkey && EVP_PKEY_get_base_id(pkey) != EVP_PKEY_RSA) {
            EVP_PKEY_free(pkey);
            pkey = nullptr;
        }
    }
    if (!pkey) return nullptr;
    std::unique_ptr<DkimPublicKey> key(new DkimPublicKey());
    key->key_ = std::make_unique<detail::KeyHandle>();
    key->key_->pkey = pkey;
    key->type_ = record.type;
    key->bits_ = EVP_PKEY_get_bits(pkey);
    return key;
}

// Mirrors Sign: for Ed25519 the signature is checked against the SHA-256 of the data with no
// digest given. A context or init failure counts as a failed verification.
bool DkimPublicKey::Verify(std::string_view data, std::string_view signature) const {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx) return false;
    std::string tbs(data);
    const EVP_MD* md = EVP_sha256();
    if (type_ == DkimKeyRecord::Type::kEd25519) {
        tbs = Sha256::Of(data);
        md = nullptr;
    }
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key_->pkey) != 1) return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(), reinterpret_cast<const unsigned char*>(tbs.data()),
                            tbs.size()) == 1;
}

// bits is ignored for Ed25519. For RSA it is checked against kMinRsaBits before any key is
// generated, so a low value fails fast with the size in the message.
GeneratedDkimKey GenerateDkimKey(DkimAlgorithm algorithm, int bits) {
    GeneratedDkimKey out;
    const bool ed = algorithm == DkimAlgorithm::kEd25519Sha256;
    if (!ed && bits < kMinRsaBits) {
        out.error = text::Format(text::kDkimKeyTooShort, bits);
        return out;
    }
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(
        EVP_PKEY_CTX_new_id(ed ? EVP_PKEY_ED25519 : EVP_PKEY_RSA, nullptr));
    EVP_PKEY* pkey = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
        (!ed && EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) != 1) ||
        EVP_PKEY_keygen(ctx.get(), &pkey) != 1) {
        out.error = text::kDkimKeyGenFailed;
        return out;
    }
    // From here on, holder frees the new key on every return.
    detail::KeyHandle holder{pkey};
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio ||
        PEM_write_bio_PrivateKey(bio.get(), pkey, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        out.error = text::kDkimKeyGenFailed;
        return out;
    }
    char* data = nullptr;
    // BIO_get_mem_data points into the BIO's own buffer, so the text is copied into out.pem while
    // the BIO still lives.
    long n = BIO_get_mem_data(bio.get(), &data);
    out.pem.assign(data, n > 0 ? static_cast<std::size_t>(n) : 0);
    out.record = RecordOf(pkey);
    // ok depends only on the PEM text; the record comes from the same key.
    out.ok = !out.pem.empty();
    return out;
}

std::vector<std::string> SplitTxtStrings(std::string_view text, std::size_t size) {
    std::vector<std::string> parts;
    // A size of 0 falls back to 255. For example, 600 bytes of text become strings of 255, 255 and
    // 90 bytes.
    if (size == 0) size = 255;
    for (std::size_t at = 0; at < text.size(); at += size) {
        parts.emplace_back(text.substr(at, size));
    }
    // Empty text still gives one empty string, so the record always has at least one string to
    // quote.
    if (parts.empty()) parts.emplace_back();
    return parts;
}

std::string QuotedTxtStrings(std::string_view text) {
    std::string out;
    // The text is split before escaping, so each 255-byte limit counts unescaped bytes; a quote or
    // backslash adds one backslash in front of it.
    for (const std::string& part : SplitTxtStrings(text)) {
        if (!out.empty()) out += ' ';
        out += '"';
        for (char c : part) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out;
}

}  // namespace korvane::mailauth
