/*
 * Turns a parsed MimeMessage into UTF-8 text for IMAP SEARCH and compares text ignoring case.
 * Header fields are unfolded and decoded, and text bodies have their transfer encoding undone and
 * their charset converted, all under a byte cap. CaseFolder lowers both sides of a comparison, and
 * HeaderContains folds the needle once for all fields. ParseDateHeader reads a Date: value word by
 * word into a date and a Unix time through DaysFromCivil, and DateOf runs that calendar arithmetic
 * backward.
 */
#include "message/SearchText.h"

#include <wctype.h>

#include <cstring>

#include "message/Charset.h"
#include "message/EncodedWords.h"
#include "message/MimeHeader.h"
#include "message/TransferEncoding.h"
#include "message/Utf8.h"

namespace korvane::mime {

namespace {

constexpr const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                   "jul", "aug", "sep", "oct", "nov", "dec"};

// January and February count as months of the year before, so a leap day ends the counted year and
// doy needs no leap test. Eras of 400 years keep negative years dividing the same way. Trace for
// 1970-01-01: y=1969, era=4, yoe=369, doy=306, doe=135080, and 4*146097+135080-719468 = 0.
std::int64_t DaysFromCivil(int y, int m, int d) {
    y -= m <= 2 ? 1 : 0;
    int era = (y >= 0 ? y : y - 399) / 400;
    int yoe = y - era * 400;
    int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<std::int64_t>(era) * 146097 + doe - 719468;
}

int DaysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

void AppendFields(std::string& out, std::string_view header) {
    ForEachField(header, [&](std::string_view name, std::string_view value) {
        out += SanitizeUtf8(name);
        out += ": ";
        out += DecodedHeaderValue(value);
        out += '\n';
    });
}

void AppendBodies(std::string& out, const MimeMessage& m, const MimePart& part,
                  std::size_t maxBytes) {
    // The cap is tested before each part, so later parts are skipped once it is reached; a part
    // begun below the cap may run past it, and the cut at the end trims it.
    if (out.size() >= maxBytes) return;
    if (part.IsMultipart()) {
        for (const MimePart& child : part.children) AppendBodies(out, m, child, maxBytes);
        return;
    }
    // The first child is the enclosed message, whose header fields go into the body text ahead of
    // its parts.
    if (part.IsMessage()) {
        AppendFields(out, m.Header(part.children[0]));
        AppendBodies(out, m, part.children[0], maxBytes);
        return;
    }
    if (!part.IsText()) return;
    std::string_view body = m.Body(part);
    std::optional<std::string> decoded = DecodeTransfer(
        part.encoding ? std::optional<std::string_view>(*part.encoding) : std::nullopt, body);
    std::string raw = decoded ? std::move(*decoded) : std::string(body);
    // No charset parameter means us-ascii; when CharsetToUtf8 gives nothing, the raw bytes go
    // through SanitizeUtf8. An unknown transfer encoding leaves the body as stored.
    std::string charset = FindParam(part.params, "charset").value_or("us-ascii");
    std::optional<std::string> text = CharsetToUtf8(charset, raw);
    out += text ? *text : SanitizeUtf8(raw);
    out += '\n';
    if (out.size() > maxBytes) {
        // Cut at a character's start, so the text stays UTF-8.
        std::size_t cut = maxBytes;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
    }
}

// The words of a Date: value, comments left out.
std::vector<std::string> DateWords(std::string_view v) {
    std::vector<std::string> words;
    std::string word;
    int depth = 0;
    // depth counts nested parentheses, and everything inside them is skipped; a parenthesis also
    // ends the word before it, so "2003(UTC)" gives "2003".
    for (char c : v) {
        if (c == '(') {
            ++depth;
        } else if (c == ')' && depth > 0) {
            --depth;
        } else if (depth > 0) {
            continue;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',') {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
        if ((c == '(' || c == ')') && !word.empty()) {
            words.push_back(std::move(word));
            word.clear();
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

bool Digits(std::string_view s, std::size_t min, std::size_t max) {
    if (s.size() < min || s.size() > max) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::optional<int> ZoneMinutes(std::string_view zone) {
    // zone is never empty here, since DateWords yields no empty words. "+0530" gives n = 530, then
    // 5*60 + 30 = 330 minutes; "+0575" is rejected.
    if ((zone[0] == '+' || zone[0] == '-') && Digits(zone.substr(1), 4, 4)) {
        int n = std::stoi(std::string(zone.substr(1)));
        if (n % 100 > 59) return std::nullopt;
        int minutes = n / 100 * 60 + n % 100;
        return zone[0] == '-' ? -minutes : minutes;
    }
    struct Named {
        const char* name;
        int hours;
    };
    static constexpr Named kZones[] = {{"UT", 0},   {"GMT", 0},  {"Z", 0},    {"EST", -5},
                                       {"EDT", -4}, {"CST", -6}, {"CDT", -5}, {"MST", -7},
                                       {"MDT", -6}, {"PST", -8}, {"PDT", -7}};
    for (const Named& z : kZones) {
        if (EqualsNoCase(zone, z.name)) return z.hours * 60;
    }
    // Military zones are too often wrong to trust (RFC 5322 4.3): read as UTC.
    if (zone.size() == 1 &&
        ((zone[0] >= 'A' && zone[0] <= 'Z') || (zone[0] >= 'a' && zone[0] <= 'z')))
        return 0;
    return std::nullopt;
}

}  // namespace

CaseFolder::CaseFolder() : locale_(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0))) {}

CaseFolder::~CaseFolder() {
    if (locale_) freelocale(locale_);
}

std::string CaseFolder::Fold(std::string_view text) const {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        unsigned char b = static_cast<unsigned char>(text[at]);
        if (b < 0x80) {
            out += (b >= 'A' && b <= 'Z') ? static_cast<char>(b + 32) : static_cast<char>(b);
            ++at;
            continue;
        }
        std::size_t from = at;
        char32_t c = utf8::Next(text, at);
        // Next steps past one byte on a bad sequence, so that byte is copied unchanged and
        // decoding resumes at the next one.
        if (c == utf8::kInvalid) {
            out += text[from];
            continue;
        }
        if (c == 0x3C2) {
            c = 0x3C3;  // final sigma
        } else if (locale_) {
            c = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale_));
        }
        utf8::Append(out, c);
    }
    return out;
}

bool CaseFolder::Contains(std::string_view haystack, std::string_view needle) const {
    return ContainsFolded(haystack, Fold(needle));
}

bool CaseFolder::ContainsFolded(std::string_view haystack, std::string_view foldedNeedle) const {
    if (foldedNeedle.empty()) return true;
    return Fold(haystack).find(foldedNeedle) != std::string::npos;
}

std::string DecodedHeaderValue(std::string_view rawValue) {
    return DecodeEncodedWords(Unfold(rawValue));
}

SearchableText ExtractSearchText(const MimeMessage& message, std::size_t maxBytes) {
    SearchableText text;
    AppendFields(text.header, message.Header(message.Root()));
    AppendBodies(text.body, message, message.Root(), maxBytes);
    return text;
}

bool HeaderContains(const MimeMessage& message, std::string_view field, std::string_view needle,
                    const CaseFolder& folder) {
    // Each field of that name is tested until one holds the needle; a message without the field
    // gives false, even for an empty needle.
    std::string folded = folder.Fold(needle);
    bool found = false;
    ForEachField(message.Header(message.Root()),
                 [&](std::string_view name, std::string_view value) {
                     if (!found && EqualsNoCase(name, field))
                         found = folder.ContainsFolded(DecodedHeaderValue(value), folded);
                 });
    return found;
}

std::optional<MessageDate> ParseDateHeader(std::string_view value) {
    std::vector<std::string> words = DateWords(value);
    std::size_t i = 0;
    // An optional day name.
    if (i < words.size() && !words[i].empty() && !(words[i][0] >= '0' && words[i][0] <= '9')) ++i;
    if (words.size() < i + 3) return std::nullopt;
    const std::string& dayWord = words[i];
    const std::string& monthWord = words[i + 1];
    const std::string& yearWord = words[i + 2];
    if (!Digits(dayWord, 1, 2) || !Digits(yearWord, 2, 4) || monthWord.size() < 3)
        return std::nullopt;
    int month = 0;
    for (int m = 0; m < 12; ++m) {
        if (EqualsNoCase(std::string_view(monthWord).substr(0, 3), kMonths[m])) month = m + 1;
    }
    if (month == 0) return std::nullopt;
    int day = std::stoi(dayWord);
    int year = std::stoi(yearWord);
    // Two-digit years below 50 become 20xx ("03" is 2003) and the rest 19xx; a three-digit year
    // adds 1900, so "103" is 2003.
    if (yearWord.size() == 2) {
        year += year < 50 ? 2000 : 1900;
    } else if (yearWord.size() == 3) {
        year += 1900;
    }
    if (day < 1 || day > DaysInMonth(year, month)) return std::nullopt;
    MessageDate out;
    out.date = {year, month, day};
    int hour = 0, minute = 0, second = 0;
    i += 3;
    // A time is read only from a word holding a colon; otherwise that word is taken as the zone
    // and the time is midnight.
    if (i < words.size() && words[i].find(':') != std::string::npos) {
        const std::string& t = words[i++];
        int fields[3] = {0, 0, 0};
        int count = 0;
        std::size_t from = 0;
        while (count < 3) {
            std::size_t colon = t.find(':', from);
            std::string_view piece = std::string_view(t).substr(
                from, colon == std::string::npos ? std::string::npos : colon - from);
            if (!Digits(piece, 1, 2)) return std::nullopt;
            fields[count++] = std::stoi(std::string(piece));
            if (colon == std::string::npos) break;
            from = colon + 1;
        }
        // hh:mm is enough, with seconds 0; second 60 admits a leap second, and text after a third
        // colon is not read.
        if (count < 2) return std::nullopt;
        hour = fields[0], minute = fields[1], second = fields[2];
        if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
    }
    if (i < words.size()) {
        std::optional<int> zone = ZoneMinutes(words[i]);
        if (!zone) return std::nullopt;
        out.zoneMinutes = *zone;
    }
    // The written local time less the zone offset: "1 Jul 2003 10:52:37 +0200" gives 08:52:37 UTC
    // that day.
    out.unixTime = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second -
                   static_cast<std::int64_t>(out.zoneMinutes) * 60;
    return out;
}

std::optional<MessageDate> SentDate(const MimeMessage& message) {
    std::optional<std::string_view> value = FindField(message.Header(message.Root()), "Date");
    if (!value) return std::nullopt;
    return ParseDateHeader(*value);
}

CalendarDate DateOf(std::int64_t unixTime, int zoneMinutes) {
    std::int64_t local = unixTime + static_cast<std::int64_t>(zoneMinutes) * 60;
    // Floor division: local = -1 gives days = -1, which is 1969-12-31, where plain division would
    // give 0.
    std::int64_t days = local / 86400 - (local % 86400 < 0 ? 1 : 0);
    // From here the steps invert DaysFromCivil; mp counts months from March, so 10 and 11 are
    // January and February, whose year is one later.
    days += 719468;
    std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    std::int64_t doe = days - era * 146097;
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t mp = (5 * doy + 2) / 153;
    int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    int year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
    return {year, month, day};
}

}  // namespace korvane::mime
