#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/ImapCommand.h"

namespace korvane::imap {

// Pieces of server responses, each appended to out in the form the grammar allows for its
// value. utf8 says whether the client reads UTF-8 in quoted strings (IMAP4rev2 or UTF8=ACCEPT);
// otherwise 8-bit text goes as a literal.

// A string: quoted when it can be (no CR, LF or NUL, 8-bit only with utf8 and only as UTF-8,
// not too long), else a literal "{n}" CR LF and the bytes (a NUL, which a string may not hold,
// as 0x80).
void AppendString(std::string& out, std::string_view value, bool utf8);
// An astring: an atom when the value is one, else a string.
void AppendAString(std::string& out, std::string_view value, bool utf8);
// An nstring: NIL when there is no value.
void AppendNString(std::string& out, std::optional<std::string_view> value, bool utf8);
// A literal, or a literal8 ("~{n}") when the bytes hold a NUL (BINARY[...]).
void AppendLiteral(std::string& out, std::string_view bytes);

// A literal of message text for BODY[...] and RFC822: a NUL, which such a literal may not hold,
// is sent as 0x80 (the size stays; as Dovecot does). BINARY sends NULs in a literal8 instead.
void AppendTextLiteral(std::string& out, std::string_view bytes);

// A mailbox name kept in UTF-8: modified UTF-7 unless utf8, then as an astring.
void AppendMailbox(std::string& out, std::string_view utf8Name, bool utf8);

// "(" flags separated by spaces ")"; flags are atoms or "\" atoms already.
void AppendFlagList(std::string& out, const std::vector<std::string>& flags);

// Numbers as a compressed sequence set ("1:3,5,8:9"), for ESEARCH ALL and VANISHED. The
// numbers are sorted first; duplicates count once. Empty for no numbers.
std::string CompressSequenceSet(std::vector<std::uint32_t> numbers);

// The date-time of INTERNALDATE, quoted: "17-Jul-1996 02:44:25 -0700".
std::string FormatDateTime(std::int64_t unixTime, int zoneMinutes);
// A date as SEARCH writes one: "1-Feb-1994".
std::string FormatDate(const ImapDate& date);

}  // namespace korvane::imap
