/*
 * Parses a semicolon-separated tag=value list into a TagList, recording where each value lies in
 * the text, and offers helpers that strip whitespace from values and split them into trimmed
 * parts.
 */
#include "mailauth/TagList.h"

#include "base/Strings.h"
#include "base/TextFormat.h"

namespace korvane::mailauth {

namespace {

bool IsFws(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Strips spaces, tabs, CR and LF from both ends.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsFws(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsFws(s.back())) s.remove_suffix(1);
    return s;
}

bool IsAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A letter followed by letters, digits or underscores.
bool IsTagName(std::string_view name) {
    if (name.empty() || !IsAlpha(name.front())) return false;
    for (char c : name) {
        if (!IsAlpha(c) && !(c >= '0' && c <= '9') && c != '_') return false;
    }
    return true;
}

}  // namespace

// A linear search with an exact, case-sensitive name match; nullptr when the name is absent.
const Tag* TagList::Find(std::string_view name) const {
    for (const Tag& t : tags) {
        if (t.name == name) return &t;
    }
    return nullptr;
}

// Blank segments, as from a trailing ";" or ";;", are skipped. A missing "=", a bad name, a
// repeated name, more than kMaxTags tags, or a control or non-ASCII byte in a value fails the
// whole list.
std::optional<TagList> ParseTagList(std::string_view text, std::string* error) {
    auto fail = [&](std::string why) -> std::optional<TagList> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    TagList list;
    std::size_t pos = 0;
    // The <= lets the loop visit the empty segment after a final ";"; the break below ends it.
    while (pos <= text.size()) {
        std::size_t semi = text.find(';', pos);
        std::size_t end = semi == std::string_view::npos ? text.size() : semi;
        std::string_view tag = text.substr(pos, end - pos);
        if (!Trim(tag).empty()) {
            std::size_t eq = tag.find('=');
            if (eq == std::string_view::npos) return fail(text::kAuthTagNoEquals);
            std::string_view name = Trim(tag.substr(0, eq));
            if (!IsTagName(name)) return fail(text::kAuthTagBadName);
            if (list.Find(name)) return fail(text::Format(text::kAuthTagTwice, name));
            if (list.tags.size() >= kMaxTags) return fail(text::kAuthTagTooMany);
            std::string_view value = Trim(tag.substr(eq + 1));
            for (char c : value) {
                const auto u = static_cast<unsigned char>(c);
                if (!IsFws(c) && (u < 0x21 || u > 0x7e)) {
                    return fail(text::Format(text::kAuthTagBadChar, name));
                }
            }
            // The stored offsets cover the untrimmed value: from just after "=" up to the ";" or
            // the end of the text.
            list.tags.push_back({std::string(name), std::string(value), pos + eq + 1, end});
        }
        if (semi == std::string_view::npos) break;
        pos = semi + 1;
    }
    return list;
}

std::string WithoutBlanks(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (!IsFws(c)) out += c;
    }
    return out;
}

// Always returns at least one part: empty input gives one empty string, and empty parts between
// separators are kept after trimming.
std::vector<std::string> SplitList(std::string_view value, char separator) {
    std::vector<std::string> parts;
    std::size_t pos = 0;
    for (;;) {
        std::size_t at = value.find(separator, pos);
        std::string_view part =
            value.substr(pos, at == std::string_view::npos ? std::string_view::npos : at - pos);
        parts.emplace_back(Trim(part));
        if (at == std::string_view::npos) break;
        pos = at + 1;
    }
    return parts;
}

}  // namespace korvane::mailauth
