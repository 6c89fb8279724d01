#include "tables/AliasEditor.h"

#include <filesystem>
#include <system_error>

#include "base/LineReader.h"
#include "config/Setup.h"
#include "platform/TextCase.h"

namespace korvane {

namespace {

constexpr std::size_t kTableLineLength = 499;

std::string_view Trim(std::string_view s) {
    std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    std::size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Calls f(left, right) for each entry of a "left = right" table in file order until f returns
// true: left is the text before the line's last "=", right the text after its first one, both
// trimmed. Comments, empty lines and entries with an empty side are skipped.
template <typename F>
void ForEachEntry(const std::string& path, F f) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return;  // a pipe or device never ends
    LineReader in(path);
    if (!in.IsOpen()) return;
    std::string line;
    while (in.ReadLine(line, kTableLineLength)) {
        if (line.empty() || line.front() == '#') continue;
        std::string_view entry(line);
        std::size_t lastEq = entry.rfind('=');
        std::size_t firstEq = entry.find('=');
        std::string_view left =
            Trim(lastEq == std::string_view::npos ? entry : entry.substr(0, lastEq));
        std::string_view right =
            Trim(firstEq == std::string_view::npos ? entry : entry.substr(firstEq + 1));
        if (left.empty() || right.empty()) continue;
        if (f(left, right)) return;
    }
}

}  // namespace

void AliasEditor::TranslateAlias(const ServerContext& server, std::string_view input,
                                 std::string& output) {
    output.assign(input);
    const Setup* setup = server.setup;
    if (!setup) return;
    // Only addresses of the local domain have aliases.
    std::size_t firstAt = input.find('@');
    if (firstAt == std::string_view::npos) return;
    std::string_view domain = input.substr(firstAt + 1);
    std::string_view local = input.substr(0, input.rfind('@'));
    if (!EqualsNoCase(domain, setup->GetDomainName())) return;

    ForEachEntry(server.programDir + setup->GetAliasFileName(),
                 [&](std::string_view alias, std::string_view target) {
                     if (!EqualsNoCase(alias, local)) return false;
                     output.assign(target).append(1, '@').append(domain);
                     return true;
                 });
}

void AliasEditor::TranslateAlias(std::string_view input, std::string& output) {
    TranslateAlias(context::Current(), input, output);
}

}  // namespace korvane
