/*
 * Undoes the base64 and quoted-printable transfer encodings; DecodeTransfer picks the decoder by
 * encoding name and passes the identity encodings through unchanged.
 */
#include "message/TransferEncoding.h"

#include "message/Base64.h"
#include "message/MimeHeader.h"

namespace korvane::mime {

namespace {

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string DecodeBase64(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        int v = Convert(c);
        if (v == -2) break;  // "=": padding, the end of the data
        if (v < 0) continue;
        // Each character adds 6 bits, and once 8 or more are held, the top 8 unread bits become a
        // byte. Four characters give 24 bits, which is three bytes. "QQ==" stops at "=" after 12
        // bits, giving one byte and dropping the 4 bits left over.
        bits = (bits << 6) | static_cast<unsigned>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

std::string DecodeQuotedPrintable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // One line at a time, so blanks at its end can go.
        std::size_t lf = text.find('\n', i);
        std::size_t lineEnd = lf == std::string_view::npos ? text.size() : lf;
        std::size_t contentEnd = lineEnd;
        if (contentEnd > i && text[contentEnd - 1] == '\r') --contentEnd;
        std::size_t trimmed = contentEnd;
        while (trimmed > i && (text[trimmed - 1] == ' ' || text[trimmed - 1] == '\t')) --trimmed;
        bool soft = false;
        for (std::size_t j = i; j < trimmed; ++j) {
            char c = text[j];
            if (c != '=') {
                out += c;
                continue;
            }
            if (j + 1 == trimmed) {
                soft = true;  // "=" at the end of the line
                break;
            }
            // An "=" not followed by two hex digits is kept as written: "=4" at a line's end stays
            // "=4".
            int hi = j + 1 < trimmed ? Hex(text[j + 1]) : -1;
            int lo = j + 2 < trimmed ? Hex(text[j + 2]) : -1;
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                j += 2;
            } else {
                out += c;
            }
        }
        if (lf == std::string_view::npos) break;
        // The line end is copied as written (CR LF or LF) unless the line ended in a soft break; a
        // last line without LF gets none.
        if (!soft) out.append(text.substr(contentEnd, lineEnd + 1 - contentEnd));
        i = lineEnd + 1;
    }
    return out;
}

std::optional<std::string> DecodeTransfer(std::optional<std::string_view> encoding,
                                          std::string_view body) {
    if (!encoding || encoding->empty() || EqualsNoCase(*encoding, "7bit") ||
        EqualsNoCase(*encoding, "8bit") || EqualsNoCase(*encoding, "binary"))
        return std::string(body);
    if (EqualsNoCase(*encoding, "base64")) return DecodeBase64(body);
    if (EqualsNoCase(*encoding, "quoted-printable")) return DecodeQuotedPrintable(body);
    return std::nullopt;
}

}  // namespace korvane::mime
