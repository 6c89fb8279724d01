#pragma once

// An IPv4 or IPv6 address as the checks compare it: networks by prefix, and the texts SPF's
// macros and PTR questions need.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::mailauth {

class IpAddress {
  public:
    // Reads address text; an IPv4-mapped IPv6 address (::ffff:a.b.c.d) is read as IPv4.
    static std::optional<IpAddress> Parse(std::string_view text);

    bool IsV6() const { return v6_; }
    // The first prefix bits of both agree (false across families).
    bool InNetwork(const IpAddress& network, int prefix) const;
    // The usual text: dotted quad, or RFC 5952's compressed IPv6 form.
    std::string Text() const;
    // SPF's %{i}: the dotted quad, or the 32 nibbles of IPv6 separated by dots (hex digits in
    // upper case, as the RFC 7208 test suite expects them in explanations; names compare
    // without regard to case).
    std::string Dotted() const;
    bool operator==(const IpAddress&) const = default;

  private:
    bool v6_ = false;
    std::array<std::uint8_t, 16> bytes_{};  // IPv4 in the first 4
};

}  // namespace korvane::mailauth
