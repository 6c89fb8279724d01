#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "message/MimeMessage.h"
#include "protocol/ImapCommand.h"

namespace korvane::imap {

// What FETCH says about a stored message, from its MIME tree (message/MimeMessage): ENVELOPE,
// BODY and BODYSTRUCTURE in IMAP syntax, the bytes of BODY[section] and BINARY[section]. Where
// the RFCs leave room the answers are Dovecot's: a part that does not exist reads as an empty
// string, HEADER and TEXT of a part that holds no message too, and a broken address gets
// MISSING_MAILBOX or MISSING_DOMAIN for what it lacks. utf8 says whether quoted strings may
// carry UTF-8 (IMAP4rev2); otherwise 8-bit values go as literals.

// The ENVELOPE of a message (the root, or the child of a message/rfc822 part).
std::string Envelope(const mime::MimeMessage& message, const mime::MimePart& part, bool utf8);

// BODYSTRUCTURE (extended) or BODY of a part and everything below it.
std::string BodyStructure(const mime::MimeMessage& message, const mime::MimePart& part,
                          bool extended, bool utf8);

// The bytes of BODY[section] (before any <partial>).
std::string SectionBytes(const mime::MimeMessage& message, const Section& section);

// BINARY[part]: the part's body with its transfer encoding undone. An empty part number is the
// whole message as it is, and so is a multipart or message part (they carry no encoding of
// their own).
struct BinaryResult {
    enum class Status { kOk, kNoPart, kUnknownEncoding } status = Status::kOk;
    std::string bytes;
};
BinaryResult BinarySection(const mime::MimeMessage& message,
                           const std::vector<std::uint32_t>& part);

// The piece <offset.length> names: from offset (nothing when past the end), at most length.
std::string_view ApplyPartial(
    std::string_view bytes, const std::optional<std::pair<std::uint64_t, std::uint64_t>>& partial);

// Header lines whose field names are (or, with exclude, are not) among fields, in their
// order with their continuation lines, then the empty line.
std::string FilterHeader(std::string_view header, const std::vector<std::string>& fields,
                         bool exclude);

}  // namespace korvane::imap
