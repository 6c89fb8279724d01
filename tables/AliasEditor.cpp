#include "tables/AliasEditor.h"

#include <filesystem>
#include <system_error>

#include "base/LineReader.h"
#include "config/ServerContext.h"
#include "config/Setup.h"
#include "platform/TextCase.h"

namespace korvane {

namespace {

constexpr std::size_t kAliasLineLength = 499;

std::string_view Trim(std::string_view s) {
    std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    std::size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

}  // namespace

void AliasEditor::TranslateAlias(std::string_view input, std::string& output) {
    output.assign(input);
    const Setup* setup = context::SetupParms();
    if (!setup) return;
    // Only addresses of the local domain have aliases.
    std::size_t firstAt = input.find('@');
    if (firstAt == std::string_view::npos) return;
    std::string_view domain = input.substr(firstAt + 1);
    std::string_view local = input.substr(0, input.rfind('@'));
    if (!EqualsNoCase(domain, setup->GetDomainName())) return;

    const std::string path = context::ProgramDir() + setup->GetAliasFileName();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return;  // a pipe or device never ends
    LineReader in(path);
    if (!in.IsOpen()) return;
    std::string line;
    while (in.ReadLine(line, kAliasLineLength)) {
        if (line.empty() || line.front() == '#') continue;
        std::string_view entry(line);
        std::size_t lastEq = entry.rfind('=');
        std::size_t firstEq = entry.find('=');
        std::string_view alias =
            Trim(lastEq == std::string_view::npos ? entry : entry.substr(0, lastEq));
        std::string_view target =
            Trim(firstEq == std::string_view::npos ? entry : entry.substr(firstEq + 1));
        // An entry with an empty side is broken and never matches.
        if (alias.empty() || target.empty()) continue;
        if (!EqualsNoCase(alias, local)) continue;
        output.assign(target).append(1, '@').append(domain);
        return;
    }
}

}  // namespace korvane
