#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::mime {

// Reading a header block (RFC 5322, with MIME's structured fields of RFC 2045, 2183 and
// 2231) as bytes: fields with their exact values, no limit on length, NULs and 8-bit kept.

// Calls fn(name, value) for each field of the header in order: the name as written, the
// value after the colon (leading blanks included) up to the field's last line end, folding
// line ends kept. A line without a colon is passed over; the header ends at an empty line.
void ForEachField(std::string_view header,
                  const std::function<void(std::string_view name, std::string_view value)>& fn);

// The value of the first field named name (ignoring case), or nothing.
std::optional<std::string_view> FindField(std::string_view header, std::string_view name);

// A field value as one line: CR and LF removed, the rest kept (as IMAP's ENVELOPE has it),
// with leading blanks stripped.
std::string Unfold(std::string_view value);

struct Param {
    std::string name;
    std::string value;
};

// Content-Type: type "/" subtype *(";" parameter). Comments and blanks are skipped, values may
// be quoted; RFC 2231 continuations (name*0, name*1*, ...) are joined into one parameter, named
// "name*" when its value is in the extended form. Empty type or subtype when unreadable.
struct ContentType {
    std::string type;
    std::string subtype;
    std::vector<Param> params;
};
ContentType ParseContentType(std::string_view value);

// Content-Disposition: a token and parameters.
struct Disposition {
    std::string value;
    std::vector<Param> params;
};
Disposition ParseDisposition(std::string_view value);

// A single token value with comments and blanks around it removed (Content-Transfer-Encoding).
std::string ParseToken(std::string_view value);

// Content-Language: the comma-separated tags.
std::vector<std::string> ParseLanguages(std::string_view value);

// The value of a parameter (name compared ignoring case), or nothing.
std::optional<std::string> FindParam(const std::vector<Param>& params, std::string_view name);

bool EqualsNoCase(std::string_view a, std::string_view b);

}  // namespace korvane::mime
