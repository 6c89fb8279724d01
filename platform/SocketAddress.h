#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace korvane::platform {

inline constexpr std::uint16_t kAddressFamilyInet = 2;    // AF_INET
inline constexpr std::uint16_t kAddressFamilyInet6 = 10;  // AF_INET6
inline constexpr std::uint32_t kAddressNone = 0xFFFFFFFFu;

// The 16-byte socket address record: a family and 14 bytes of data, laid out as the system's
// own address record so it can be handed to the socket calls as it is. It has room for the
// longer IPv6 record too (28 bytes): the IP view below reads and writes either family.
class SocketAddress {
  public:
    static constexpr std::size_t kDataSize = 14;
    static constexpr std::size_t kStorageSize = 26;
    static constexpr int kRecordSize = 16;
    static constexpr int kInet6RecordSize = 28;

    SocketAddress() = default;
    virtual ~SocketAddress() = default;

    // Copies at most 14 bytes of data.
    void Set(std::uint16_t family, const void* data, std::size_t length);
    std::uint16_t GetFamily() const { return family_; }
    const std::uint8_t* GetData() const { return data_.data(); }

    // Equal when the family and all data bytes are equal.
    bool operator==(const SocketAddress& other) const {
        return family_ == other.family_ && data_ == other.data_;
    }

    // The 16-byte record, and back from one.
    void ToRecord(void* record16) const;
    void FromRecord(const void* record16);

    // The system's record of either family: its length (28 for IPv6, else 16), the bytes into
    // a buffer of at least 28, and back from a record of the given length.
    int RecordLength() const;
    void ToStorage(void* record) const;
    void FromStorage(const void* record, int length);

    // ---- the IP view, IPv4 or IPv6 ---------------------------------------------------------
    // The address of an IP text (dotted IPv4, or IPv6 with or without brackets) and port;
    // false when the text is no address.
    static bool FromText(const std::string& ip, std::uint16_t port, SocketAddress& out);
    // Every local address of a family, with a port.
    static SocketAddress Any(std::uint16_t family, std::uint16_t port);
    bool IsInet6() const { return family_ == kAddressFamilyInet6; }
    // The address as text ("192.0.2.1", "2001:db8::1"; an IPv4 address carried in IPv6 as
    // the IPv4 text); empty for other families.
    std::string GetIpText() const;
    std::uint16_t GetIpPort() const;
    void SetIpPort(std::uint16_t port);

  protected:
    std::uint16_t family_ = 0;
    std::array<std::uint8_t, kStorageSize> data_{};
};

// True when the text is an IPv6 address (without brackets).
bool IsIpv6Text(const std::string& text);
// An address as it stands in brackets in SMTP and trace lines: the IPv4 text as it is, an IPv6
// address with the "IPv6:" tag of RFC 5321 ("IPv6:2001:db8::1").
std::string AddressLiteral(const std::string& ip);

// The IPv4 view of the same 16 bytes: the port and the network address in network byte order,
// then 8 bytes of filler that are always zero. Ports are given and returned in host order.
class INetSocketAddress : public SocketAddress {
  public:
    // Family 2, port 0, address 0 (any interface).
    INetSocketAddress();
    INetSocketAddress(std::uint16_t port, std::uint32_t networkAddress);

    void SetAddress(std::uint16_t family, std::uint16_t port, std::uint32_t networkAddress);
    void SetPort(std::uint16_t port);
    std::uint16_t GetPort() const;
    void SetNetworkAddress(std::uint32_t networkAddress);
    // A dotted text; a text that is no address stores 0xFFFFFFFF, as inet_addr gives.
    void SetNetworkAddress(const std::string& text);
    std::uint32_t GetNetworkAddress() const;
    void SetFiller();

    // inet_addr: the network-order value of a dotted text, 0xFFFFFFFF when it is none.
    static std::uint32_t ConvertAddress(const std::string& text);
    // inet_ntoa: the dotted text of a network-order value.
    static std::string ConvertAddress(std::uint32_t networkAddress);
    // True when inet_addr gives anything but 0xFFFFFFFF (so 255.255.255.255 counts as a name).
    static bool IsAddressDottedDecimal(const std::string& text);
};

}  // namespace korvane::platform
