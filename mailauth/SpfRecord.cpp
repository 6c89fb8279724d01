/*
 * Checks and parses SPF record text and expands its macros. ParseSpfRecord walks the record term
 * by term after the "v=spf1" prefix. A term is a modifier when an "=" comes before any ":" or "/",
 * and otherwise a qualified mechanism whose target domain, CIDR lengths or network is validated.
 * IsMacroString, IsTargetDomain and ExpandMacros all rely on ReadMacro to recognise one
 * macro-expand, so syntax checking and expansion accept the same forms. ExpandMacros fills each
 * macro from an SpfMacroContext, then splits, reverses, truncates and rejoins the value, and
 * TrimmedDomain cuts an expanded name to at most 253 characters.
 */
#include "mailauth/SpfRecord.h"

#include <algorithm>

#include "base/Strings.h"
#include "base/TextFormat.h"
#include "mailauth/DnsExchange.h"

namespace korvane::mailauth {

namespace {

// The characters a macro may list as split points; when a macro lists none, ExpandMacros splits at
// "." only.
constexpr std::string_view kDelimiters = ".-+,/_=";

bool IsAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsAlnum(char c) {
    return IsAlpha(c) || IsDigit(c);
}

// One macro-expand at text[pos] ("%{...}", "%%", "%_", "%-"); its length, or 0 when it is none.
struct Macro {
    char letter = 0;           // 0 for %%, %_ and %-
    std::string_view literal;  // what %%, %_ and %- stand for
    std::size_t digits = 0;
    bool hasDigits = false;
    bool reverse = false;
    std::string delimiters;
};

// Needs at least two characters from pos. The letter is matched without regard to case by OR-ing
// 0x20, which maps A-Z onto a-z; c, r and t are accepted only when explanation is true. The digit
// count is capped at 1000 so a long number cannot overflow. Example: "%{d2r.}" gives letter 'd',
// digits 2, reverse, delimiters ".", and length 7.
std::size_t ReadMacro(std::string_view text, std::size_t pos, bool explanation, Macro& m) {
    if (pos + 1 >= text.size() || text[pos] != '%') return 0;
    const char next = text[pos + 1];
    if (next == '%' || next == '_' || next == '-') {
        // %% stands for a percent sign, %_ for a space, and %- for the already escaped space
        // "%20".
        m.literal = next == '%' ? "%" : next == '_' ? " " : "%20";
        return 2;
    }
    // The pos + 2 test makes sure a letter follows "{" before it is read.
    if (next != '{' || pos + 2 >= text.size()) return 0;
    std::size_t i = pos + 2;
    char letter = static_cast<char>(text[i] | 0x20);
    if (std::string_view("slodiphv").find(letter) == std::string_view::npos &&
        !(explanation && std::string_view("crt").find(letter) != std::string_view::npos)) {
        return 0;
    }
    // Keeps the letter's original case, because an upper-case letter makes ExpandMacros URL-escape
    // the value.
    m.letter = text[i++];
    while (i < text.size() && IsDigit(text[i])) {
        m.hasDigits = true;
        m.digits =
            std::min<std::size_t>(m.digits * 10 + static_cast<std::size_t>(text[i] - '0'), 1000);
        ++i;
    }
    if (i < text.size() && (text[i] == 'r' || text[i] == 'R')) {
        m.reverse = true;
        ++i;
    }
    while (i < text.size() && kDelimiters.find(text[i]) != std::string_view::npos) {
        m.delimiters += text[i++];
    }
    if (i >= text.size() || text[i] != '}') return 0;
    if (m.hasDigits && m.digits == 0) return 0;  // the number of parts, when given, is not 0
    return i + 1 - pos;
}

// Printable ASCII other than space and "%"; a "%" must always start a macro-expand.
bool IsMacroLiteral(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x21 && u <= 0x7e && c != '%';
}

// RFC 3986's unreserved characters stay; the rest are %-escaped (upper-case macro letters).
std::string UrlEscape(std::string_view text) {
    // Each byte outside the kept set becomes "%" and two upper-case hex digits, so "@" (0x40)
    // becomes "%40".
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        if (IsAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            const auto u = static_cast<unsigned char>(c);
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 0x0f];
        }
    }
    return out;
}

// A top label starts and ends with a letter or digit, holds only letters, digits and hyphens, and
// is not all digits: "com" and "x-1" pass, "123" fails.
bool IsTopLabel(std::string_view label) {
    if (label.empty() || !IsAlnum(label.front()) || !IsAlnum(label.back())) return false;
    bool alpha = false, hyphen = false;
    for (char c : label) {
        if (c == '-') {
            hyphen = true;
        } else if (IsAlpha(c)) {
            alpha = true;
        } else if (!IsDigit(c)) {
            return false;
        }
    }
    return alpha || hyphen;
}

// A CIDR length: "0" or digits without a leading zero, at most max.
bool ReadCidr(std::string_view digits, int max, int& out) {
    // At most three digits, so stoi cannot overflow. The next line rejects "032" but lets "0"
    // through.
    if (digits.empty() || digits.size() > 3 || !std::all_of(digits.begin(), digits.end(), IsDigit))
        return false;
    if (digits.size() > 1 && digits.front() == '0') return false;
    out = std::stoi(std::string(digits));
    return out <= max;
}

// Writes the reason only when the caller passed somewhere to put it.
std::optional<SpfRecord> Fail(std::string* error, std::string why) {
    if (error) *error = std::move(why);
    return std::nullopt;
}

}  // namespace

std::string_view SpfResultName(SpfResult r) {
    switch (r) {
        case SpfResult::kNone:
            return "none";
        case SpfResult::kNeutral:
            return "neutral";
        case SpfResult::kPass:
            return "pass";
        case SpfResult::kFail:
            return "fail";
        case SpfResult::kSoftFail:
            return "softfail";
        case SpfResult::kTempError:
            return "temperror";
        case SpfResult::kPermError:
            return "permerror";
    }
    return "none";
}

// "v=spf1 a" and "V=SPF1" pass; "v=spf10" fails because a seventh character must be a space.
bool IsSpfRecord(std::string_view text) {
    return text.size() >= 6 && SameText(text.substr(0, 6), "v=spf1") &&
           (text.size() == 6 || text[6] == ' ');
}

// Reads one literal or one macro-expand at a time. Any "%" that does not begin a valid
// macro-expand rejects the whole string. Spaces are literals only in explanations. Empty text
// passes.
bool IsMacroString(std::string_view text, bool explanation) {
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '%') {
            Macro m;
            std::size_t n = ReadMacro(text, i, explanation, m);
            if (n == 0) return false;
            i += n;
        } else if (IsMacroLiteral(text[i]) || (explanation && text[i] == ' ')) {
            ++i;
        } else {
            return false;
        }
    }
    return true;
}

// The loop first looks for a macro-expand ending exactly at the end of the text. ReadMacro cannot
// return 0 there, because IsMacroString has already accepted the text. Otherwise the last label
// must be a top label, ignoring one trailing dot, and a name with no dot fails. "example.com." and
// "%{d}" pass; "localhost" fails.
bool IsTargetDomain(std::string_view text) {
    if (text.empty() || !IsMacroString(text, false)) return false;
    // Ends in a macro-expand ...
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '%') {
            Macro m;
            std::size_t n = ReadMacro(text, i, false, m);
            if (i + n == text.size()) return true;
            i += n;
        } else {
            ++i;
        }
    }
    // ... or in "." toplabel, with an optional final dot.
    std::string_view rest = text;
    if (rest.back() == '.') rest.remove_suffix(1);
    std::size_t dot = rest.rfind('.');
    if (dot == std::string_view::npos) return false;
    return IsTopLabel(rest.substr(dot + 1));
}

// Drops one trailing dot, then removes whole labels from the left while more than 253 characters
// remain. A name that is still too long with no dot left gives an empty string.
std::string TrimmedDomain(std::string name) {
    if (!name.empty() && name.back() == '.') name.pop_back();
    while (name.size() > 253) {
        std::size_t dot = name.find('.');
        if (dot == std::string::npos) return {};
        name.erase(0, dot + 1);
    }
    return name;
}

// out is cleared first, so on kSyntax or kBlocked it holds a partial expansion. Each value is
// split at its delimiters, reversed if asked, cut to the right-most parts and joined with dots.
// With domain "mail.example.com", %{d2} gives "example.com" and %{dr} gives "com.example.mail".
MacroStatus ExpandMacros(std::string_view text, const SpfMacroContext& c, bool explanation,
                         std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '%') {
            // Literals: printable ASCII; explanations may hold spaces too.
            if (!IsMacroLiteral(text[i]) && !(explanation && text[i] == ' '))
                return MacroStatus::kSyntax;
            out += text[i++];
            continue;
        }
        Macro m;
        std::size_t n = ReadMacro(text, i, explanation, m);
        if (n == 0) return MacroStatus::kSyntax;
        i += n;
        // %%, %_ and %- add their literal and have no value to split.
        if (!m.literal.empty()) {
            out += m.literal;
            continue;
        }
        std::string value;
        switch (static_cast<char>(m.letter | 0x20)) {
            case 's':
                value = c.sender;
                break;
            case 'l':
                value = c.localPart;
                break;
            case 'o':
                value = c.senderDomain;
                break;
            case 'd':
                value = c.domain;
                break;
            case 'i':
                value = c.ip.Dotted();
                break;
            case 'v':
                value = c.ip.IsV6() ? "ip6" : "in-addr";
                break;
            case 'h':
                value = c.helo;
                break;
            case 'c':
                value = c.ip.Text();
                break;
            case 'r':
                // With no receiver name configured, %{r} expands to "unknown".
                value = c.receiver.empty() ? "unknown" : c.receiver;
                break;
            case 't':
                value = std::to_string(c.now);
                break;
            // When no validatedName function is set, %{p} is "unknown". A nullopt answer means the
            // client's name is not yet known, so expansion stops with kBlocked.
            case 'p': {
                std::optional<std::string> name =
                    c.validatedName ? c.validatedName() : std::optional<std::string>("unknown");
                if (!name) return MacroStatus::kBlocked;
                value = *name;
                break;
            }
        }
        // Split at the delimiters, reverse, keep the right-hand parts, join with dots.
        const std::string delimiters = m.delimiters.empty() ? "." : m.delimiters;
        std::vector<std::string> parts;
        std::string part;
        for (char ch : value) {
            if (delimiters.find(ch) != std::string::npos) {
                // Adjacent delimiters give empty parts, which are kept: "a..b" stays "a..b". With
                // delimiter "-", "a-b" becomes "a.b".
                parts.push_back(part);
                part.clear();
            } else {
                part += ch;
            }
        }
        parts.push_back(part);
        if (m.reverse) std::reverse(parts.begin(), parts.end());
        // Keeps the last digits parts after any reversal; a count at least as large as the number
        // of parts keeps them all.
        if (m.hasDigits && m.digits < parts.size())
            parts.erase(parts.begin(), parts.end() - static_cast<std::ptrdiff_t>(m.digits));
        std::string joined;
        for (std::size_t p = 0; p < parts.size(); ++p) {
            if (p > 0) joined += '.';
            joined += parts[p];
        }
        // An upper-case macro letter URL-escapes the joined value, for example %{S}.
        out += (m.letter >= 'A' && m.letter <= 'Z') ? UrlEscape(joined) : joined;
        if (out.size() > 8192) return MacroStatus::kSyntax;  // no expansion grows without bound
    }
    return MacroStatus::kOk;
}

// Stops at the first bad term and reports the reason through error. Terms are the runs between
// spaces, and repeated spaces are skipped.
std::optional<SpfRecord> ParseSpfRecord(std::string_view text, std::string* error) {
    if (!IsSpfRecord(text)) return Fail(error, text::kSpfNotARecord);
    // Every byte must be printable ASCII or a space, so a tab or a byte above 0x7e rejects the
    // record.
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7e) return Fail(error, text::kSpfNotAscii);
    }
    SpfRecord record;
    std::size_t pos = 6;
    while (pos < text.size()) {
        if (text[pos] == ' ') {
            ++pos;
            continue;
        }
        std::size_t end = text.find(' ', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view term = text.substr(pos, end - pos);
        pos = end;
        // The failure message names the offending term.
        auto bad = [&]() { return Fail(error, text::Format(text::kSpfBadTerm, term)); };

        // A modifier: name "=" before any ":" or "/".
        std::size_t eq = term.find('=');
        std::size_t stop = term.find_first_of(":/");
        // The "=" must come before any ":" or "/", so "include:x=y" is read as a mechanism and
        // "exp=x" as a modifier.
        if (eq != std::string_view::npos && (stop == std::string_view::npos || eq < stop) &&
            eq > 0 && IsAlpha(term[0])) {
            std::string_view name = term.substr(0, eq);
            std::string_view value = term.substr(eq + 1);
            if (!std::all_of(name.begin(), name.end(), [](char c) {
                    return IsAlnum(c) || c == '-' || c == '_' || c == '.';
                })) {
                return bad();
            }
            // redirect and exp may each appear once and must be target domains. Other modifier
            // names only need a macro-string value and are then dropped.
            if (SameText(name, "redirect") || SameText(name, "exp")) {
                auto& slot = SameText(name, "redirect") ? record.redirect : record.exp;
                if (slot) return Fail(error, text::Format(text::kSpfModifierTwice, name));
                if (!IsTargetDomain(value)) return bad();
                slot = std::string(value);
            } else if (!IsMacroString(value, false)) {
                return bad();
            }
            continue;
        }

        SpfMechanism m;
        m.text = std::string(term);
        std::string_view rest = term;
        // The term is never empty, because spaces were skipped above. Without a qualifier sign the
        // qualifier stays at its default, pass.
        switch (rest.front()) {
            case '+':
                m.qualifier = SpfResult::kPass;
                rest.remove_prefix(1);
                break;
            case '-':
                m.qualifier = SpfResult::kFail;
                rest.remove_prefix(1);
                break;
            case '~':
                m.qualifier = SpfResult::kSoftFail;
                rest.remove_prefix(1);
                break;
            case '?':
                m.qualifier = SpfResult::kNeutral;
                rest.remove_prefix(1);
                break;
            default:
                break;
        }
        // The name ends at the first ":" or "/", and arg keeps that character.
        std::size_t nameEnd = rest.find_first_of(":/");
        std::string_view name = rest.substr(0, nameEnd);
        std::string_view arg =
            nameEnd == std::string_view::npos ? std::string_view() : rest.substr(nameEnd);
        using K = SpfMechanism::Kind;
        if (SameText(name, "all")) {
            if (!arg.empty()) return bad();
            m.kind = K::kAll;
        } else if (SameText(name, "include") || SameText(name, "exists")) {
            m.kind = SameText(name, "include") ? K::kInclude : K::kExists;
            // include and exists need ":" followed by a target domain.
            if (arg.size() < 2 || arg.front() != ':' || !IsTargetDomain(arg.substr(1)))
                return bad();
            m.targetDomain = std::string(arg.substr(1));
        } else if (SameText(name, "a") || SameText(name, "mx")) {
            m.kind = SameText(name, "a") ? K::kA : K::kMx;
            // The dual CIDR length at the end: "/n", "//n" or "/n//n". A "/" followed by
            // anything but digits belongs to the target domain.
            auto digitsAfter = [&](std::size_t at) {
                std::string_view d = arg.substr(at);
                return !d.empty() && std::all_of(d.begin(), d.end(), IsDigit);
            };
            // Example: in "a:example.com/24//64", the "//64" suffix gives cidr6 64, then "/24"
            // gives cidr4 24, and ":example.com" remains. For "a//64", arg becomes empty.
            std::size_t dbl = arg.rfind("//");
            if (dbl != std::string_view::npos && digitsAfter(dbl + 2)) {
                if (!ReadCidr(arg.substr(dbl + 2), 128, m.cidr6)) return bad();
                arg = arg.substr(0, dbl);
            }
            std::size_t slash = arg.rfind('/');
            if (slash != std::string_view::npos && digitsAfter(slash + 1)) {
                if (!ReadCidr(arg.substr(slash + 1), 32, m.cidr4)) return bad();
                arg = arg.substr(0, slash);
            }
            // When nothing remains after the CIDR suffixes, targetDomain stays empty and means the
            // current domain.
            if (!arg.empty()) {
                if (arg.size() < 2 || arg.front() != ':' || !IsTargetDomain(arg.substr(1)))
                    return bad();
                m.targetDomain = std::string(arg.substr(1));
            }
        } else if (SameText(name, "ptr")) {
            m.kind = K::kPtr;
            if (!arg.empty()) {
                if (arg.size() < 2 || arg.front() != ':' || !IsTargetDomain(arg.substr(1)))
                    return bad();
                m.targetDomain = std::string(arg.substr(1));
            }
        } else if (SameText(name, "ip4") || SameText(name, "ip6")) {
            const bool v6 = SameText(name, "ip6");
            m.kind = v6 ? K::kIp6 : K::kIp4;
            // ip4 and ip6 need ":" and a non-empty value.
            if (arg.size() < 2 || arg.front() != ':') return bad();
            arg.remove_prefix(1);
            std::size_t slash = arg.find('/');
            int& cidr = v6 ? m.cidr6 : m.cidr4;
            // The CIDR length follows the first "/"; without one, the defaults 32 and 128 stay.
            if (slash != std::string_view::npos) {
                if (!ReadCidr(arg.substr(slash + 1), v6 ? 128 : 32, cidr)) return bad();
                arg = arg.substr(0, slash);
            }
            // ip4 takes a dotted quad only, ip6 an IPv6 text (a mapped address included).
            m.network = IpAddress::Parse(arg);
            // An address is dotted when it has no ":". ip4 must be dotted and not parse as IPv6,
            // and ip6 must contain a ":".
            const bool dotted = arg.find(':') == std::string_view::npos;
            if (!m.network || (v6 ? dotted : !dotted || m.network->IsV6())) return bad();
            if (v6 && !m.network->IsV6()) {
                // ::ffff:a.b.c.d reads as IPv4; it matches IPv4 clients with the prefix less 96.
                if (cidr < 96) return bad();
                m.kind = K::kIp4;
                m.cidr4 = cidr - 96;
            }
        } else {
            // Any other mechanism name rejects the whole record.
            return Fail(error, text::Format(text::kSpfUnknownMechanism, term));
        }
        record.mechanisms.push_back(std::move(m));
    }
    return record;
}

}  // namespace korvane::mailauth
