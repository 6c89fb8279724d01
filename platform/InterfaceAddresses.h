#pragma once

#include <string>
#include <vector>

namespace korvane::platform {

// This host's own addresses: the interfaces' (asked of the kernel, which never waits) and, for
// the configuration tool and the listeners' start, those of a name (which may wait).

// True when the address text (IPv4 or IPv6) is an address of one of this host's interfaces;
// the wildcard addresses ("0.0.0.0", "::") count as local.
bool IsLocalInterfaceAddress(const std::string& ip);

// Every address of this host's interfaces (loopback included) as text.
std::vector<std::string> InterfaceAddressList();

// The addresses of a host name, IPv4 and IPv6, as texts, looked up now through the system's
// resolver (hosts file first). Empty with the reason in *why when there are none.
std::vector<std::string> LookUpAddressesNow(const std::string& name, std::string* why);

}  // namespace korvane::platform
