#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// An IPv4 or IPv6 address as 16 bytes (IPv4 as the IPv4-mapped IPv6 address ::ffff:a.b.c.d,
// so one test serves both families).
struct IpAddress {
    std::array<std::uint8_t, 16> bytes{};
    bool v4 = false;

    // "10.1.2.3", "::1", "fe80::1", "::ffff:10.1.2.3"; nothing for anything else.
    static std::optional<IpAddress> Parse(std::string_view text);
    bool operator==(const IpAddress&) const = default;
};

// A network: an address and a prefix length, written "10.0.0.0/8", "::1/128", or a bare
// address for that one address. Bits past the prefix in the written address are ignored.
class NetworkMask {
  public:
    static std::optional<NetworkMask> Parse(std::string_view text);
    bool Contains(const IpAddress& address) const;
    bool Contains(std::string_view address) const;

  private:
    IpAddress network_;
    int prefix_ = 0;  // over the 128 bits of the 16-byte form
};

// A list of networks separated by commas, blanks or semicolons. Entries that cannot be read are
// given back in bad (the rest still count).
struct NetworkList {
    std::vector<NetworkMask> networks;
    std::vector<std::string> bad;

    static NetworkList Parse(std::string_view text);
    bool Contains(std::string_view address) const;
};

}  // namespace korvane
