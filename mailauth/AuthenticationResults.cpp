/*
 * Builds the Authentication-Results field this server writes, and strips from an incoming header
 * block the fields that claim its authserv-id. AuthenticationResultsField turns each result of the
 * report into one folded line and passes every outside text through Value, which makes it a token,
 * an address or a quoted string without control characters. The removal reads the block line by
 * line: StartsWithField spots a field's first line, its continuation lines are gathered, and
 * IsOurAuthenticationResults (through SkipCfws and AuthservIdOf) decides whether the whole field
 * is dropped.
 */
#include "mailauth/AuthenticationResults.h"

#include <algorithm>

#include "mailauth/DkimCanonical.h"

namespace korvane::mailauth {

namespace {

constexpr std::string_view kFieldName = "Authentication-Results";
constexpr std::size_t kMaxValue = 256;  // no property or reason is longer

bool IsTokenChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f &&
           std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

// Unlike IsTokenChar, '/', '?' and '=' pass here, so the local part of an address may hold them.
bool IsAtext(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f &&
           std::string_view("()<>@,;:\\\"[]").find(c) == std::string_view::npos;
}

// A property value: a token, an address of atext, or a quoted string. Control characters
// (line breaks above all) are dropped, and the length is bounded.
std::string Value(std::string_view raw) {
    std::string text;
    for (char c : raw) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes of 0x80 and above are kept, and since neither character test accepts them, such a
        // value ends up quoted.
        if (u >= 0x20 && u != 0x7f) text += c;
        // The bound counts kept characters before quoting, so a quoted value can exceed 256 with
        // its quotes and escapes.
        if (text.size() >= kMaxValue) break;
    }
    // An empty text has no '@' either, so it comes out as an empty quoted string.
    if (!text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar)) return text;
    const std::size_t at = text.rfind('@');
    if (at != std::string::npos && at + 1 < text.size() &&
        std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), IsAtext) &&
        std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at) + 1, text.end(), IsTokenChar)) {
        return text;
    }
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

std::string Reason(std::string_view reason) {
    return reason.empty() ? std::string() : " reason=" + Value(reason);
}

// Skips blanks, line breaks and comments (nested, at most 32 deep); returns the position after.
std::size_t SkipCfws(std::string_view text, std::size_t pos) {
    // depth counts the open parentheses; inside a comment a backslash skips the next character
    // too, so an escaped ')' does not close it, and an unclosed comment runs to the end.
    int depth = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        if (depth > 0) {
            if (c == '\\') {
                ++pos;
            } else if (c == '(') {
                // A 33rd nested '(' ends the scan at the end of the text, which AuthservIdOf takes
                // as having no id.
                if (++depth > 32) return text.size();
            } else if (c == ')') {
                --depth;
            }
            ++pos;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++pos;
        } else if (c == '(') {
            depth = 1;
            ++pos;
        } else {
            break;
        }
    }
    return pos;
}

// A line that begins an Authentication-Results field (name, blanks, colon).
bool StartsWithField(std::string_view line) {
    // A line shorter than the name, or one whose name is followed by anything but blanks and a
    // colon (Authentication-Results-X:), does not start a field.
    if (line.size() < kFieldName.size() || !SameText(line.substr(0, kFieldName.size()), kFieldName))
        return false;
    line.remove_prefix(kFieldName.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    return !line.empty() && line.front() == ':';
}

}  // namespace

// The results come in a fixed order (iprev, spf, each dkim entry in turn, dmarc), and absent ones
// are left out.
std::string AuthenticationResultsField(const AuthenticationReport& report) {
    std::vector<std::string> results;
    if (report.iprev) {
        std::string r =
            "iprev=" + Value(report.iprev->result) + " policy.iprev=" + Value(report.iprev->ip);
        if (!report.iprev->name.empty()) r += " (" + Value(report.iprev->name) + ")";
        results.push_back(r);
    }
    if (report.spf) {
        const SpfOutcome& spf = *report.spf;
        std::string r = "spf=" + std::string(SpfResultName(spf.result));
        if (spf.result != SpfResult::kPass && spf.result != SpfResult::kNone)
            r += Reason(spf.reason);
        // spfByHelo chooses the property: the checked domain under smtp.helo, otherwise the
        // identity under smtp.mailfrom.
        r += report.spfByHelo ? " smtp.helo=" + Value(spf.domain)
                              : " smtp.mailfrom=" + Value(spf.identity);
        results.push_back(r);
    }
    for (const DkimResult& d : report.dkim) {
        std::string r = "dkim=" + std::string(DkimStatusName(d.status));
        // A dkim=none entry carries no properties, even when its fields are set.
        if (d.status == DkimStatus::kNone) {
            results.push_back(r);
            continue;
        }
        if (d.status != DkimStatus::kPass) r += Reason(d.reason);
        if (!d.domain.empty()) r += " header.d=" + Value(d.domain);
        if (!d.selector.empty()) r += " header.s=" + Value(d.selector);
        if (!d.identity.empty()) r += " header.i=" + Value(d.identity);
        if (!d.algorithm.empty()) r += " header.a=" + Value(d.algorithm);
        if (!d.bPrefix.empty()) r += " header.b=" + Value(d.bPrefix);
        results.push_back(r);
    }
    if (report.dmarc) {
        const DmarcOutcome& m = *report.dmarc;
        std::string r = "dmarc=" + std::string(DmarcResultName(m.result));
        // Only pass and fail get the comment with the published and the applied policy.
        if (m.result == DmarcResult::kPass || m.result == DmarcResult::kFail) {
            r += " (p=" + std::string(DmarcPolicyName(m.policy)) +
                 " dis=" + std::string(DmarcPolicyName(m.applied)) + ")";
        }
        if (m.result != DmarcResult::kPass && m.result != DmarcResult::kNone) r += Reason(m.reason);
        if (!m.fromDomain.empty()) r += " header.from=" + Value(m.fromDomain);
        results.push_back(r);
    }
    std::string field = std::string(kFieldName) + ": " + Value(report.authservId) + ";";
    // With no results, the field is one line: the id, then "; none".
    if (results.empty()) return field + " none\r\n";
    for (std::size_t i = 0; i < results.size(); ++i) {
        // Each result is folded onto its own line, opened by CR LF and a tab; every result but the
        // last ends with ';'.
        field += "\r\n\t" + results[i] + (i + 1 < results.size() ? ";" : "");
    }
    return field + "\r\n";
}

std::string AuthservIdOf(std::string_view value) {
    std::size_t pos = SkipCfws(value, 0);
    if (pos >= value.size()) return {};
    std::string id;
    if (value[pos] == '"') {
        for (++pos; pos < value.size() && value[pos] != '"'; ++pos) {
            // A backslash takes the next character literally; an unterminated quote returns what
            // was read up to the end.
            if (value[pos] == '\\' && pos + 1 < value.size()) ++pos;
            id += value[pos];
            // An id over 256 characters gives empty, which IsOurAuthenticationResults treats as
            // not ours.
            if (id.size() > kMaxValue) return {};
        }
        return id;
    }
    // An unquoted id ends at the first character outside atext: "example.org; spf=pass" yields
    // example.org.
    while (pos < value.size() && IsAtext(value[pos]) && value[pos] != ';') {
        id += value[pos++];
        if (id.size() > kMaxValue) return {};
    }
    return id;
}

bool IsOurAuthenticationResults(std::string_view field, std::string_view authservId) {
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view name = field.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (!SameText(name, kFieldName)) return false;
    const std::string id = AuthservIdOf(field.substr(colon + 1));
    // An empty id never matches, whatever authservId is.
    return !id.empty() && SameText(id, authservId);
}

std::string WithoutOurAuthenticationResults(std::string_view headerBlock,
                                            std::string_view authservId) {
    std::string out;
    out.reserve(headerBlock.size());
    // Set on a field's first line, dropping holds through its continuation lines and is reset at
    // the next field's first line.
    bool dropping = false;
    std::size_t pos = 0;
    while (pos < headerBlock.size()) {
        std::size_t lf = headerBlock.find('\n', pos);
        // Each line keeps its LF (and any CR before it), so kept lines are copied byte for byte; a
        // last line without LF runs to the end of the block.
        std::size_t end = lf == std::string_view::npos ? headerBlock.size() : lf + 1;
        std::string_view line = headerBlock.substr(pos, end - pos);
        const bool continuation = !line.empty() && (line[0] == ' ' || line[0] == '\t');
        if (!continuation) {
            dropping = false;
            if (StartsWithField(line)) {
                // The field's whole text: this line and its continuation lines.
                std::size_t fieldEnd = end;
                // This look-ahead only decides; the outer loop still visits each continuation line
                // and drops or keeps it by dropping.
                while (fieldEnd < headerBlock.size() &&
                       (headerBlock[fieldEnd] == ' ' || headerBlock[fieldEnd] == '\t')) {
                    std::size_t next = headerBlock.find('\n', fieldEnd);
                    fieldEnd = next == std::string_view::npos ? headerBlock.size() : next + 1;
                }
                dropping =
                    IsOurAuthenticationResults(headerBlock.substr(pos, fieldEnd - pos), authservId);
            }
        }
        if (!dropping) out.append(line);
        pos = end;
    }
    return out;
}

}  // namespace korvane::mailauth
