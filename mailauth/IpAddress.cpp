/*
 * Keeps an address as 16 bytes and a family flag, filled by inet_pton and turned back into text by
 * inet_ntop or by nibbles. IPv4 uses only the first 4 bytes, so the flag is compared first.
 */
#include "mailauth/IpAddress.h"

#include <arpa/inet.h>

#include <cstring>

namespace korvane::mailauth {

std::optional<IpAddress> IpAddress::Parse(std::string_view text) {
    // Empty text and text over 45 characters are rejected before the copy inet_pton needs as a C
    // string.
    if (text.empty() || text.size() > 45) return std::nullopt;
    const std::string s(text);
    IpAddress a;
    in_addr v4{};
    if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
        std::memcpy(a.bytes_.data(), &v4, 4);
        return a;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, s.c_str(), &v6) != 1) return std::nullopt;
    static const std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    // An IPv6 address whose first 12 bytes match kMapped keeps only its last 4 bytes and stays
    // IPv4, so it equals the same dotted address.
    if (std::memcmp(v6.s6_addr, kMapped, 12) == 0) {
        std::memcpy(a.bytes_.data(), v6.s6_addr + 12, 4);
        return a;
    }
    a.v6_ = true;
    std::memcpy(a.bytes_.data(), v6.s6_addr, 16);
    return a;
}

bool IpAddress::InNetwork(const IpAddress& network, int prefix) const {
    if (v6_ != network.v6_) return false;
    const int bits = v6_ ? 128 : 32;
    if (prefix < 0 || prefix > bits) return false;
    int full = prefix / 8;
    if (std::memcmp(bytes_.data(), network.bytes_.data(), static_cast<std::size_t>(full)) != 0)
        return false;
    int rest = prefix % 8;
    if (rest == 0) return true;
    // Example: prefix 20 compares bytes 0 and 1 whole, then byte 2 under mask 0xf0.
    const auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
    return (bytes_[full] & mask) == (network.bytes_[full] & mask);
}

std::string IpAddress::Text() const {
    char out[INET6_ADDRSTRLEN] = {};
    inet_ntop(v6_ ? AF_INET6 : AF_INET, bytes_.data(), out, sizeof out);
    return out;
}

std::string IpAddress::Dotted() const {
    if (!v6_) return Text();
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Each byte gives two nibbles, high one first, so 16 bytes give 32 dot-separated hex digits.
    for (std::uint8_t b : bytes_) {
        if (!out.empty()) out += '.';
        out += kHex[b >> 4];
        out += '.';
        out += kHex[b & 0x0f];
    }
    return out;
}

}  // namespace korvane::mailauth
