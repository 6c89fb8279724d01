#pragma once

// The few primitives the checks share, all done by OpenSSL 3: SHA-256 in pieces, HMAC-SHA1,
// and Base64 as DKIM and SRS carry it (no line breaks; blanks ignored when decoding).
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::mailauth {

// SHA-256 over bytes fed in any pieces.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void Update(std::string_view bytes);
    // The 32-byte digest; the object is spent afterwards.
    std::string Final();

    static std::string Of(std::string_view bytes);

  private:
    struct Ctx;
    std::unique_ptr<Ctx> ctx_;
};

// HMAC-SHA1 of data under key (20 bytes).
std::string HmacSha1(std::string_view key, std::string_view data);

std::string Base64Encode(std::string_view bytes);
// Decodes Base64 text, skipping blanks, tabs and line breaks; nullopt on any other character
// outside the alphabet, a misplaced "=" or a length that is no whole number of groups.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace korvane::mailauth
