/*
 * Parses written IPv4 and IPv6 text into the shared 16-byte IpAddress form and tests membership by
 * comparing only the leading prefix bits. ParseV4 and ParseV6 are strict readers that return
 * nothing on any stray character; IpAddress::Parse tries IPv4 first, then IPv6 with or without
 * brackets. NetworkMask::Parse adds a prefix length, shifting IPv4 prefixes by 96 so they apply to
 * the mapped form, and NetworkList::Parse collects many masks while keeping unreadable entries
 * aside.
 */
#include "base/NetworkMask.h"

#include <algorithm>

namespace korvane {

namespace {

std::optional<std::array<std::uint8_t, 4>> ParseV4(std::string_view text) {
    std::array<std::uint8_t, 4> out{};
    std::size_t part = 0;
    std::size_t i = 0;
    while (part < 4) {
        std::size_t start = i;
        unsigned value = 0;
        // At most three digits per part, so "1000.0.0.0" stops after "100" and then fails because
        // the next character is not a dot.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) {
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
            ++i;
        }
        if (i == start || value > 255) return std::nullopt;
        // No leading zeros: "010" is octal to some readers and decimal to others.
        if (i - start > 1 && text[start] == '0') return std::nullopt;
        out[part++] = static_cast<std::uint8_t>(value);
        if (part < 4) {
            // Dots are required only between the four parts.
            if (i >= text.size() || text[i] != '.') return std::nullopt;
            ++i;
        }
    }
    // Anything after the fourth part, as in "1.2.3.4.5" or a trailing blank, fails.
    if (i != text.size()) return std::nullopt;
    return out;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::array<std::uint8_t, 16>> ParseV6(std::string_view text) {
    // Groups before and after the one "::", each up to four hex digits; an IPv4 tail counts
    // as two groups.
    std::vector<std::uint16_t> head, tail;
    bool compressed = false;
    std::size_t i = 0;
    // A leading "::" opens the gap at once; a single leading ":" fails.
    if (text.size() >= 2 && text.substr(0, 2) == "::") {
        compressed = true;
        i = 2;
    } else if (!text.empty() && text[0] == ':') {
        return std::nullopt;
    }
    while (i < text.size()) {
        // Groups go into head until the gap is seen and into tail after it.
        std::vector<std::uint16_t>& groups = compressed ? tail : head;
        std::size_t end = text.find(':', i);
        std::string_view group = text.substr(i, end == std::string_view::npos ? end : end - i);
        if (group.find('.') != std::string_view::npos) {
            if (end != std::string_view::npos) return std::nullopt;
            auto v4 = ParseV4(group);
            if (!v4) return std::nullopt;
            groups.push_back(static_cast<std::uint16_t>(((*v4)[0] << 8) | (*v4)[1]));
            groups.push_back(static_cast<std::uint16_t>(((*v4)[2] << 8) | (*v4)[3]));
            i = text.size();
            break;
        }
        if (group.empty() || group.size() > 4) return std::nullopt;
        unsigned value = 0;
        for (char c : group) {
            int h = HexValue(c);
            if (h < 0) return std::nullopt;
            value = value * 16 + static_cast<unsigned>(h);
        }
        groups.push_back(static_cast<std::uint16_t>(value));
        if (end == std::string_view::npos) {
            i = text.size();
            break;
        }
        i = end + 1;
        // A colon right after a colon is the gap, as in "fe80::1".
        if (i < text.size() && text[i] == ':') {
            if (compressed) return std::nullopt;  // a second "::"
            compressed = true;
            ++i;
        } else if (i == text.size()) {
            return std::nullopt;  // a trailing single ":"
        }
    }
    std::size_t count = head.size() + tail.size();
    // With a gap, at least one zero group must be left for it to fill, so eight written groups
    // plus "::" fail; without a gap, exactly eight groups are needed.
    if (compressed ? count > 7 : count != 8) return std::nullopt;
    std::array<std::uint8_t, 16> out{};
    std::size_t at = 0;
    for (std::uint16_t g : head) {
        out[at++] = static_cast<std::uint8_t>(g >> 8);
        out[at++] = static_cast<std::uint8_t>(g & 0xff);
    }
    // The tail is placed against the end with zeros in between: "fe80::1" puts fe 80 in bytes 0-1
    // and 00 01 in bytes 14-15.
    at = 16 - tail.size() * 2;
    for (std::uint16_t g : tail) {
        out[at++] = static_cast<std::uint8_t>(g >> 8);
        out[at++] = static_cast<std::uint8_t>(g & 0xff);
    }
    return out;
}

}  // namespace

std::optional<IpAddress> IpAddress::Parse(std::string_view text) {
    IpAddress address;
    if (auto v4 = ParseV4(text)) {
        address.v4 = true;
        // Bytes 0-9 stay zero and bytes 10-11 become ff, which gives the mapped form
        // ::ffff:a.b.c.d.
        address.bytes[10] = address.bytes[11] = 0xff;
        for (int i = 0; i < 4; ++i) address.bytes[12 + i] = (*v4)[i];
        return address;
    }
    // "[::1]" as written in mail.
    if (text.size() > 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    if (auto v6 = ParseV6(text)) {
        address.bytes = *v6;
        static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        address.v4 = std::equal(kMapped, kMapped + 12, address.bytes.begin());
        return address;
    }
    return std::nullopt;
}

std::optional<NetworkMask> NetworkMask::Parse(std::string_view text) {
    std::size_t slash = text.find('/');
    // Without a slash, substr(0, npos) takes the whole text.
    std::optional<IpAddress> address = IpAddress::Parse(text.substr(0, slash));
    if (!address) return std::nullopt;
    bool v4Written = text.substr(0, slash).find(':') == std::string_view::npos;
    int width = v4Written ? 32 : 128;
    int prefix = width;
    if (slash != std::string_view::npos) {
        std::string_view digits = text.substr(slash + 1);
        // At most three digits and no sign; anything larger is then stopped by the width check.
        if (digits.empty() || digits.size() > 3) return std::nullopt;
        prefix = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return std::nullopt;
            prefix = prefix * 10 + (c - '0');
        }
        if (prefix > width) return std::nullopt;
    }
    NetworkMask mask;
    mask.network_ = *address;
    mask.prefix_ = v4Written ? prefix + 96 : prefix;
    return mask;
}

bool NetworkMask::Contains(const IpAddress& address) const {
    int bits = prefix_;
    for (int i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
        // Whole bytes are compared while 8 or more bits remain, and the last byte keeps only its
        // top bits: prefix 100 compares bytes 0-11 whole and byte 12 under 0xf0. Prefix 0 compares
        // nothing and contains every address.
        std::uint8_t keep = bits >= 8 ? 0xff : static_cast<std::uint8_t>(0xff << (8 - bits));
        if ((address.bytes[i] & keep) != (network_.bytes[i] & keep)) return false;
    }
    return true;
}

bool NetworkMask::Contains(std::string_view address) const {
    std::optional<IpAddress> parsed = IpAddress::Parse(address);
    return parsed && Contains(*parsed);
}

NetworkList NetworkList::Parse(std::string_view text) {
    NetworkList list;
    std::size_t i = 0;
    auto separator = [](char c) { return c == ',' || c == ' ' || c == '\t' || c == ';'; };
    while (i < text.size()) {
        while (i < text.size() && separator(text[i])) ++i;
        std::size_t start = i;
        while (i < text.size() && !separator(text[i])) ++i;
        // Reached only when separators ran to the end of the text.
        if (i == start) continue;
        std::string_view entry = text.substr(start, i - start);
        if (auto mask = NetworkMask::Parse(entry)) {
            list.networks.push_back(*mask);
        } else {
            // The entry is copied into a string because it views the caller's text.
            list.bad.emplace_back(entry);
        }
    }
    return list;
}

bool NetworkList::Contains(std::string_view address) const {
    std::optional<IpAddress> parsed = IpAddress::Parse(address);
    // The address is parsed once and then tried against each mask; an empty list contains nothing.
    if (!parsed) return false;
    for (const NetworkMask& mask : networks) {
        if (mask.Contains(*parsed)) return true;
    }
    return false;
}

}  // namespace korvane
