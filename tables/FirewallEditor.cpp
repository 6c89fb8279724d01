/*
 * Decides whether a peer may connect by reading the firewall table line by line and testing each
 * pattern with Matches; the first match settles the answer under the ALLOW or PREVENT mode. The
 * editor reads the same table with Load, adds to the entry list with AddPattern and writes the
 * file whole with Save. Save stores the file before the mode, so a failed write changes neither.
 */
#include "tables/FirewallEditor.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <system_error>

#include "base/LineReader.h"
#include "base/NetworkMask.h"
#include "base/Strings.h"
#include "config/ServerContext.h"
#include "config/Setup.h"
#include "platform/TextCase.h"
#include "tables/TableFile.h"

namespace korvane {

namespace {

// The text before the first ".", between the first and the second, between the second and the
// third, and after the third; parts that are missing are empty.
std::array<std::string_view, 4> SplitParts(std::string_view text) {
    // Value-initialised, so parts after an early return stay empty: "10.1" gives {"10", "1", "",
    // ""}.
    std::array<std::string_view, 4> parts{};
    for (std::size_t i = 0; i < 3; ++i) {
        std::size_t dot = text.find('.');
        if (dot == std::string_view::npos) {
            parts[i] = text;
            return parts;
        }
        parts[i] = text.substr(0, dot);
        text.remove_prefix(dot + 1);
    }
    // Whatever follows the third dot, further dots included, is the last part: "1.2.3.4.5" ends
    // with "4.5".
    parts[3] = text;
    return parts;
}

}  // namespace

bool FirewallEditor::Matches(std::string_view pattern, std::string_view ip) {
    // A network in CIDR form ("2001:db8::/32", "10.0.0.0/8") or an IPv6 address: the network
    // decides, for IPv4 and IPv6 peers alike.
    if (pattern.find('/') != std::string_view::npos ||
        pattern.find(':') != std::string_view::npos) {
        // A pattern that does not parse matches no address.
        std::optional<NetworkMask> network = NetworkMask::Parse(pattern);
        return network && network->Contains(ip);
    }
    std::size_t dots = 0;
    for (char c : pattern) dots += c == '.' ? 1 : 0;
    if (dots < 3) return false;  // not a four-part pattern
    auto entry = SplitParts(pattern);
    auto address = SplitParts(ip);
    for (std::size_t i = 0; i < 4; ++i) {
        if (entry[i] == "*") continue;
        if (entry[i] != address[i]) return false;
    }
    return true;
}

int FirewallEditor::AllowConnection(const std::string& firewallFile, bool allowMode,
                                    std::string_view ip) {
    return AllowConnection(ServerContext{}, firewallFile, allowMode, ip);
}

int FirewallEditor::AllowConnection(const ServerContext& server, const std::string& firewallFile,
                                    bool allowMode, std::string_view ip) {
    table_file::Lines in(server, firewallFile);
    // No readable table means no restriction, whatever the mode.
    if (!in.IsOpen()) return 1;
    std::string line;
    while (in.ReadLine(line, kLineLength)) {
        if (line.empty() || line.front() == '#') continue;
        // With ALLOW a match admits the peer, with PREVENT it refuses it; the lines after it are
        // not read.
        if (Matches(line, ip)) return allowMode ? 1 : 0;
    }
    return allowMode ? 0 : 1;
}

int FirewallEditor::AllowConnection(const ServerContext& server, std::string_view ip) {
    if (!server.setup) return 1;
    return AllowConnection(server, FilePath(server), server.setup->AllowOrPrevent(), ip);
}

std::string FirewallEditor::FilePath(const ServerContext& server) {
    if (!server.setup) return {};
    return table_file::InHome(server, server.setup->GetFirewallFileName());
}

std::vector<std::string> FirewallEditor::Load(const ServerContext& server) {
    return table_file::ReadEntries(FilePath(server), kLineLength);
}

const char* FirewallEditor::AddPattern(std::vector<std::string>& entries,
                                       std::string_view pattern) {
    // The text is reduced with table_file::OneLine and then trimmed, so the checks and the
    // duplicate test see the text that would be stored.
    pattern = table_file::OneLine(pattern);
    pattern = TrimBlanks(pattern);
    if (pattern.empty()) return text::kFirewallNeedAddress;
    // A pattern longer than kLineLength (499) is refused.
    if (pattern.size() > kLineLength) return text::kTableEntryTooLong;
    // Duplicates are found by exact, case-sensitive comparison; finding one is no refusal and
    // still returns nullptr.
    if (std::find(entries.begin(), entries.end(), pattern) == entries.end()) {
        entries.emplace_back(pattern);
    }
    return nullptr;
}

bool FirewallEditor::Save(const ServerContext& server, Setup& setup,
                          std::vector<std::string>& entries, bool& allow) {
    // An empty table in ALLOW mode would refuse everyone; saving "*.*.*.*" in ALLOW mode admits
    // all instead.
    if (entries.empty()) {
        entries.emplace_back(kEveryAddress);
        allow = true;
    }
    if (!table_file::Write(FilePath(server), table_file::CommentHeader(text::kDefaultFirewall),
                           entries, server.turns)) {
        // Returning before SetAllowOrPrevent keeps the stored mode when the file was not written.
        return false;
    }
    setup.SetAllowOrPrevent(allow ? 1 : 0);  // answers the mode it replaced
    return setup.AllowOrPrevent() == allow;
}

}  // namespace korvane
