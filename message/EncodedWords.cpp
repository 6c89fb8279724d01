/*
 * Turns RFC 2047 header text into UTF-8. DecodeEncodedWords looks for each "=?" and hands it to
 * EncodedWord, which checks the word's shape, undoes its B or Q encoding and converts the bytes
 * from the named charset. The plain stretches between words are copied through PlainText. A "=?"
 * that EncodedWord rejects is stepped over, but its text stays in the pending plain stretch, so it
 * comes out as written.
 */
#include "message/EncodedWords.h"

#include <optional>

#include "message/Charset.h"
#include "message/TransferEncoding.h"
#include "message/Utf8.h"

namespace korvane::mime {

namespace {

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string PlainText(std::string_view text) {
    if (utf8::IsValid(text)) return std::string(text);
    // Bytes that are not valid UTF-8 are converted from windows-1252; if that conversion fails
    // too, the stretch adds nothing to the output.
    return CharsetToUtf8("windows-1252", text).value_or(std::string());
}

// The encoded word at text[at] ("=?" ...): its decoded text and its length, or nothing.
std::optional<std::string> EncodedWord(std::string_view text, std::size_t at, std::size_t& length) {
    // =?charset?encoding?encoded-text?=
    std::size_t q1 = text.find('?', at + 2);
    // The charset runs to the first "?" after "=?", and the encoding must be one character
    // followed by another "?". For "=?utf-8?Q?a_b?=" at 0, q1 is 7, the encoding is the 'Q' at 8
    // and the payload starts at 10.
    if (q1 == std::string_view::npos || q1 + 2 >= text.size() || text[q1 + 2] != '?')
        return std::nullopt;
    char encoding = text[q1 + 1];
    std::size_t close = text.find("?=", q1 + 3);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view charset = text.substr(at + 2, q1 - at - 2);
    std::string_view payload = text.substr(q1 + 3, close - q1 - 3);
    // An empty charset, or a blank inside the payload, means the text is not a single encoded
    // word.
    if (charset.empty() || payload.find_first_of(" \t\r\n") != std::string_view::npos)
        return std::nullopt;
    if (std::size_t star = charset.find('*'); star != std::string_view::npos)
        charset = charset.substr(0, star);  // RFC 2231 language
    std::string bytes;
    if (encoding == 'B' || encoding == 'b') {
        bytes = DecodeBase64(payload);
    } else if (encoding == 'Q' || encoding == 'q') {
        for (std::size_t i = 0; i < payload.size(); ++i) {
            char c = payload[i];
            if (c == '_') {
                bytes += ' ';
            } else if (c == '=' && i + 2 < payload.size() && Hex(payload[i + 1]) >= 0 &&
                       Hex(payload[i + 2]) >= 0) {
                // Only "=" followed by two hex digits is decoded ("=4F" gives 4*16+15 = 79); any
                // other "=" is copied as it is.
                bytes += static_cast<char>(Hex(payload[i + 1]) * 16 + Hex(payload[i + 2]));
                i += 2;
            } else {
                bytes += c;
            }
        }
    } else {
        return std::nullopt;
    }
    std::optional<std::string> decoded = CharsetToUtf8(charset, bytes);
    if (!decoded) return std::nullopt;
    // Length is set only on success. For "=?utf-8?Q?a_b?=" at 0, close is 13 and length is 15, so
    // the caller resumes just after "?=".
    length = close + 2 - at;
    return decoded;
}

}  // namespace

std::string DecodeEncodedWords(std::string_view text) {
    std::string out;
    std::size_t at = 0;
    std::size_t plainFrom = 0;
    bool lastWasWord = false;
    while (at < text.size()) {
        std::size_t start = text.find("=?", at);
        if (start == std::string_view::npos) break;
        std::size_t length = 0;
        std::optional<std::string> word = EncodedWord(text, start, length);
        if (!word) {
            at = start + 2;
            continue;
        }
        std::string_view between = text.substr(plainFrom, start - plainFrom);
        bool onlyBlanks = between.find_first_not_of(" \t\r\n") == std::string_view::npos;
        // Blanks between two decoded words are dropped. Blanks before the first word, and any
        // stretch holding other text, are kept.
        if (!(lastWasWord && onlyBlanks)) out += PlainText(between);
        out += *word;
        lastWasWord = true;
        at = plainFrom = start + length;
    }
    out += PlainText(text.substr(plainFrom));
    return out;
}

}  // namespace korvane::mime
