#include "tables/GroupEditor.h"

#include "base/FileHelpers.h"
#include "base/LineReader.h"
#include "config/Setup.h"
#include "platform/AtomicFile.h"
#include "platform/TextCase.h"
#include "tables/KillFileEditor.h"

namespace korvane {

namespace {

constexpr std::size_t kGroupLineLength = 254;
constexpr std::size_t kRewriteLineLength = 1 << 20;

std::string GroupName(std::string_view group) {
    std::string name(group);
    if (std::size_t at = name.rfind('@'); at != std::string::npos) name.erase(at);
    return name;
}

std::string Domain(const ServerContext& server) {
    return server.setup ? server.setup->GetDomainName() : std::string();
}

std::string Trim(std::string_view s) {
    std::size_t b = s.find_first_not_of(' ');
    if (b == std::string_view::npos) return {};
    std::size_t e = s.find_last_not_of(' ');
    return std::string(s.substr(b, e - b + 1));
}

bool IsYes(const std::string& value) {
    return !value.empty() && (value.front() == 'Y' || value.front() == 'y');
}

bool IsMemberKind(const std::string& line) {
    return !line.empty() && line.front() != '#' && line.front() != ';';
}

std::optional<std::vector<std::string>> ReadLines(const std::string& path, std::size_t max) {
    if (path.empty()) return std::nullopt;
    LineReader in(path);
    if (!in.IsOpen()) return std::nullopt;
    std::vector<std::string> lines;
    std::string line;
    while (in.ReadLine(line, max)) lines.push_back(line);
    return lines;
}

bool WriteLines(const std::string& path, const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines) bytes += line + "\r\n";
    return platform::AtomicFile::Replace(path, bytes, true);
}

}  // namespace

std::string GroupEditor::FindGroupFile(const ServerContext& server, std::string_view group) {
    std::string name = GroupName(group);
    // A name is a plain file name: no path can be smuggled through a list address.
    if (name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
        return {};
    return FindFileNoCase(server.programDir, name + ".grp");
}

std::optional<std::vector<std::string>> GroupEditor::ReadGroupFile(const ServerContext& server,
                                                                   std::string_view group) {
    return ReadLines(FindGroupFile(server, group), kGroupLineLength);
}

bool GroupEditor::GetGroupFlag(const ServerContext& server, std::string_view group,
                               std::string_view key, std::string& value) {
    value.clear();
    auto lines = ReadGroupFile(server, group);
    if (!lines) return false;
    for (const std::string& line : *lines) {
        if (line.empty() || line.front() != ';') continue;
        std::size_t lastEq = line.rfind('=');
        if (lastEq == std::string::npos) continue;
        if (!EqualsNoCase(Trim(std::string_view(line).substr(1, lastEq - 1)), key)) continue;
        value = Trim(std::string_view(line).substr(line.find('=') + 1));
        return true;
    }
    return false;
}

bool GroupEditor::IsReadOnly(const ServerContext& server, std::string_view group) {
    std::string v;
    return GetGroupFlag(server, group, "ReadOnly", v) && IsYes(v);
}

bool GroupEditor::SubscribersAllowed(const ServerContext& server, std::string_view group) {
    std::string v;
    return GetGroupFlag(server, group, "Subscriptions", v) && IsYes(v);
}

bool GroupEditor::IsModerated(const ServerContext& server, std::string_view group,
                              std::string& moderator) {
    moderator.clear();
    std::string v;
    if (!GetGroupFlag(server, group, "Moderator", v) || v.empty()) return false;
    if (v.find('@') == std::string::npos) {
        v.erase(std::min(v.find(' '), v.size()));
        v += "@" + Domain(server);
    }
    moderator = v;
    return true;
}

bool GroupEditor::IsWelcomeFile(const ServerContext& server, std::string_view group,
                                std::string& path) {
    return GetGroupFlag(server, group, "WelcomeFile", path) && !path.empty();
}

bool GroupEditor::GetWelcomeFileName(const ServerContext& server, std::string_view group,
                                     std::string& path) {
    return IsWelcomeFile(server, group, path) && FileExists(path);
}

bool GroupEditor::GetKillFileName(const ServerContext& server, std::string_view group,
                                  std::string& path) {
    return GetGroupFlag(server, group, "KillFile", path) && !path.empty() && FileExists(path);
}

bool GroupEditor::IsSuppressed(const ServerContext& server, std::string_view group,
                               std::string_view sender) {
    std::string file;
    return GetKillFileName(server, group, file) && KillFileEditor::IsMember(file, sender) == 1;
}

bool GroupEditor::IsMemberLine(const ServerContext& server, std::string_view line,
                               std::string_view address) {
    std::string member(line);
    if (member.find(" (") != std::string::npos) {
        member.erase(member.find('('));
        while (!member.empty() && member.back() == ' ') member.pop_back();
        member += "@" + Domain(server);
    }
    return EqualsNoCase(member, address);
}

bool GroupEditor::IsMember(const ServerContext& server, std::string_view group,
                           std::string_view address) {
    auto lines = ReadGroupFile(server, group);
    if (!lines) return false;
    for (const std::string& line : *lines) {
        if (IsMemberKind(line) && IsMemberLine(server, line, address)) return true;
    }
    return false;
}

bool GroupEditor::AddMember(const ServerContext& server, std::string_view group,
                            std::string_view address, const WelcomeSender& welcome) {
    // A member line is one line: a line break would smuggle in a property.
    if (address.empty() ||
        address.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        return false;
    std::string path = FindGroupFile(server, group);
    if (path.empty()) return false;
    // A rewrite keeps every line whole, however long.
    auto lines = ReadLines(path, kRewriteLineLength);
    if (!lines) return false;
    for (const std::string& line : *lines) {
        if (IsMemberKind(line) && IsMemberLine(server, line, address)) return false;
    }
    lines->push_back(std::string(address));
    if (!WriteLines(path, *lines)) return false;

    std::string welcomeFile;
    if (welcome && IsWelcomeFile(server, group, welcomeFile)) {
        std::string name = GroupName(group);
        for (char& c : name) c = UpperAscii(c);
        welcome(std::string(address), welcomeFile, "Welcome to the " + name + " mailing list!");
    }
    return true;
}

bool GroupEditor::RemoveMember(const ServerContext& server, std::string_view group,
                               std::string_view address) {
    std::string path = FindGroupFile(server, group);
    if (path.empty()) return false;
    auto lines = ReadLines(path, kRewriteLineLength);
    if (!lines) return false;
    std::vector<std::string> kept;
    bool found = false;
    for (std::string& line : *lines) {
        if (IsMemberKind(line) && IsMemberLine(server, line, address)) {
            found = true;
            continue;
        }
        kept.push_back(std::move(line));
    }
    if (!found) return false;
    return WriteLines(path, kept);
}

}  // namespace korvane
