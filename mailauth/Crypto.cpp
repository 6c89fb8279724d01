/*
 * Thin std::string wrappers over OpenSSL: an incremental SHA-256, one-shot HMAC-SHA1, and Base64
 * encoding and decoding. Sha256 keeps its EVP context in a hidden Ctx that Final releases, so each
 * object yields one digest; after that, Update does nothing and Final returns empty. Failures come
 * back as empty strings or nullopt, never as exceptions.
 */
#include "mailauth/Crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace korvane::mailauth {

// Owns the EVP digest context and frees it on destruction, whether or not its init succeeded and
// whether or not Final was reached.
struct Sha256::Ctx {
    EVP_MD_CTX* md = nullptr;
    ~Ctx() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
    ctx_->md = EVP_MD_CTX_new();
    if (ctx_->md) EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr);
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::Update(std::string_view bytes) {
    if (ctx_ && ctx_->md && !bytes.empty()) EVP_DigestUpdate(ctx_->md, bytes.data(), bytes.size());
}

// Resetting ctx_ after the digest turns every later Update into a no-op and makes every later
// Final return an empty string.
std::string Sha256::Final() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!ctx_ || !ctx_->md || EVP_DigestFinal_ex(ctx_->md, out, &n) != 1) return {};
    ctx_.reset();
    return std::string(reinterpret_cast<const char*>(out), n);
}

std::string Sha256::Of(std::string_view bytes) {
    Sha256 h;
    h.Update(bytes);
    return h.Final();
}

std::string HmacSha1(std::string_view key, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &n)) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(out), n);
}

std::string Base64Encode(std::string_view bytes) {
    // Four output characters for each started three-byte group, plus one for the NUL that
    // EVP_EncodeBlock writes; the resize below drops it.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    std::size_t padding = 0;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                              (c >= '0' && c <= '9') || c == '+' || c == '/';
        // An "=" is kept in clean so the group count stays whole, but after one, only more "=" may
        // follow.
        if (c == '=') {
            ++padding;
        } else if (!alphabet || padding > 0) {
            return std::nullopt;  // a character outside the alphabet, or data after "="
        }
        clean += c;
    }
    if (padding > 2 || clean.size() % 4 != 0) return std::nullopt;
    if (clean.empty()) return std::string();
    std::string out(clean.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(clean.data()),
                            static_cast<int>(clean.size()));
    // EVP_DecodeBlock counts three bytes for every group, padding included, so the "=" count is
    // subtracted: a final group with two "=" gives n = 3 here, trimmed to one byte.
    if (n < 0 || static_cast<std::size_t>(n) < padding) return std::nullopt;
    out.resize(static_cast<std::size_t>(n) - padding);
    return out;
}

}  // namespace korvane::mailauth
