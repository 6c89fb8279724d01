#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvane {

class Setup;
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
    // The same, reading the file through the server's file cache when it has one.
    static int AllowConnection(const ServerContext& server, const std::string& firewallFile,
                               bool allowMode, std::string_view ip);
    // The same with the configured file (a relative name resolves in the program directory)
    // and mode; without a configuration every connection is allowed.
    static int AllowConnection(const ServerContext& server, std::string_view ip);

    // True when the pattern matches the address: four parts split at the first three dots,
    // compared as text, an entry part "*" standing for any value; or a network in CIDR form
    // or an IPv6 address ("2001:db8::/32", "::1", "10.0.0.0/8"), for either family.
    static bool Matches(std::string_view pattern, std::string_view ip);

    // The entry that lets every address in: the table's content when it would be empty.
    static constexpr const char* kEveryAddress = "*.*.*.*";

    // The editor's side: the configured table's path and its pattern lines in file order.
    static std::string FilePath(const ServerContext& server);
    static std::vector<std::string> Load(const ServerContext& server);
    // Adds the pattern (trimmed) unless it is listed already. The refusal text for an empty
    // pattern (nothing added), else nullptr; the pattern's form is not checked.
    static const char* AddPattern(std::vector<std::string>& entries, std::string_view pattern);
    // Writes the file whole (the comment block, then every entry) and then the mode. An empty
    // list is saved as the single entry "*.*.*.*" in ALLOW mode, so nobody is shut out by an
    // empty table; entries and allow are changed to what was saved. False, with the mode left
    // as it was, when the file cannot be written.
    static bool Save(const ServerContext& server, Setup& setup, std::vector<std::string>& entries,
                     bool& allow);
};

}  // namespace korvane
