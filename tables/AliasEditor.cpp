#include "tables/AliasEditor.h"

#include <filesystem>
#include <system_error>

#include <algorithm>

#include "base/LineReader.h"
#include "base/Strings.h"
#include "config/Setup.h"
#include "platform/TextCase.h"
#include "tables/GroupList.h"
#include "tables/TableFile.h"
#include "tables/UserListObj.h"

namespace korvane {

namespace {

constexpr std::size_t kTableLineLength = 499;

// A line holding a control character other than a tab (a stray CR, a NUL, binary damage)
// holds no entry: what it would give could break a header line or an address.
bool HasControlCharacter(std::string_view line) {
    for (char c : line) {
        auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7f) return true;
    }
    return false;
}

// Calls f(left, right) for each entry of a "left = right" table in file order until f returns
// true: left is the text before the line's last "=", right the text after its first one, both
// trimmed. Comments, empty lines, entries with an empty side and lines holding control
// characters are skipped.
template <typename F>
void ForEachEntry(const ServerContext& server, const std::string& path, F f) {
    table_file::Lines in(server, path);  // a pipe or device is not read: it never ends
    if (!in.IsOpen()) return;
    std::string line;
    while (in.ReadLine(line, kTableLineLength)) {
        if (line.empty() || line.front() == '#') continue;
        std::string_view entry(line);
        std::size_t lastEq = entry.rfind('=');
        std::size_t firstEq = entry.find('=');
        std::string_view left =
            TrimBlanks(lastEq == std::string_view::npos ? entry : entry.substr(0, lastEq));
        std::string_view right =
            TrimBlanks(firstEq == std::string_view::npos ? entry : entry.substr(firstEq + 1));
        if (left.empty() || right.empty() || HasControlCharacter(entry)) continue;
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

    ForEachEntry(server, FilePath(server), [&](std::string_view alias, std::string_view target) {
        if (!EqualsNoCase(alias, local)) return false;
        output.assign(target).append(1, '@').append(domain);
        return true;
    });
}

std::string AliasEditor::FilePath(const ServerContext& server) {
    if (!server.setup) return {};
    return table_file::InHome(server, server.setup->GetAliasFileName());
}

std::vector<std::string> AliasEditor::Load(const ServerContext& server) {
    return table_file::ReadEntries(FilePath(server), kTableLineLength);
}

bool AliasEditor::Save(const ServerContext& server, const std::vector<std::string>& entries) {
    return table_file::Write(FilePath(server), table_file::CommentHeader(text::kDefaultAlias),
                             entries, server.turns);
}

std::string AliasEditor::AliasOf(std::string_view entry) {
    std::size_t eq = entry.rfind('=');
    return std::string(TrimBlanks(eq == std::string_view::npos ? entry : entry.substr(0, eq)));
}

std::vector<std::string> AliasEditor::TargetChoices(const UserListObj& users,
                                                    const TGroupList& groups) {
    std::vector<std::string> choices;
    for (int i = 0; i < users.Count(); ++i) {
        choices.push_back(users.GetUserMailbox(i) + " (" + users.GetUserNameA(i) + ")");
    }
    for (const std::string& name : groups.Names()) choices.push_back(name + " (Local List)");
    return choices;
}

std::string AliasEditor::TargetOf(std::string_view choice) {
    return std::string(choice.substr(0, choice.find(' ')));
}

const char* AliasEditor::CheckAlias(const std::vector<std::string>& entries,
                                    const UserListObj& users, std::string_view domain,
                                    std::string_view alias) {
    alias = TrimBlanks(table_file::OneLine(alias));
    if (alias.empty()) return text::kAliasNeedFrom;
    std::string address = std::string(alias) + "@" + std::string(domain);
    if (users.GetUserByAddress(address, domain) >= 0) return text::kAliasIsMailbox;
    for (const std::string& e : entries) {
        if (EqualsNoCase(AliasOf(e), alias)) return text::kAliasInUse;
    }
    // An "=" inside the name would make the line read back as another alias.
    if (alias.find('=') != std::string_view::npos) return text::kTableEntryHasEquals;
    return nullptr;
}

const char* AliasEditor::AddAlias(std::vector<std::string>& entries, const UserListObj& users,
                                  std::string_view domain, std::string_view alias,
                                  std::string_view target) {
    if (const char* refusal = CheckAlias(entries, users, domain, alias)) return refusal;
    target = TrimBlanks(table_file::OneLine(target));
    if (target.empty()) return text::kAliasNeedTarget;
    if (target.find('=') != std::string_view::npos) return text::kTableEntryHasEquals;
    std::string line =
        std::string(TrimBlanks(table_file::OneLine(alias))) + " = " + std::string(target);
    if (line.size() > kTableLineLength) return text::kTableEntryTooLong;
    if (std::find(entries.begin(), entries.end(), line) == entries.end()) entries.push_back(line);
    return nullptr;
}

}  // namespace korvane
