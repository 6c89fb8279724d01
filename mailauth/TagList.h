#pragma once

// The tag=value lists of DKIM signatures and key records and of DMARC records (RFC 6376, 3.2):
// "tag=value" pairs separated by ";", blanks and folding allowed around names and values.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::mailauth {

struct Tag {
    std::string name;   // as written
    std::string value;  // without the blanks around it; blanks inside kept
    // Where the value lies in the parsed text: from just after "=" to the ";" or the end,
    // blanks around it included.
    std::size_t spanBegin = 0;
    std::size_t spanEnd = 0;
};

struct TagList {
    std::vector<Tag> tags;
    // The tag of that name (compared exactly: tag names are case-sensitive), or null.
    const Tag* Find(std::string_view name) const;
};

// Parses a tag list; nullopt (with the reason in error) for a tag without "=", a name that is
// not letters, digits and "_" beginning with a letter, a tag given twice, or a value character
// outside the printable ASCII range. Empty entries (";;", a final ";") are allowed. At most
// kMaxTags tags.
std::optional<TagList> ParseTagList(std::string_view text, std::string* error);
inline constexpr std::size_t kMaxTags = 64;

// The value without any blanks or line breaks (for Base64 values and lists).
std::string WithoutBlanks(std::string_view value);

// Splits at a separator character, each part without blanks around it.
std::vector<std::string> SplitList(std::string_view value, char separator);

}  // namespace korvane::mailauth
