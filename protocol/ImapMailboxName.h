#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvane::imap {

// Mailbox names on the wire. An IMAP4rev1 client writes them in modified UTF-7 (RFC 3501
// 5.1.3): printable ASCII as itself ("&" as "&-"), everything else as "&" base64 of UTF-16
// "-" with "," for "/". An IMAP4rev2 client (and one that enabled UTF8=ACCEPT) writes UTF-8.
// Inside the server a name is UTF-8.

// The UTF-8 name, or nothing when the text is not modified UTF-7: an 8-bit byte or a control
// character, a shift without its "-", bad base64 or padding bits, an odd UTF-16 length, a
// lone surrogate, or printable ASCII written shifted.
std::optional<std::string> DecodeModifiedUtf7(std::string_view text);

// The modified UTF-7 form of a UTF-8 name (bytes that are not UTF-8 are written as U+FFFD).
std::string EncodeModifiedUtf7(std::string_view utf8);

// The name a client wrote, as the server keeps it: with utf8Names (IMAP4rev2) the name must be
// UTF-8 without control characters; otherwise it is decoded from modified UTF-7, while a name
// without "&" that is UTF-8 is taken as it is. "INBOX" in any case is "INBOX".
std::optional<std::string> ClientMailboxName(std::string_view text, bool utf8Names);

}  // namespace korvane::imap
