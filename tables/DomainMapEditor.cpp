/*
 * Maps the domain of an address through the domain map table of "from = to" lines and keeps that
 * table's entries for the editor. TranslateDomain scans the table in file order and takes the
 * first entry whose left side equals the input's domain ignoring case. Load and Save go through
 * table_file, and AddMapping checks a new pair before adding its line to the editor's list, which
 * Save writes back under the default comment header.
 */
#include "tables/DomainMapEditor.h"

#include <filesystem>
#include <system_error>

#include <algorithm>

#include "base/LineReader.h"
#include "base/Strings.h"
#include "config/Setup.h"
#include "platform/TextCase.h"
#include "tables/TableFile.h"

namespace korvane {

namespace {

constexpr std::size_t kMapLineLength = 499;

// A line holding a control character other than a tab (a stray CR, a NUL, binary damage)
// holds no entry: what it would give could break a header line or an address.
bool HasControlCharacter(std::string_view line) {
    for (char c : line) {
        auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7f) return true;
    }
    return false;
}

}  // namespace

std::string DomainMapEditor::TranslateDomain(const ServerContext& server, std::string_view input) {
    const std::string path = FilePath(server);
    // Without a configuration or a readable table, the input comes back exactly as given.
    if (path.empty()) return std::string(input);
    table_file::Lines in(server, path);  // a pipe or device is not read: it never ends
    if (!in.IsOpen()) return std::string(input);

    std::size_t firstAt = input.find('@');
    // The local part ends at the last '@' and the domain starts after the first, so "a@b@c" gives
    // local "a@b" and domain "b@c"; without any '@', both are the whole input.
    std::string_view local =
        firstAt == std::string_view::npos ? input : input.substr(0, input.rfind('@'));
    std::string_view domain = firstAt == std::string_view::npos ? input : input.substr(firstAt + 1);

    std::string line;
    while (in.ReadLine(line, kMapLineLength)) {
        if (line.empty() || line.front() == '#') continue;
        std::string_view entry(line);
        // The left side ends at the last '=' and the right starts after the first, so "a = b = c"
        // gives from "a = b" and to "b = c".
        std::size_t lastEq = entry.rfind('=');
        std::size_t firstEq = entry.find('=');
        std::string_view from =
            TrimBlanks(lastEq == std::string_view::npos ? entry : entry.substr(0, lastEq));
        std::string_view to =
            TrimBlanks(firstEq == std::string_view::npos ? entry : entry.substr(firstEq + 1));
        // Lines with an empty side, a control character or another domain are skipped; the first
        // matching line wins, and later lines are never read.
        if (from.empty() || to.empty() || HasControlCharacter(entry) || !EqualsNoCase(from, domain))
            continue;
        // With the entry "old = new", only an empty local part, as in "@old", returns the bare
        // "new"; "user@old" gives "user@new".
        if (local.empty()) return std::string(to);
        return std::string(local) + "@" + std::string(to);
    }
    // With no match, the address is rebuilt from its local part and domain, so an ordinary
    // "user@host" comes back unchanged.
    return std::string(local) + "@" + std::string(domain);
}

std::string DomainMapEditor::FilePath(const ServerContext& server) {
    if (!server.setup) return {};
    return table_file::InHome(server, server.setup->GetDomainMapFileName());
}

std::vector<std::string> DomainMapEditor::Load(const ServerContext& server) {
    return table_file::ReadEntries(FilePath(server), kMapLineLength);
}

bool DomainMapEditor::Save(const ServerContext& server, const std::vector<std::string>& entries) {
    return table_file::Write(FilePath(server), table_file::CommentHeader(text::kDefaultDomainMap),
                             entries, server.turns);
}

const char* DomainMapEditor::AddMapping(std::vector<std::string>& entries, std::string_view from,
                                        std::string_view to) {
    // Both sides are made single-line and trimmed before any check, so the checks and the stored
    // line see the same text.
    from = TrimBlanks(table_file::OneLine(from));
    to = TrimBlanks(table_file::OneLine(to));
    if (from.empty()) return text::kDomainMapNeedFrom;
    if (to.empty()) return text::kDomainMapNeedTo;
    // A domain mapped to itself, ignoring case, is refused.
    if (EqualsNoCase(from, to)) return text::kDomainMapSame;
    // An "=" inside either side would make the line read back as another mapping.
    if (from.find('=') != std::string_view::npos || to.find('=') != std::string_view::npos) {
        return text::kTableEntryHasEquals;
    }
    std::string line = std::string(from) + " = " + std::string(to);
    // This is the same limit that the reading loop passes to ReadLine.
    if (line.size() > kMapLineLength) return text::kTableEntryTooLong;
    // An identical line already in the list is not added twice but still counts as success; a
    // different target for the same domain is added, yet TranslateDomain only ever uses the first
    // matching line.
    if (std::find(entries.begin(), entries.end(), line) == entries.end()) entries.push_back(line);
    return nullptr;
}

}  // namespace korvane
