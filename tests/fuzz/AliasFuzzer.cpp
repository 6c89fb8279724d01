// libFuzzer target: the alias table. Input: the table's text and addresses to translate (one
// per line), as two parts (FuzzSupport.h).
//
// What must hold: an address of another domain, or one without "@", comes back unchanged; a
// translated address keeps the input's domain and breaks no line; the editor's entries survive
// a save and a load unchanged.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzServer.h"
#include "platform/TextCase.h"
#include "tables/AliasEditor.h"

using korvane::AliasEditor;
using korvane::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    korvane::fuzz::FuzzServer& home = korvane::fuzz::FuzzServer::Get();
    home.Reset();
    std::vector<std::string_view> parts =
        korvane::fuzz::SplitInput(korvane::fuzz::AsText(data, size), 2);
    const korvane::ServerContext server = home.Server();
    home.Home().Write("alias.dat", parts[0]);

    std::vector<std::string> addresses = {"postmaster@example.org", "Staff@EXAMPLE.ORG",
                                          "ann@elsewhere.net", "nobody"};
    std::string_view rest = parts[1];
    while (!rest.empty() && addresses.size() < 64) {
        std::size_t lf = rest.find('\n');
        addresses.emplace_back(rest.substr(0, lf));
        rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    }
    for (const std::string& address : addresses) {
        std::string out;
        AliasEditor::TranslateAlias(server, address, out);
        std::size_t at = address.find('@');
        if (at == std::string::npos ||
            !korvane::EqualsNoCase(address.substr(at + 1), "example.org")) {
            Check(out == address, "an address without an alias was changed");
            continue;
        }
        if (out == address) continue;
        Check(out.ends_with("@" + address.substr(at + 1)), "translation lost the domain");
        if (address.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos) {
            Check(out.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos,
                  "translation breaks a line");
        }
    }

    std::vector<std::string> entries = AliasEditor::Load(server);
    for (const std::string& entry : entries) (void)AliasEditor::AliasOf(entry);
    if (AliasEditor::Save(server, entries)) {
        Check(AliasEditor::Load(server) == entries, "entries changed by a save and a load");
    }
    return 0;
}
