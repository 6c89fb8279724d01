#pragma once

// DKIM keys: private keys for signing (PEM text), public keys from key records (RFC 6376, 3.6.1;
// Ed25519 as RFC 8463 publishes it), and new key pairs with the TXT record to publish. OpenSSL 3
// does every piece of cryptography.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::mailauth {

enum class DkimAlgorithm { kRsaSha256, kEd25519Sha256 };

// "rsa-sha256" or "ed25519-sha256".
std::string_view AlgorithmName(DkimAlgorithm a);

namespace detail {
struct KeyHandle;
}

// A key that signs. The data signed is the canonical header text: RSA signs its SHA-256 with
// PKCS#1 v1.5, Ed25519 signs the 32 bytes of its SHA-256 (RFC 8463, 3).
class DkimPrivateKey {
  public:
    // Reads a PEM private key (PKCS#8 or the traditional RSA form). Null, with the reason in
    // error, for text that holds no key, an encrypted key, a key that is neither RSA nor
    // Ed25519, or an RSA key of fewer than 1024 bits.
    static std::shared_ptr<const DkimPrivateKey> Load(std::string_view pem, std::string* error);

    DkimAlgorithm Algorithm() const { return algorithm_; }
    int Bits() const { return bits_; }
    // The signature of data (empty when OpenSSL fails).
    std::string Sign(std::string_view data) const;
    // The key record to publish: "v=DKIM1; k=rsa; p=..." or "v=DKIM1; k=ed25519; p=...".
    std::string PublicRecord() const;

    ~DkimPrivateKey();
    DkimPrivateKey(const DkimPrivateKey&) = delete;
    DkimPrivateKey& operator=(const DkimPrivateKey&) = delete;

  private:
    DkimPrivateKey() = default;
    std::unique_ptr<detail::KeyHandle> key_;
    DkimAlgorithm algorithm_ = DkimAlgorithm::kRsaSha256;
    int bits_ = 0;
};

// A key record as published at selector._domainkey.domain.
struct DkimKeyRecord {
    enum class Type { kRsa, kEd25519 };
    Type type = Type::kRsa;
    std::string
        publicKey;  // the decoded p= bytes: SubjectPublicKeyInfo for RSA, 32 bytes for Ed25519
    bool revoked = false;       // empty p=
    bool sha256Allowed = true;  // h= absent or naming sha256
    bool forEmail = true;       // s= absent, "*" or naming "email"
    bool testing = false;       // t=y
    bool strict = false;        // t=s: i= must be in d= itself
};

// Parses a key record; nullopt with the reason for a record that cannot be used at all (bad tag
// list, v= other than DKIM1 or not first, an unknown k=, p= not Base64).
std::optional<DkimKeyRecord> ParseDkimKeyRecord(std::string_view text, std::string* error);

// A key that verifies, from a record's p= bytes.
class DkimPublicKey {
  public:
    // Null when the bytes hold no key of that type.
    static std::unique_ptr<DkimPublicKey> FromRecord(const DkimKeyRecord& record);
    int Bits() const { return bits_; }
    bool Verify(std::string_view data, std::string_view signature) const;

    ~DkimPublicKey();

  private:
    DkimPublicKey() = default;
    std::unique_ptr<detail::KeyHandle> key_;
    DkimKeyRecord::Type type_ = DkimKeyRecord::Type::kRsa;
    int bits_ = 0;
};

// A new key pair: the private key as PKCS#8 PEM and the key record to publish.
struct GeneratedDkimKey {
    bool ok = false;
    std::string error;
    std::string pem;
    std::string record;
};
// bits counts for RSA only (at least 1024).
GeneratedDkimKey GenerateDkimKey(DkimAlgorithm algorithm, int bits);

// A TXT record's text cut into the strings of at most 255 bytes that DNS carries.
std::vector<std::string> SplitTxtStrings(std::string_view text, std::size_t size = 255);
// The same as a zone file writes them: "..." "..." (quotes and backslashes escaped).
std::string QuotedTxtStrings(std::string_view text);

}  // namespace korvane::mailauth
