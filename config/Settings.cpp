/*
 * Answers questions about the settings table. It finds a row by section and key, lists the
 * sections, describes what each type of value looks like (SettingKind) and checks one value
 * against its row (SettingProblem), returning a message or empty. The manual page text is built
 * from the same rows and the same SettingKind wording, so the check messages and the page describe
 * a type alike.
 */
#include "config/Settings.h"

#include <algorithm>

#include "base/DnsName.h"
#include "base/NetworkMask.h"
#include "base/Strings.h"
#include "base/TextFormat.h"
#include "config/Setup.h"
#include "platform/DnsResolver.h"
#include "platform/TextCase.h"

namespace korvane {

std::string Setting::Name() const {
    return std::string("[") + section + "] " + key;
}

std::span<const Setting> AllSettings() {
    return settings_rows::kTable;
}

// Only the query is trimmed, since the table's names have no blanks. The first match is returned;
// the static_assert in the header rules out a second one.
const Setting* FindSetting(std::string_view section, std::string_view key) {
    for (const Setting& s : settings_rows::kTable) {
        if (EqualsNoCase(s.section, TrimBlanks(section)) && EqualsNoCase(s.key, TrimBlanks(key)))
            return &s;
    }
    return nullptr;
}

// Keeps first-seen order with an exact, case-sensitive comparison. For example, rows Version,
// Version, Directories give ["Version", "Directories"].
std::vector<std::string> SettingSections() {
    std::vector<std::string> out;
    for (const Setting& s : settings_rows::kTable) {
        if (std::find(out.begin(), out.end(), s.section) == out.end()) out.push_back(s.section);
    }
    return out;
}

// Unlike FindSetting, this does not trim the section before comparing.
bool IsSettingsSection(std::string_view section) {
    return std::any_of(std::begin(settings_rows::kTable), std::end(settings_rows::kTable),
                       [section](const Setting& s) { return EqualsNoCase(s.section, section); });
}

bool ReadWholeNumber(std::string_view text, long* value) {
    text = TrimBlanks(text);
    // Nine digits keep n below 10^9, so the product cannot overflow even a 32-bit long. No sign is
    // accepted, so "-1" fails while " 042 " reads as 42.
    if (text.empty() || text.size() > 9) return false;
    long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    *value = n;
    return true;
}

namespace {

// The entries of a list value: separated by commas, blanks, tabs or semicolons.
std::vector<std::string> Entries(std::string_view text) {
    std::vector<std::string> out;
    std::string word;
    // The appended comma flushes the last word. Runs of separators give no empty entries, so "a,
    // b;;c" yields a, b, c, and an empty text yields none.
    for (char c : std::string(text) + ",") {
        if (c == ',' || c == ' ' || c == '\t' || c == ';') {
            if (!word.empty()) out.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return out;
}

bool IsHostOrAddress(std::string_view text) {
    // The bracketed form "[::1]" is parsed without its brackets; "[]" is too short to take this
    // path.
    if (text.size() > 2 && text.front() == '[' && text.back() == ']')
        return IpAddress::Parse(text.substr(1, text.size() - 2)).has_value();
    return IpAddress::Parse(text).has_value() || IsDnsName(text);
}

// bytes, or a number with K, M or G (powers of 1024) and an optional B.
bool IsSize(std::string_view text) {
    text = TrimBlanks(text);
    // find returns npos when every character is a digit, and min clamps that to the size. For
    // example, "10MB" has 2 digits and unit "MB", which trims to "M" and passes. "10k" passes, and
    // "K" alone fails with 0 digits.
    const std::size_t digits = std::min(text.find_first_not_of("0123456789"), text.size());
    if (digits == 0 || digits > 15) return false;
    std::string_view unit = text.substr(digits);
    if (unit.size() == 2 && (unit[1] == 'B' || unit[1] == 'b')) unit.remove_suffix(1);
    return unit.empty() ||
           (unit.size() == 1 && std::string_view("KkMmGg").find(unit[0]) != std::string_view::npos);
}

bool IsUserName(std::string_view text) {
    if (text.empty() || text.size() > 32) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-' || c == '.' || c == '$';
    });
}

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

}  // namespace

std::vector<std::string> SettingWords(const Setting& setting) {
    std::vector<std::string> out;
    std::string_view words = setting.words;
    while (!words.empty()) {
        // Splits on '|' and drops hidden words. "Off|Opportunistic|Required|(No)" gives Off,
        // Opportunistic, Required. The min keeps remove_prefix within the view when the last word
        // has no bar after it.
        const std::size_t bar = std::min(words.find('|'), words.size());
        std::string_view word = words.substr(0, bar);
        if (!word.empty() && word.front() != '(') out.emplace_back(word);
        words.remove_prefix(std::min(bar + 1, words.size()));
    }
    return out;
}

std::string SettingKind(const Setting& s) {
    switch (s.type) {
        case SettingType::kProduct:
            return text::kKindProduct;
        case SettingType::kText:
            return text::kKindText;
        case SettingType::kDirectory:
            return text::kKindDirectory;
        case SettingType::kDirTemplate:
            return text::kKindDirTemplate;
        case SettingType::kFile:
            return text::kKindFile;
        case SettingType::kCommand:
            return text::kKindCommand;
        case SettingType::kHost:
            return text::kKindHost;
        case SettingType::kAddress:
            return text::kKindAddress;
        case SettingType::kYesNo:
            return text::kKindYesNo;
        case SettingType::kWords: {
            std::string list;
            for (const std::string& w : SettingWords(s)) list += (list.empty() ? "" : ", ") + w;
            return text::Format(text::kKindWords, list);
        }
        case SettingType::kNumber:
            return text::Format(text::kKindNumber, s.low, s.high);
        case SettingType::kPort:
            // A Port row has low 0 only when built with mayBeOff, which is why the wording that
            // allows none is chosen there.
            return s.low == 0 ? std::string(text::kKindPortOrNone) : std::string(text::kKindPort);
        case SettingType::kSize:
            return text::kKindSize;
        case SettingType::kHostList:
            return text::kKindHostList;
        case SettingType::kNetworkList:
            return text::kKindNetworkList;
        case SettingType::kServerList:
            return text::kKindServerList;
        case SettingType::kMinutesList:
            return text::Format(text::kKindMinutesList, s.low, s.high);
        case SettingType::kUser:
            return text::kKindUser;
        case SettingType::kSpaceReserve:
            return text::kKindSpaceReserve;
    }
    return {};
}

std::string SettingProblem(const Setting& s, std::string_view value) {
    // The untrimmed length is checked first, against the row's max (259 unless Sized changed it),
    // so surrounding blanks count.
    if (value.size() > s.max) return text::Format(text::kSettingTooLong, s.max);
    const std::string_view trimmed = TrimBlanks(value);
    auto notA = [&s]() { return text::Format(text::kSettingIsNot, SettingKind(s)); };
    auto entryNotA = [](const std::string& entry, const char* kind) {
        return text::Format(text::kSettingEntryIsNot, Quoted(entry), kind);
    };
    switch (s.type) {
        case SettingType::kProduct:
        case SettingType::kText:
        case SettingType::kDirectory:
        case SettingType::kDirTemplate:
        case SettingType::kFile:
        case SettingType::kCommand:
            return {};
        case SettingType::kHost:
            // For host, address, size, user and space reserve, an empty value passes as the
            // default. kYesNo and kWords have no such case, so empty is a problem there.
            return trimmed.empty() || IsHostOrAddress(trimmed) ? std::string() : notA();
        case SettingType::kAddress:
            return trimmed.empty() || IpAddress::Parse(trimmed) ? std::string() : notA();
        case SettingType::kYesNo:
            return EqualsNoCase(trimmed, "Yes") || EqualsNoCase(trimmed, "No") ? std::string()
                                                                               : notA();
        case SettingType::kWords: {
            std::string_view words = s.words;
            while (!words.empty()) {
                const std::size_t bar = std::min(words.find('|'), words.size());
                std::string_view word = words.substr(0, bar);
                // Strips the parentheses by dropping the first and last characters, so the hidden
                // "(No)" still accepts "No".
                if (!word.empty() && word.front() == '(') word = word.substr(1, word.size() - 2);
                if (!trimmed.empty() && EqualsNoCase(word, trimmed)) return {};
                words.remove_prefix(std::min(bar + 1, words.size()));
            }
            return notA();
        }
        case SettingType::kNumber:
        case SettingType::kPort: {
            long n = 0;
            if (trimmed.empty()) return {};  // the default
            // For example, with a Port row of 1..65535, "0" gives the kind message, while the
            // empty value passed above.
            return ReadWholeNumber(trimmed, &n) && n >= s.low && n <= s.high ? std::string()
                                                                             : notA();
        }
        case SettingType::kSize:
            return trimmed.empty() || IsSize(trimmed) ? std::string() : notA();
        case SettingType::kHostList:
            // List types check the untrimmed value. An empty list has no entries and passes, and
            // only the first bad entry is named.
            for (const std::string& entry : Entries(value)) {
                if (!IsHostOrAddress(entry)) return entryNotA(entry, text::kKindOneHost);
            }
            return {};
        case SettingType::kNetworkList:
            // The loop returns on its first pass, so only the first bad network is reported.
            for (const std::string& bad : NetworkList::Parse(value).bad)
                return entryNotA(bad, text::kKindOneNetwork);
            return {};
        case SettingType::kServerList: {
            std::vector<std::string> bad;
            // ServersCsv collects every bad entry into bad; the message names the first.
            platform::DnsResolver::ServersCsv(std::string(value), &bad);
            if (!bad.empty()) return entryNotA(bad.front(), text::kKindOneServer);
            return {};
        }
        case SettingType::kMinutesList:
            for (const std::string& entry : Entries(value)) {
                long n = 0;
                // Each entry is range-checked on its own. For example, with RetryMinutes' high of
                // 7*24*60 = 10080, "5,10,20000" reports "20000".
                if (!ReadWholeNumber(entry, &n) || n < s.low || n > s.high)
                    return entryNotA(entry,
                                     text::Format(text::kKindOneMinutes, s.low, s.high).c_str());
            }
            return {};
        case SettingType::kUser:
            return trimmed.empty() || IsUserName(trimmed) ? std::string() : notA();
        case SettingType::kSpaceReserve:
            // Passes when Setup::ReadMinFreeSpace yields a value for the untrimmed text.
            return trimmed.empty() || Setup::ReadMinFreeSpace(std::string(value)) ? std::string()
                                                                                  : notA();
    }
    return {};
}

namespace {

// Text as roff shows it: backslashes escaped, and no line taken for a request.
std::string Roff(std::string_view text) {
    std::string out;
    for (char c : text) {
        // \e prints a backslash, and \- makes a hyphen print as a minus sign, so "-n" becomes
        // "\-n".
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            out += c;
        }
    }
    // Only the first character can start a request, because each Roff call here begins a line or
    // follows text on the same line.
    if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
    return out;
}

}  // namespace

std::string SettingsManPage() {
    std::string page =
        ".SH SETTINGS\n"
        "Every setting of\n"
        ".IR korvane.ini ,\n"
        "section by section.\n"
        "Sections and keys are found without regard to case, and the first of a key counts.\n"
        "A value the server cannot use counts as the default, with a line in the log;\n"
        ".B korvane check\\-config\n"
        "calls it an error.\n";
    // Each section rescans every row, so the rows of a section need not be adjacent in the table.
    for (const std::string& section : SettingSections()) {
        page += ".SS [" + section + "]\n";
        for (const Setting& s : AllSettings()) {
            if (section != s.section) continue;
            std::string kind = SettingKind(s);
            // The kind starts a sentence in the page, so its first letter is raised.
            kind[0] = UpperAscii(kind[0]);
            // A row gives ".TP", then ".B" with the key, then the kind, "; default " and the
            // default (or "empty by default") and a period, then the help on its own line. For
            // SmtpPort, for example, the default part reads "default 25.".
            page += ".TP\n.B " + std::string(s.key) + "\n" + Roff(kind) + "; " +
                    (std::string_view(s.def).empty() ? std::string("empty by default")
                                                     : "default " + Roff(s.def)) +
                    ".\n" + Roff(s.help) + "\n";
        }
    }
    return page;
}

}  // namespace korvane
