/*
 * Parses MIME header fields. ForEachField splits a raw header into named fields, each including
 * its continuation lines; FindField and Unfold build on it. A Scanner reads structured values and
 * skips blanks and parenthesised comments between their pieces. ParseContentType,
 * ParseDisposition, ParseToken and ParseLanguages each drive their own Scanner. ParseParams
 * collects ";"-separated parameters and joins RFC 2231 segments into one parameter.
 */
#include "message/MimeHeader.h"

#include <algorithm>
#include <map>

namespace korvane::mime {

namespace {

char Lower(char c) {
    // Only ASCII letters change case, and no locale is consulted.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

bool IsBlank(char c) {
    // CR and LF count as blanks here, so folded values scan as one line.
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// RFC 2045 tspecials, which end a token.
bool IsTokenChar(char ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    // Because of the unsigned cast, bytes above 0x7F are token characters.
    if (c <= 0x20 || c == 0x7F) return false;
    switch (c) {
        case '(':
        case ')':
        case '<':
        case '>':
        case '@':
        case ',':
        case ';':
        case ':':
        case '\\':
        case '"':
        case '/':
        case '[':
        case ']':
        case '?':
        case '=':
            return false;
        default:
            return true;
    }
}

// Reads a structured value: blanks and comments between its pieces are skipped.
class Scanner {
  public:
    explicit Scanner(std::string_view text) : text_(text) {}

    // Peek, AtEnd and Token skip blanks and comments first, so even a query moves at_ forward.
    bool AtEnd() {
        SkipCfws();
        return at_ >= text_.size();
    }
    char Peek() {
        SkipCfws();
        return at_ < text_.size() ? text_[at_] : '\0';
    }
    bool Take(char c) {
        if (Peek() != c) return false;
        ++at_;
        return true;
    }
    // Returns an empty string without moving when the next character is not a token character.
    std::string Token() {
        SkipCfws();
        std::size_t from = at_;
        while (at_ < text_.size() && IsTokenChar(text_[at_])) ++at_;
        return std::string(text_.substr(from, at_ - from));
    }
    // A parameter value: a quoted string, or (leniently) everything up to ";" or a blank.
    std::string Value() {
        SkipCfws();
        if (at_ < text_.size() && text_[at_] == '"') return Quoted();
        std::size_t from = at_;
        while (at_ < text_.size() && text_[at_] != ';' && !IsBlank(text_[at_])) ++at_;
        return std::string(text_.substr(from, at_ - from));
    }
    // Skips to the next ";" outside a quoted string (or to the end).
    void SkipToSemicolon() {
        bool quoted = false;
        // The scan stops on the ";" itself, leaving it for the caller's Take. A backslash inside
        // quotes skips the character after it.
        for (; at_ < text_.size(); ++at_) {
            char c = text_[at_];
            if (quoted && c == '\\') {
                ++at_;
            } else if (c == '"') {
                quoted = !quoted;
            } else if (c == ';' && !quoted) {
                return;
            }
        }
    }

  private:
    std::string Quoted() {
        ++at_;
        std::string out;
        while (at_ < text_.size()) {
            char c = text_[at_++];
            if (c == '"') return out;
            if (c == '\\' && at_ < text_.size()) c = text_[at_++];
            if (c == '\r' || c == '\n') continue;  // folding inside a quoted string
            out += c;
        }
        // An unterminated quoted string yields everything up to the end.
        return out;
    }
    void SkipCfws() {
        while (at_ < text_.size()) {
            char c = text_[at_];
            if (IsBlank(c)) {
                ++at_;
            } else if (c == '(') {
                // The first "(" raises depth to 1, so nested pairs must balance before the comment
                // ends. An unclosed comment swallows the rest of the value.
                int depth = 0;
                while (at_ < text_.size()) {
                    char d = text_[at_++];
                    if (d == '\\') {
                        ++at_;
                    } else if (d == '(') {
                        ++depth;
                    } else if (d == ')' && --depth == 0) {
                        break;
                    }
                }
            } else {
                return;
            }
        }
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

// ";" attribute "=" value, to the end; RFC 2231 continuations joined.
std::vector<Param> ParseParams(Scanner& s) {
    std::vector<Param> raw;
    while (!s.AtEnd()) {
        // Text that is not a ";" where one is expected is skipped up to the next ";". For "; a=1;
        // junk; b=2" this keeps a and b.
        if (!s.Take(';')) {
            s.SkipToSemicolon();
            continue;
        }
        if (s.AtEnd()) break;
        std::string name = s.Token();
        // A parameter without "=" is dropped.
        if (name.empty() || !s.Take('=')) {
            s.SkipToSemicolon();
            continue;
        }
        std::string value = s.Value();
        raw.push_back({std::move(name), std::move(value)});
    }
    // name*N or name*N*: segments of one parameter, joined in order of N.
    struct Segments {
        std::size_t first;  // position of the first segment among the results
        std::map<unsigned, std::pair<std::string, bool>> parts;
    };
    std::vector<Param> out;
    std::map<std::string, Segments> joined;
    for (Param& p : raw) {
        std::size_t star = p.name.find('*');
        // The star must be followed by something. "title*" alone stays an ordinary parameter,
        // while "title*0*" gives rest "0" with extended set.
        if (star != std::string::npos && star + 1 < p.name.size()) {
            std::string_view rest = std::string_view(p.name).substr(star + 1);
            bool extended = rest.back() == '*';
            if (extended) rest.remove_suffix(1);
            bool digits =
                !rest.empty() && rest.size() <= 3 &&
                std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
            if (digits) {
                std::string base = p.name.substr(0, star);
                std::string key;
                // Segment names are joined without regard to case. The joined parameter keeps the
                // spelling of the first segment met.
                for (char c : base) key += Lower(c);
                unsigned n = static_cast<unsigned>(std::stoul(std::string(rest)));
                auto [it, fresh] = joined.try_emplace(key);
                if (fresh) {
                    // The joined parameter takes the place of its first segment, so its order
                    // among the other parameters stays as written.
                    it->second.first = out.size();
                    out.push_back({base, {}});
                }
                // A repeated segment number keeps the value seen first.
                it->second.parts.emplace(n, std::make_pair(std::move(p.value), extended));
                continue;
            }
        }
        out.push_back(std::move(p));
    }
    for (auto& [key, segments] : joined) {
        Param& p = out[segments.first];
        // Segments join in numeric order, gaps ignored. The trailing "*" follows the lowest
        // segment: title*0*=us-ascii'en'a and title*1=b give the name "title*" and the value
        // "us-ascii'en'ab".
        bool extended = !segments.parts.empty() && segments.parts.begin()->second.second;
        for (auto& [n, part] : segments.parts) p.value += part.first;
        if (extended) p.name += '*';
    }
    return out;
}

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

void ForEachField(std::string_view header,
                  const std::function<void(std::string_view, std::string_view)>& fn) {
    std::size_t at = 0;
    while (at < header.size()) {
        std::size_t lineEnd = header.find('\n', at);
        std::size_t next = lineEnd == std::string_view::npos ? header.size() : lineEnd + 1;
        std::string_view line = header.substr(at, next - at);
        // Stops at the empty line, so a header followed by a body can be passed in whole.
        if (line == "\r\n" || line == "\n") return;  // the empty line that ends the header
        // A continuation with no field before it is skipped.
        if (line[0] == ' ' || line[0] == '\t') {
            at = next;  // a continuation without a field before it
            continue;
        }
        // The field runs on over its continuation lines.
        std::size_t end = next;
        while (end < header.size() && (header[end] == ' ' || header[end] == '\t')) {
            std::size_t lf = header.find('\n', end);
            end = lf == std::string_view::npos ? header.size() : lf + 1;
        }
        // The colon is looked for only on the field's first physical line. A line without one is
        // skipped together with its continuations.
        std::size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            std::string_view name = line.substr(0, colon);
            while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
                name.remove_suffix(1);
            // The value keeps the line breaks of its continuations; only the final line end is cut
            // off, and Unfold removes the rest.
            std::string_view value = header.substr(at + colon + 1, end - at - colon - 1);
            if (value.ends_with("\r\n")) {
                value.remove_suffix(2);
            } else if (value.ends_with('\n')) {
                value.remove_suffix(1);
            }
            if (!name.empty()) fn(name, value);
        }
        at = end;
    }
}

std::optional<std::string_view> FindField(std::string_view header, std::string_view name) {
    std::optional<std::string_view> found;
    // The first field with the name wins; later ones are still visited but ignored.
    ForEachField(header, [&](std::string_view n, std::string_view v) {
        if (!found && EqualsNoCase(n, name)) found = v;
    });
    return found;
}

// Only CR and LF are removed, so " a\r\n b" becomes " a b", and only leading blanks are then
// trimmed, giving "a b".
std::string Unfold(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c != '\r' && c != '\n') out += c;
    }
    std::size_t start = out.find_first_not_of(" \t");
    return start == std::string::npos ? std::string() : out.substr(start);
}

ContentType ParseContentType(std::string_view value) {
    Scanner s(value);
    ContentType ct;
    ct.type = s.Token();
    // An empty type is what marks a value that could not be parsed; no parameters are read then.
    if (!s.Take('/')) {
        ct.type.clear();
        return ct;
    }
    ct.subtype = s.Token();
    if (ct.type.empty() || ct.subtype.empty()) {
        ct.type.clear();
        ct.subtype.clear();
        return ct;
    }
    ct.params = ParseParams(s);
    return ct;
}

Disposition ParseDisposition(std::string_view value) {
    Scanner s(value);
    Disposition d;
    d.value = s.Token();
    if (!d.value.empty()) d.params = ParseParams(s);
    return d;
}

std::string ParseToken(std::string_view value) {
    Scanner s(value);
    return s.Token();
}

std::vector<std::string> ParseLanguages(std::string_view value) {
    std::vector<std::string> out;
    Scanner s(value);
    while (!s.AtEnd()) {
        std::string tag = s.Token();
        bool comma = s.Take(',');
        // Token does not move on a character that is neither a token nor a comma, so stopping here
        // is what ends the loop.
        if (tag.empty() && !comma) break;  // something that is neither
        if (!tag.empty()) out.push_back(std::move(tag));
    }
    return out;
}

std::optional<std::string> FindParam(const std::vector<Param>& params, std::string_view name) {
    for (const Param& p : params) {
        // Names are compared whole, so "title" does not find a joined "title*".
        if (EqualsNoCase(p.name, name)) return p.value;
    }
    return std::nullopt;
}

}  // namespace korvane::mime
