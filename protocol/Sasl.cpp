/*
 * Decodes and encodes Base64 for SASL exchanges and splits a decoded PLAIN message into a user and
 * a password. DecodeSaslBase64 works four characters at a time and rejects three kinds of input: a
 * length that is not a multiple of four, any character outside the alphabet, and '=' anywhere but
 * the last two places of the final group. EncodeSaslBase64 is its inverse and pads a trailing one
 * or two bytes with '='. ParseSaslPlain takes the decoded bytes and returns credentials only for a
 * well-formed message.
 */
#include "protocol/Sasl.h"

#include <array>

namespace korvane {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// This is the longest user or password ParseSaslPlain accepts, in bytes.
constexpr std::size_t kFieldLength = 254;

// Maps a Base64 character to its 6-bit value, or to -1 for anything outside the alphabet.
int Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::optional<std::string> DecodeSaslBase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::array<int, 4> v{};
        int pad = 0;
        for (int j = 0; j < 4; ++j) {
            char c = text[i + j];
            if (c == '=') {
                // Padding only at the very end, and only in the last two places.
                if (i + 4 != text.size() || j < 2) return std::nullopt;
                ++pad;
                v[j] = 0;
                continue;
            }
            // A data character after '=' in the same group is refused, so "ab=c" fails.
            if (pad > 0) return std::nullopt;
            v[j] = Value(c);
            if (v[j] < 0) return std::nullopt;
        }
        // Four 6-bit values make 24 bits. For example, "TQ==" gives 19<<18 | 16<<12, whose top
        // byte is 77 ('M'), and pad 2 keeps only that byte.
        unsigned n = (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) |
                     unsigned(v[3]);
        out.push_back(static_cast<char>((n >> 16) & 0xff));
        if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xff));
        if (pad < 1) out.push_back(static_cast<char>(n & 0xff));
    }
    return out;
}

std::string EncodeSaslBase64(std::string_view bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // A missing second or third input byte counts as zero, and its output place becomes '='.
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=');
        out.push_back(i + 2 < bytes.size() ? kAlphabet[n & 63] : '=');
    }
    return out;
}

std::optional<SaslCredentials> ParseSaslPlain(std::string_view message) {
    std::size_t first = message.find('\0');
    if (first == std::string_view::npos) return std::nullopt;
    std::size_t second = message.find('\0', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    std::string_view authz = message.substr(0, first);
    std::string_view user = message.substr(first + 1, second - first - 1);
    std::string_view password = message.substr(second + 1);
    // A third NUL would end up in the password, so the message is refused. An empty password is
    // still allowed.
    if (user.empty() || password.find('\0') != std::string_view::npos) return std::nullopt;
    if (user.size() > kFieldLength || password.size() > kFieldLength) return std::nullopt;
    // An empty authzid means the user acts for itself.
    if (!authz.empty() && authz != user) return std::nullopt;
    return SaslCredentials{std::string(user), std::string(password)};
}

}  // namespace korvane
