// libFuzzer target: the domain map. Input: the table's text and addresses to translate (one
// per line), as two parts (FuzzSupport.h).
//
// What must hold: a translation keeps the local part and breaks no line; the editor's entries
// survive a save and a load unchanged.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzServer.h"
#include "tables/DomainMapEditor.h"

using korvane::DomainMapEditor;
using korvane::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    korvane::fuzz::FuzzServer& home = korvane::fuzz::FuzzServer::Get();
    home.Reset();
    std::vector<std::string_view> parts =
        korvane::fuzz::SplitInput(korvane::fuzz::AsText(data, size), 2);
    const korvane::ServerContext server = home.Server();
    home.Home().Write("domains.dat", parts[0]);

    std::vector<std::string> addresses = {"ann@old.example", "bob@OLD.EXAMPLE", "@old.example",
                                          "carol@example.org", "x@y@z"};
    std::string_view rest = parts[1];
    while (!rest.empty() && addresses.size() < 64) {
        std::size_t lf = rest.find('\n');
        addresses.emplace_back(rest.substr(0, lf));
        rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    }
    for (const std::string& address : addresses) {
        std::string out = DomainMapEditor::TranslateDomain(server, address);
        std::size_t at = address.find('@');
        if (at == std::string::npos) continue;
        std::string local = address.substr(0, address.rfind('@'));
        if (!local.empty()) Check(out.starts_with(local + "@"), "translation lost the local part");
        if (address.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos) {
            Check(out.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos,
                  "translation breaks a line");
        }
    }

    std::vector<std::string> entries = DomainMapEditor::Load(server);
    if (DomainMapEditor::Save(server, entries)) {
        Check(DomainMapEditor::Load(server) == entries, "entries changed by a save and a load");
    }
    return 0;
}
