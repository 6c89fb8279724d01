// libFuzzer target: the firewall table. Input: the table's text and peer addresses (one per
// line), as two parts (FuzzSupport.h).
//
// What must hold: the first matching entry decides, so for any address exactly one of the two
// modes lets it in; an address that matches nothing is let in only in PREVENT mode; the
// editor's entries survive a save and a load unchanged.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzServer.h"
#include "tables/FirewallEditor.h"

using korvane::FirewallEditor;
using korvane::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    korvane::fuzz::FuzzServer& home = korvane::fuzz::FuzzServer::Get();
    home.Reset();
    std::vector<std::string_view> parts =
        korvane::fuzz::SplitInput(korvane::fuzz::AsText(data, size), 2);
    const korvane::ServerContext server = home.Server();
    const std::string file = home.Home().Write("firewall.dat", parts[0]);

    std::vector<std::string> addresses = {"127.0.0.1", "10.1.2.3", "192.168.0.255",
                                          "::1",       "",         "1.2.3"};
    std::string_view rest = parts[1];
    while (!rest.empty() && addresses.size() < 64) {
        std::size_t lf = rest.find('\n');
        addresses.emplace_back(rest.substr(0, lf));
        rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    }
    std::vector<std::string> entries = FirewallEditor::Load(server);
    for (const std::string& ip : addresses) {
        int allow = FirewallEditor::AllowConnection(file, true, ip);
        int prevent = FirewallEditor::AllowConnection(file, false, ip);
        Check((allow == 0 || allow == 1) && (prevent == 0 || prevent == 1), "not a 0 or 1 answer");
        Check(allow + prevent == 1, "both modes agree: the first match did not decide");
        bool matched = false;
        for (const std::string& entry : entries)
            matched = matched || FirewallEditor::Matches(entry, ip);
        Check(matched || allow == 0, "an address matching no entry allowed in ALLOW mode");
    }

    bool mode = true;
    std::vector<std::string> saved = entries;
    if (FirewallEditor::Save(server, home.Config(), saved, mode)) {
        Check(FirewallEditor::Load(server) == saved, "entries changed by a save and a load");
    }
    return 0;
}
