/*
 * Moves socket addresses between a family plus a 26-byte data array and the system's sockaddr
 * records, and reads that array as IPv4 or IPv6. Port bytes sit at data offset 0 in both families;
 * the IPv4 address is at offset 2 and the IPv6 address at offset 6. The 16-byte record path
 * carries only the first 14 data bytes. The storage path carries all 26, enough for the 28-byte
 * sockaddr_in6. INetSocketAddress writes the IPv4 fields into the same array.
 */
#include "platform/SocketAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace korvane::platform {

// These asserts pin the layout that the raw memcpy calls below depend on: a 2-byte family followed
// by data, with the IPv6 record exactly 2 bytes longer than the stored data.
static_assert(sizeof(sockaddr) == SocketAddress::kRecordSize, "the address record is 16 bytes");
static_assert(sizeof(sockaddr_in6) == SocketAddress::kInet6RecordSize, "the IPv6 record");
static_assert(SocketAddress::kStorageSize + 2 == sizeof(sockaddr_in6), "room for IPv6");
static_assert(AF_INET6 == kAddressFamilyInet6 && AF_INET == kAddressFamilyInet, "families");

void SocketAddress::Set(std::uint16_t family, const void* data, std::size_t length) {
    family_ = family;
    // Zeroing before the copy means a short input leaves no bytes from the previous address, so
    // operator== compares clean data.
    data_.fill(0);
    if (data) std::memcpy(data_.data(), data, std::min(length, kDataSize));
}

void SocketAddress::ToRecord(void* record16) const {
    sockaddr record{};
    record.sa_family = family_;
    // Only the first 14 data bytes fit in a sockaddr, so an IPv6 address does not survive this
    // path.
    std::memcpy(record.sa_data, data_.data(), kDataSize);
    std::memcpy(record16, &record, sizeof record);
}

void SocketAddress::FromRecord(const void* record16) {
    sockaddr record{};
    std::memcpy(&record, record16, sizeof record);
    family_ = record.sa_family;
    data_.fill(0);
    std::memcpy(data_.data(), record.sa_data, kDataSize);
}

int SocketAddress::RecordLength() const {
    return family_ == kAddressFamilyInet6 ? kInet6RecordSize : kRecordSize;
}

void SocketAddress::ToStorage(void* record) const {
    // The 28-byte scratch buffer is zeroed, but only RecordLength bytes reach the caller: 16 for
    // IPv4, 28 for IPv6.
    std::uint8_t bytes[kInet6RecordSize] = {};
    sa_family_t family = family_;
    std::memcpy(bytes, &family, sizeof family);
    std::memcpy(bytes + 2, data_.data(), kStorageSize);
    std::memcpy(record, bytes, static_cast<std::size_t>(RecordLength()));
}

void SocketAddress::FromStorage(const void* record, int length) {
    family_ = 0;
    data_.fill(0);
    // A record shorter than the family field leaves family 0 with empty data, which GetIpText
    // turns into empty text.
    if (length < 2) return;
    sa_family_t family = 0;
    std::memcpy(&family, record, sizeof family);
    family_ = family;
    // For a sockaddr_in of length 16 this copies 14 bytes and leaves the remaining 12 zero.
    std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length) - 2, kStorageSize);
    std::memcpy(data_.data(), static_cast<const std::uint8_t*>(record) + 2, n);
}

bool SocketAddress::FromText(const std::string& ip, std::uint16_t port, SocketAddress& out) {
    std::string text = ip;
    // Brackets are stripped only when something sits between them, so "[]" stays as it is and
    // fails both parses.
    if (text.size() > 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1 && ip.front() != '[') {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr = v4;
        out.FromStorage(&a, sizeof a);
        return true;
    }
    sockaddr_in6 a{};
    if (::inet_pton(AF_INET6, text.c_str(), &a.sin6_addr) != 1) return false;
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    out.FromStorage(&a, sizeof a);
    return true;
}

SocketAddress SocketAddress::Any(std::uint16_t family, std::uint16_t port) {
    SocketAddress out;
    if (family == kAddressFamilyInet6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        a.sin6_addr = in6addr_any;
        out.FromStorage(&a, sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        // The value-initialized sin_addr is zero, which is the IPv4 any-address.
        out.FromStorage(&a, sizeof a);
    }
    return out;
}

std::string SocketAddress::GetIpText() const {
    char text[INET6_ADDRSTRLEN] = {};
    if (family_ == kAddressFamilyInet) {
        in_addr a{};
        // Bytes 2 to 5 of the data hold sin_addr, already in network order as inet_ntop expects.
        std::memcpy(&a, data_.data() + 2, 4);
        ::inet_ntop(AF_INET, &a, text, sizeof text);
        return text;
    }
    if (family_ != kAddressFamilyInet6) return {};
    sockaddr_in6 a{};
    ToStorage(&a);
    if (IN6_IS_ADDR_V4MAPPED(&a.sin6_addr)) {
        ::inet_ntop(AF_INET, &a.sin6_addr.s6_addr[12], text, sizeof text);
    } else {
        ::inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
    }
    return text;
}

std::uint16_t SocketAddress::GetIpPort() const {
    std::uint16_t n = 0;
    std::memcpy(&n, data_.data(), 2);  // the same place in both records
    return ntohs(n);
}

void SocketAddress::SetIpPort(std::uint16_t port) {
    std::uint16_t n = htons(port);
    std::memcpy(data_.data(), &n, 2);
}

bool IsIpv6Text(const std::string& text) {
    in6_addr a{};
    return ::inet_pton(AF_INET6, text.c_str(), &a) == 1;
}

std::string AddressLiteral(const std::string& ip) {
    return IsIpv6Text(ip) ? "IPv6:" + ip : ip;
}

INetSocketAddress::INetSocketAddress() {
    family_ = kAddressFamilyInet;
}

INetSocketAddress::INetSocketAddress(std::uint16_t port, std::uint32_t networkAddress) {
    SetAddress(kAddressFamilyInet, port, networkAddress);
}

void INetSocketAddress::SetAddress(std::uint16_t family, std::uint16_t port,
                                   std::uint32_t networkAddress) {
    family_ = family;
    SetPort(port);
    SetNetworkAddress(networkAddress);
    // The filler is rewritten on every SetAddress, so data left from an earlier IPv6 address does
    // not stay behind the IPv4 fields.
    SetFiller();
}

void INetSocketAddress::SetPort(std::uint16_t port) {
    std::uint16_t n = htons(port);
    std::memcpy(data_.data(), &n, 2);
}

std::uint16_t INetSocketAddress::GetPort() const {
    std::uint16_t n = 0;
    std::memcpy(&n, data_.data(), 2);
    return ntohs(n);
}

void INetSocketAddress::SetNetworkAddress(std::uint32_t networkAddress) {
    std::memcpy(data_.data() + 2, &networkAddress, 4);
}

void INetSocketAddress::SetNetworkAddress(const std::string& text) {
    SetNetworkAddress(ConvertAddress(text));
}

std::uint32_t INetSocketAddress::GetNetworkAddress() const {
    std::uint32_t a = 0;
    std::memcpy(&a, data_.data() + 2, 4);
    return a;
}

void INetSocketAddress::SetFiller() {
    // The zeroing runs to the end of the 26-byte array, past the 14 bytes of the IPv4 record, so
    // storage-based comparisons see zeros too.
    std::fill(data_.begin() + 6, data_.end(), 0);
}

std::uint32_t INetSocketAddress::ConvertAddress(const std::string& text) {
    return ::inet_addr(text.c_str());
}

std::string INetSocketAddress::ConvertAddress(std::uint32_t networkAddress) {
    in_addr a{};
    a.s_addr = networkAddress;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

bool INetSocketAddress::IsAddressDottedDecimal(const std::string& text) {
    return ConvertAddress(text) != kAddressNone;
}

}  // namespace korvane::platform
