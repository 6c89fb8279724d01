/*
 * Builds the pieces of IMAP server responses by appending to a caller's string: strings, astrings,
 * nstrings, literals, mailbox names, flag lists, sequence sets and dates. AppendAString,
 * AppendNString and AppendMailbox all end in AppendString, which uses CanQuote to choose between a
 * quoted string and a literal. AppendMailbox first converts the name to modified UTF-7 unless the
 * client reads UTF-8. The appenders only add to out; the sequence-set and date formatters build
 * and return new strings.
 */
#include "protocol/ImapResponse.h"

#include <algorithm>
#include <cstdio>

#include "message/Utf8.h"
#include "protocol/ImapMailboxName.h"

namespace korvane::imap {

namespace {

// Longer values go as literals: a client's line buffer need not hold them.
constexpr std::size_t kMaxQuoted = 1024;

// Indexed by month minus one in both date formatters.
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Printable ASCII other than space and the listed specials; ']' is refused here, but AppendAString
// lets it in itself.
bool IsAtomChar(unsigned char c) {
    if (c <= 0x20 || c >= 0x7F) return false;
    switch (c) {
        case '(':
        case ')':
        case '{':
        case '%':
        case '*':
        case '"':
        case '\\':
        case ']':
            return false;
        default:
            return true;
    }
}

// Refuses values over kMaxQuoted bytes and any CR, LF or NUL. A byte of 0x80 or more passes only
// when the client reads UTF-8 and the whole value is valid UTF-8, so with utf8 false any such byte
// forces a literal.
bool CanQuote(std::string_view value, bool utf8) {
    if (value.size() > kMaxQuoted) return false;
    bool eightBit = false;
    for (unsigned char c : value) {
        if (c == '\0' || c == '\r' || c == '\n') return false;
        if (c >= 0x80) eightBit = true;
    }
    return !eightBit || (utf8 && utf8::IsValid(value));
}

}  // namespace

// The count is of the bytes as sent, so "a\0b" becomes ~{3} CR LF followed by the three bytes
// unchanged.
void AppendLiteral(std::string& out, std::string_view bytes) {
    if (bytes.find('\0') != std::string_view::npos) out += '~';
    out += '{';
    out += std::to_string(bytes.size());
    out += "}\r\n";
    out.append(bytes);
}

void AppendTextLiteral(std::string& out, std::string_view bytes) {
    out += '{';
    out += std::to_string(bytes.size());
    out += "}\r\n";
    std::size_t from = out.size();
    out.append(bytes);
    // Only the bytes appended here are rewritten, and in place, so the count written above stays
    // right: "a\0b" goes as {3} CR LF a 0x80 b.
    std::replace(out.begin() + static_cast<std::ptrdiff_t>(from), out.end(), '\0', '\x80');
}

void AppendString(std::string& out, std::string_view value, bool utf8) {
    if (!CanQuote(value, utf8)) {
        // A string is never a literal8: a NUL goes as 0x80, as in message text.
        AppendTextLiteral(out, value);
        return;
    }
    out += '"';
    for (char c : value) {
        // Only the quote and backslash need escaping, since CanQuote has already kept out CR, LF
        // and NUL.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
}

void AppendAString(std::string& out, std::string_view value, bool utf8) {
    // An empty value cannot be an atom and goes on to AppendString, which writes a quoted empty
    // string; a value over kMaxQuoted bytes goes as a literal.
    bool atom = !value.empty() && value.size() <= kMaxQuoted;
    for (unsigned char c : value) {
        if (!IsAtomChar(c) && c != ']') atom = false;
    }
    // NIL as an atom would read as no value where an nstring may stand.
    if (atom && value.size() == 3 && (value[0] | 0x20) == 'n' && (value[1] | 0x20) == 'i' &&
        (value[2] | 0x20) == 'l')
        atom = false;
    if (atom) {
        out.append(value);
    } else {
        AppendString(out, value, utf8);
    }
}

void AppendNString(std::string& out, std::optional<std::string_view> value, bool utf8) {
    if (!value) {
        out += "NIL";
    } else {
        AppendString(out, *value, utf8);
    }
}

void AppendMailbox(std::string& out, std::string_view utf8Name, bool utf8) {
    if (utf8) {
        AppendAString(out, utf8Name, true);
    } else {
        // Without utf8, the name is converted to modified UTF-7 first and then written with utf8
        // false.
        AppendAString(out, EncodeModifiedUtf7(utf8Name), false);
    }
}

// Flags are copied as given, with no quoting or checks; an empty vector gives "()".
void AppendFlagList(std::string& out, const std::vector<std::string>& flags) {
    out += '(';
    for (std::size_t i = 0; i < flags.size(); ++i) {
        if (i > 0) out += ' ';
        out += flags[i];
    }
    out += ')';
}

std::string CompressSequenceSet(std::vector<std::uint32_t> numbers) {
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    std::string out;
    for (std::size_t i = 0; i < numbers.size();) {
        std::size_t j = i;
        while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
        if (!out.empty()) out += ',';
        out += std::to_string(numbers[i]);
        if (j > i) {
            out += ':';
            out += std::to_string(numbers[j]);
        }
        i = j + 1;
    }
    return out;
}

std::string FormatDateTime(std::int64_t unixTime, int zoneMinutes) {
    std::int64_t local = unixTime + static_cast<std::int64_t>(zoneMinutes) * 60;
    std::int64_t days = local / 86400;
    std::int64_t seconds = local % 86400;
    // Division truncates toward zero, so a moment before the epoch leaves a negative remainder.
    // Local -1 gives days 0 and seconds -1, corrected here to day -1 at 86399 seconds, which
    // prints as 23:59:59.
    if (seconds < 0) {
        seconds += 86400;
        --days;
    }
    // Civil date from days since the epoch (proleptic Gregorian).
    days += 719468;
    // Traced for local time 0: days 719468, era 4, doe 135080, yoe 369, year 1969, doy 306, mp 10,
    // day 1 and month 1. The year then becomes 1970 below, so the result is "01-Jan-1970 00:00:00
    // +0000".
    std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    std::int64_t doe = days - era * 146097;
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t year = yoe + era * 400;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t mp = (5 * doy + 2) / 153;
    std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    if (month <= 2) ++year;
    // The sign is printed separately, so zoneMinutes -420 prints as -0700, built from the absolute
    // value 420.
    int zone = zoneMinutes < 0 ? -zoneMinutes : zoneMinutes;
    char text[64];
    std::snprintf(text, sizeof text, "\"%02d-%s-%04d %02d:%02d:%02d %c%02d%02d\"",
                  static_cast<int>(day), kMonths[month - 1], static_cast<int>(year),
                  static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                  static_cast<int>(seconds % 60), zoneMinutes < 0 ? '-' : '+', zone / 60,
                  zone % 60);
    return text;
}

std::string FormatDate(const ImapDate& date) {
    // A month outside 1..12 gives an empty string instead of indexing kMonths. The day is not
    // zero-padded, so day 1 prints as "1".
    if (date.month < 1 || date.month > 12) return {};
    return std::to_string(date.day) + "-" + kMonths[date.month - 1] + "-" +
           std::to_string(date.year);
}

}  // namespace korvane::imap
