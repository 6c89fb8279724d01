#pragma once

#include <locale.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "message/MimeMessage.h"

namespace korvane::mime {

// Text search over stored messages (IMAP SEARCH's TEXT, BODY, SUBJECT, FROM, HEADER, ...):
// what of a message is searched, how strings compare, and the dates SEARCH compares.

// Case-insensitive comparison of UTF-8 text: both sides are folded to lower case, ASCII by
// hand and every other character by glibc's towlower_l in the C.UTF-8 locale (Unicode's simple
// case mapping; final sigma is folded to sigma as well). Bytes that are not UTF-8 are compared
// as they are. The folder owns its locale object; one may be shared by the loop's searches.
class CaseFolder {
  public:
    CaseFolder();
    ~CaseFolder();
    CaseFolder(const CaseFolder&) = delete;
    CaseFolder& operator=(const CaseFolder&) = delete;

    std::string Fold(std::string_view text) const;
    // Whether the folded haystack holds the folded needle (an empty needle always matches).
    bool Contains(std::string_view haystack, std::string_view needle) const;
    // The same, with the needle already folded (a search folds it once for every message).
    bool ContainsFolded(std::string_view haystack, std::string_view foldedNeedle) const;

  private:
    locale_t locale_;
};

// The searchable text of a message, in UTF-8:
//   header: every field of the message's header as "Name: value" lines, values unfolded with
//           their RFC 2047 encoded words decoded;
//   body:   every text part's body with its transfer encoding undone and its charset
//           converted (iconv), and the header fields of every message a message/rfc822 part
//           holds; attachments that are not text are left out.
// At most maxBytes of body text are gathered, so one huge message cannot take the memory.
struct SearchableText {
    std::string header;
    std::string body;
};
SearchableText ExtractSearchText(const MimeMessage& message, std::size_t maxBytes = 8u << 20);

// A header value as people read it: unfolded, encoded words decoded, UTF-8.
std::string DecodedHeaderValue(std::string_view rawValue);

// Whether the message's header has a field of that name whose decoded value holds the needle
// (HEADER, SUBJECT, FROM, TO, CC, BCC); an empty needle matches any message with the field.
bool HeaderContains(const MimeMessage& message, std::string_view field, std::string_view needle,
                    const CaseFolder& folder);

// A calendar date; SEARCH compares dates without time or zone.
struct CalendarDate {
    int year = 0;
    int month = 0;
    int day = 0;

    friend auto operator<=>(const CalendarDate&, const CalendarDate&) = default;
};

// A Date: header value (RFC 5322 3.3 with the obsolete forms: no day name, two- and
// three-digit years, zone names, comments): the date as written and the moment it names.
struct MessageDate {
    CalendarDate date;  // the sender's calendar date, as SENTBEFORE, SENTON and SENTSINCE use
    std::int64_t unixTime = 0;
    int zoneMinutes = 0;
};
std::optional<MessageDate> ParseDateHeader(std::string_view value);

// The message's Date: field, when it has a readable one.
std::optional<MessageDate> SentDate(const MimeMessage& message);

// The calendar date of a moment in a zone (internal dates: BEFORE, ON, SINCE).
CalendarDate DateOf(std::int64_t unixTime, int zoneMinutes);

}  // namespace korvane::mime
