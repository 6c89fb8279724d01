#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// The pieces of SASL both servers use (RFC 4422): Base64 responses, the PLAIN message
// (RFC 4616) and the LOGIN prompts.

// Strict Base64 (RFC 4648): no line breaks, padding required; nothing when malformed.
std::optional<std::string> DecodeSaslBase64(std::string_view text);
std::string EncodeSaslBase64(std::string_view bytes);

struct SaslCredentials {
    std::string user;
    std::string password;
};

// "authzid NUL authcid NUL password": an authorization identity other than the user's own
// is refused (no account may act for another), as are empty names and over-long fields.
std::optional<SaslCredentials> ParseSaslPlain(std::string_view message);

// "*" alone cancels an exchange (RFC 4954 and 5034).
inline bool IsSaslCancel(std::string_view line) {
    return line == "*";
}

}  // namespace korvane
