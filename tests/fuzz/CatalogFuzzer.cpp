// libFuzzer target: a file catalog. Input: the catalog's text and requests "password,file"
// (one per line), as two parts (FuzzSupport.h).
//
// What must hold: access is granted only with the catalog's first line as password and for a
// file the catalog lists, and what is granted is that line; a catalog the editor loaded and
// saved loads back the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzServer.h"
#include "platform/TextCase.h"
#include "tables/CatalogEditor.h"

using korvane::CatalogEditor;
using korvane::CatalogPacket;
using korvane::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    korvane::fuzz::FuzzServer& home = korvane::fuzz::FuzzServer::Get();
    home.Reset();
    std::vector<std::string_view> parts =
        korvane::fuzz::SplitInput(korvane::fuzz::AsText(data, size), 2);
    const korvane::ServerContext server = home.Server();
    home.Home().Write("Files.cat", parts[0]);

    CatalogPacket packet = CatalogPacket::Load(server, "files");
    Check(packet.name == "files", "catalog loaded under another name");
    std::vector<std::string> requests = {packet.password + "," +
                                         (packet.files.empty() ? "" : packet.files.front())};
    std::string_view rest = parts[1];
    while (!rest.empty() && requests.size() < 32) {
        std::size_t lf = rest.find('\n');
        requests.emplace_back(rest.substr(0, lf));
        rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    }
    for (const std::string& request : requests) {
        std::size_t comma = request.find(',');
        std::string password = request.substr(0, comma);
        std::string file = comma == std::string::npos ? "" : request.substr(comma + 1);
        std::string stored;
        if (CatalogEditor::AllowAccess(server, "FILES", password, file, &stored) != 1) continue;
        Check(korvane::EqualsNoCase(password, packet.password), "access with another password");
        bool listed = false;
        for (const std::string& f : packet.files) listed = listed || f == stored;
        Check(listed && korvane::EqualsNoCase(stored, file), "access to a file not listed");
    }

    if (CatalogEditor::Save(server, packet, "files")) {
        CatalogPacket again = CatalogPacket::Load(server, "files");
        Check(again.password == packet.password && again.files == packet.files,
              "catalog changed by a save and a load");
    }
    return 0;
}
