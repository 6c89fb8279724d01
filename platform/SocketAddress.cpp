#include "platform/SocketAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace korvane::platform {

static_assert(sizeof(sockaddr) == SocketAddress::kRecordSize, "the address record is 16 bytes");

void SocketAddress::Set(std::uint16_t family, const void* data, std::size_t length) {
    family_ = family;
    data_.fill(0);
    if (data) std::memcpy(data_.data(), data, std::min(length, kDataSize));
}

void SocketAddress::ToRecord(void* record16) const {
    sockaddr record{};
    record.sa_family = family_;
    std::memcpy(record.sa_data, data_.data(), kDataSize);
    std::memcpy(record16, &record, sizeof record);
}

void SocketAddress::FromRecord(const void* record16) {
    sockaddr record{};
    std::memcpy(&record, record16, sizeof record);
    family_ = record.sa_family;
    std::memcpy(data_.data(), record.sa_data, kDataSize);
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
