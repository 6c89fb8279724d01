#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvane::mime {

// Content-Transfer-Encoding (RFC 2045) undone, for IMAP's BINARY and for searching text.

// Base64 as mail carries it: characters outside the alphabet (line ends, blanks, junk) are
// passed over, and "=" ends the data.
std::string DecodeBase64(std::string_view text);

// Quoted-printable: "=" CR LF (a soft line break) removed, "=" and two hex digits decoded, blanks
// at the end of a line removed; an "=" that starts neither is kept as it is.
std::string DecodeQuotedPrintable(std::string_view text);

// A body decoded by its encoding (as written, any case): base64 and quoted-printable decoded;
// 7bit, 8bit, binary and no encoding at all as they are. Nothing for an encoding this does not
// know (IMAP answers that with UNKNOWN-CTE).
std::optional<std::string> DecodeTransfer(std::optional<std::string_view> encoding,
                                          std::string_view body);

}  // namespace korvane::mime
