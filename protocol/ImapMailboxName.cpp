/*
 * Converts mailbox names between their wire forms and the server's UTF-8. DecodeModifiedUtf7
 * copies printable ASCII and hands each &...- run to DecodeShifted, which turns base64 sextets
 * into UTF-16 units and then into code points. EncodeModifiedUtf7 collects each run of non-ASCII
 * characters as UTF-16 and flushes it as one shifted block. ClientMailboxName decides whether to
 * take the text as UTF-8 or decode it, and normalises INBOX.
 */
#include "protocol/ImapMailboxName.h"

#include <cstdint>
#include <vector>

#include "message/Utf8.h"

namespace korvane::imap {

namespace {

// The modified base64 alphabet: a character's position is its sextet value, with ',' where
// standard base64 has '/'.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

int Sextet(char c) {
    std::size_t at = kAlphabet.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

bool IsPrintable(unsigned char c) {
    return c >= 0x20 && c <= 0x7E;
}

bool HasControl(std::string_view text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

// The UTF-16 units of one shifted run, decoded to UTF-8; false when malformed.
bool DecodeShifted(std::string_view b64, std::string& out) {
    // Sextets are gathered into bits; each time 16 bits are held, the top 16 become one UTF-16
    // unit and only the leftover low bits are kept. Example: "AOk" is 0, 14, 36, which gives unit
    // 0x00E9 with two zero bits left over, and those pass the padding test below.
    std::vector<std::uint16_t> units;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : b64) {
        int v = Sextet(c);
        if (v < 0) return false;
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        count += 6;
        if (count >= 16) {
            count -= 16;
            units.push_back(static_cast<std::uint16_t>(bits >> count));
            bits &= (1u << count) - 1;
        }
    }
    // What is left must be padding: fewer than 6 bits, all zero.
    if (count >= 6 || bits != 0 || units.empty()) return false;
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t c = units[i];
        // A high surrogate must be followed by a low one. The pair is combined (D83D DE00 gives
        // 0x1F600), and ++i consumes the second unit.
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF)
                return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        } else if (c < 0x80) {
            return false;  // printable ASCII stands for itself, control characters not at all
        }
        utf8::Append(out, c);
    }
    return true;
}

}  // namespace

// Any byte outside 0x20..0x7E fails, so 8-bit and control input is rejected before any decoding.
// "&-" stands for a plain '&'; any other shift runs to the next '-', and a shift with no '-'
// fails.
std::optional<std::string> DecodeModifiedUtf7(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (!IsPrintable(c)) return std::nullopt;
        if (c != '&') {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        std::size_t end = text.find('-', i + 1);
        if (end == std::string_view::npos) return std::nullopt;
        if (end == i + 1) {
            out += '&';
        } else if (!DecodeShifted(text.substr(i + 1, end - i - 1), out)) {
            return std::nullopt;
        }
        i = end + 1;
    }
    return out;
}

// Each run of characters that are not printable ASCII is buffered as UTF-16 and written as one
// shifted block when printable ASCII or the end of the input arrives. Example: "é" (U+00E9) is
// flushed as "&AOk-", and '&' on its own becomes "&-".
std::string EncodeModifiedUtf7(std::string_view utf8Text) {
    std::string out;
    std::vector<std::uint16_t> run;
    auto flush = [&] {
        if (run.empty()) return;
        out += '&';
        std::uint32_t bits = 0;
        int count = 0;
        for (std::uint16_t unit : run) {
            bits = (bits << 16) | unit;
            count += 16;
            while (count >= 6) {
                count -= 6;
                out += kAlphabet[(bits >> count) & 0x3F];
            }
            bits &= (1u << count) - 1;
        }
        // The leftover bits (fewer than six) are padded with zeros on the right to fill the last
        // sextet.
        if (count > 0) out += kAlphabet[(bits << (6 - count)) & 0x3F];
        out += '-';
        run.clear();
    };
    for (std::size_t at = 0; at < utf8Text.size();) {
        unsigned char b = static_cast<unsigned char>(utf8Text[at]);
        if (IsPrintable(b)) {
            flush();
            out += b == '&' ? std::string("&-") : std::string(1, static_cast<char>(b));
            ++at;
            continue;
        }
        char32_t c = utf8::Next(utf8Text, at);
        if (c == utf8::kInvalid) c = 0xFFFD;
        // Characters above U+FFFF become a surrogate pair, as UTF-16 requires.
        if (c >= 0x10000) {
            c -= 0x10000;
            run.push_back(static_cast<std::uint16_t>(0xD800 + (c >> 10)));
            run.push_back(static_cast<std::uint16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            run.push_back(static_cast<std::uint16_t>(c));
        }
    }
    flush();
    return out;
}

// Without utf8Names, text that contains no '&' is checked as UTF-8 rather than decoded, so a raw
// UTF-8 name is still accepted. Only a name of exactly five bytes is checked for INBOX, with ASCII
// letters folded, so "inbox" becomes "INBOX" and "Inbox2" is left alone.
std::optional<std::string> ClientMailboxName(std::string_view text, bool utf8Names) {
    std::optional<std::string> name;
    if (utf8Names || text.find('&') == std::string_view::npos) {
        if (HasControl(text) || !utf8::IsValid(text)) return std::nullopt;
        name = std::string(text);
    } else {
        name = DecodeModifiedUtf7(text);
        if (!name) return std::nullopt;
    }
    if (name->size() == 5) {
        std::string upper;
        for (char c : *name) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
        if (upper == "INBOX") *name = upper;
    }
    return name;
}

}  // namespace korvane::imap
