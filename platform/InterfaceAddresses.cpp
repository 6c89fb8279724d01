/*
 * Answers questions about this host's own addresses from getifaddrs and getaddrinfo. Each
 * interface address found becomes text through TextOf and is then read back with SocketAddress, so
 * interface addresses and the address asked about are compared in the same text form.
 */
#include "platform/InterfaceAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "platform/SocketAddress.h"

namespace korvane::platform {

namespace {

std::string TextOf(const sockaddr* sa) {
    char text[INET6_ADDRSTRLEN] = {};
    if (sa->sa_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text,
                    sizeof text);
    } else if (sa->sa_family == AF_INET6) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, text,
                    sizeof text);
    }
    // Families other than IPv4 and IPv6 leave the buffer zeroed and give empty text.
    return text;
}

}  // namespace

bool IsLocalInterfaceAddress(const std::string& ip) {
    SocketAddress wanted;
    if (!SocketAddress::FromText(ip, 0, wanted)) return false;
    const std::string canonical = wanted.GetIpText();
    if (canonical == "0.0.0.0" || canonical == "::") return true;
    ifaddrs* list = nullptr;
    // When the interfaces cannot be listed, no address counts as local.
    if (::getifaddrs(&list) != 0) return false;
    bool found = false;
    for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
        if (!i->ifa_addr) continue;
        const std::string text = TextOf(i->ifa_addr);
        SocketAddress have;
        if (!text.empty() && SocketAddress::FromText(text, 0, have))
            found = have.GetIpText() == canonical;
    }
    ::freeifaddrs(list);
    return found;
}

std::vector<std::string> InterfaceAddressList() {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr) continue;
        SocketAddress have;
        const std::string text = TextOf(i->ifa_addr);
        if (text.empty() || !SocketAddress::FromText(text, 0, have)) continue;
        std::string ip = have.GetIpText();
        // Duplicates are kept once, in the order first seen.
        if (std::find(out.begin(), out.end(), ip) == out.end()) out.push_back(std::move(ip));
    }
    ::freeifaddrs(list);
    return out;
}

std::vector<std::string> LookUpAddressesNow(const std::string& name, std::string* why) {
    std::vector<std::string> out;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Limiting the request to stream sockets keeps getaddrinfo from listing each address again for
    // every socket type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &result);
    if (rc != 0) {
        // gai_strerror gives the resolver's reason as text.
        if (why) *why = ::gai_strerror(rc);
        return out;
    }
    for (addrinfo* a = result; a; a = a->ai_next) {
        std::string text = TextOf(a->ai_addr);
        if (!text.empty() && std::find(out.begin(), out.end(), text) == out.end())
            out.push_back(std::move(text));
    }
    ::freeaddrinfo(result);
    // A name that resolves only to families TextOf cannot print also counts as having no address.
    if (out.empty() && why) *why = "no address";
    return out;
}

}  // namespace korvane::platform
