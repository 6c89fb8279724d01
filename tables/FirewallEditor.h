#pragma once

#include <string>
#include <string_view>

namespace korvane {

struct ServerContext;

// The connection firewall: a file of IPv4 address patterns ("10.1.2.*", "*.*.*.*"; "#"
// comments) and a mode. In ALLOW mode the file lists the only addresses that may connect, in
// PREVENT mode the addresses that may not.
class FirewallEditor {
  public:
    static constexpr std::size_t kLineLength = 499;

    // 1 when the peer at the dotted address ip may be served, 0 when it must be refused. The
    // first matching entry decides; without a match ALLOW refuses and PREVENT allows. A file
    // that cannot be opened allows every connection.
    static int AllowConnection(const std::string& firewallFile, bool allowMode,
                               std::string_view ip);
    // The same with the configured file (a relative name resolves in the program directory)
    // and mode; without a configuration every connection is allowed.
    static int AllowConnection(const ServerContext& server, std::string_view ip);

    // True when the pattern matches the address: four parts split at the first three dots,
    // compared as text, an entry part "*" standing for any value.
    static bool Matches(std::string_view pattern, std::string_view ip);
};

}  // namespace korvane
