/*
 * Keeps mailing lists in "<name>.grp" files in the program directory. A file holds "; Key = Value"
 * property lines, "#" comments and one member per remaining line, each ending in CRLF. Lookups
 * such as IsMember and the flag queries go through ReadGroupFile and FindProperty, and they give
 * false when the file cannot be read whole. AddMember and RemoveMember reread the whole file and
 * rewrite it with AtomicFile::Replace. The editor loads a GroupPacket, checks it with CheckName
 * and Validate, and Save writes ToBytes, calling DeleteGroup for a renamed or emptied list.
 */
#include "tables/GroupEditor.h"

#include "base/FileHelpers.h"
#include "base/LineReader.h"
#include "base/StringHelpers.h"
#include "base/Strings.h"
#include "config/Setup.h"
#include "platform/AtomicFile.h"
#include "platform/TextCase.h"
#include "tables/GroupList.h"
#include "tables/KillFileEditor.h"
#include "tables/UserListObj.h"

namespace korvane {

namespace {

// Line limit for the lookups, which only read the file.
constexpr std::size_t kGroupLineLength = 254;
// Line limit for every read whose lines are written back, so long lines are not cut.
constexpr std::size_t kRewriteLineLength = 1 << 20;

std::string GroupName(std::string_view group) {
    std::string name(group);
    if (std::size_t at = name.rfind('@'); at != std::string::npos) name.erase(at);
    return name;
}

std::string Domain(const ServerContext& server) {
    // Without a configuration the domain is empty, so addresses built from it end in a bare "@".
    return server.setup ? server.setup->GetDomainName() : std::string();
}

std::string Trim(std::string_view s) {
    // Trims spaces only; tabs around a key or value stay.
    std::size_t b = s.find_first_not_of(' ');
    if (b == std::string_view::npos) return {};
    std::size_t e = s.find_last_not_of(' ');
    return std::string(s.substr(b, e - b + 1));
}

bool IsYes(const std::string& value) {
    return !value.empty() && (value.front() == 'Y' || value.front() == 'y');
}

// Empty lines, "#" comments and ";" properties are not members.
bool IsMemberKind(const std::string& line) {
    return !line.empty() && line.front() != '#' && line.front() != ';';
}

// The file's lines, or nothing when it cannot be read whole (*error: why, errno).
std::optional<std::vector<std::string>> ReadLines(const std::string& path, std::size_t max,
                                                  int* error = nullptr) {
    // An empty path (no group file found) fails without setting *error, so ReadGroupFile reports
    // nothing for a missing group.
    if (path.empty()) return std::nullopt;
    LineReader in(path);
    std::vector<std::string> lines;
    std::string line;
    while (in.ReadLine(line, max)) lines.push_back(line);
    // Part of a list is no list: its members would be lost, or left out of a rewrite.
    if (!in.IsOpen() || in.Error() != 0) {
        if (error) *error = in.Error();
        return std::nullopt;
    }
    return lines;
}

// A line holding a control character other than a tab (a stray CR, binary damage) is no
// property: its value (a moderator's address, a file name) would carry the character along.
bool HasControlCharacter(std::string_view line) {
    for (char c : line) {
        auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7f) return true;
    }
    return false;
}

// The value of the first property line whose key equals key ignoring case: the key is the text
// after the first ";" and before the last "=", the value the text after the first "=".
bool FindProperty(const std::vector<std::string>& lines, std::string_view key, std::string& value) {
    // Property lines start with ";", so lastEq is at least 1 and the key length lastEq - 1 cannot
    // wrap. For "; Moderator = bob" the key is "Moderator" and the value is "bob".
    for (const std::string& line : lines) {
        if (line.empty() || line.front() != ';' || HasControlCharacter(line)) continue;
        std::size_t lastEq = line.rfind('=');
        if (lastEq == std::string::npos) continue;
        if (!EqualsNoCase(Trim(std::string_view(line).substr(1, lastEq - 1)), key)) continue;
        value = Trim(std::string_view(line).substr(line.find('=') + 1));
        return true;
    }
    return false;
}

bool HasLineBreak(std::string_view s) {
    // The explicit length 3 puts the NUL into the set; a plain literal would stop before it.
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool HasControl(std::string_view s) {
    // Unlike HasControlCharacter, a tab counts here too.
    for (char c : s) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
    }
    return false;
}

bool WriteLines(const std::string& path, const std::vector<std::string>& lines,
                platform::LoopTurn* turns) {
    std::string bytes;
    // Each line gets CRLF, the same ending ToBytes uses.
    for (const std::string& line : lines) bytes += line + "\r\n";
    return platform::AtomicFile::Replace(path, bytes, true, 0666, turns);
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
    const std::string path = FindGroupFile(server, group);
    int error = 0;
    auto lines = ReadLines(path, kGroupLineLength, &error);
    // A group without a file (error 0) is not reported; only a failed read with an errno is.
    if (!lines && error != 0) server.NoteUnreadable(path, error);
    return lines;
}

bool GroupEditor::GetGroupFlag(const ServerContext& server, std::string_view group,
                               std::string_view key, std::string& value) {
    // Cleared first, so value is empty whenever the result is false.
    value.clear();
    auto lines = ReadGroupFile(server, group);
    return lines && FindProperty(*lines, key, value);
}

bool GroupEditor::IsReadOnly(const ServerContext& server, std::string_view group) {
    std::string v;
    // A missing property or an unreadable file counts as no.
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
        // A local name is cut at its first space and given the server domain: "bob (Bob)" becomes
        // "bob@" plus the domain. A value with "@" is used whole.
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
    // IsWelcomeFile gives the stored path; only this method also requires the file to exist.
    return IsWelcomeFile(server, group, path) && FileExists(path);
}

bool GroupEditor::GetKillFileName(const ServerContext& server, std::string_view group,
                                  std::string& path) {
    return GetGroupFlag(server, group, "KillFile", path) && !path.empty() && FileExists(path);
}

bool GroupEditor::IsSuppressed(const ServerContext& server, std::string_view group,
                               std::string_view sender) {
    std::string file;
    // Only a result of 1 from KillFileEditor::IsMember suppresses the sender; any other result
    // lets the sender through.
    return GetKillFileName(server, group, file) &&
           KillFileEditor::IsMember(server, file, sender) == 1;
}

bool GroupEditor::IsMemberLine(const ServerContext& server, std::string_view line,
                               std::string_view address) {
    std::string member(line);
    // A line such as "bob (Bob Smith)", the form MemberLineFor writes for a local user, is cut at
    // "(", loses its trailing spaces and gets the domain, giving "bob@" plus the domain. Other
    // lines are compared as they stand, ignoring case.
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
    // An unreadable list has no members.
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
        // An address that is already listed is refused without a write, and no welcome is sent.
        if (IsMemberKind(line) && IsMemberLine(server, line, address)) return false;
    }
    lines->push_back(std::string(address));
    if (!WriteLines(path, *lines, server.turns)) return false;

    std::string welcomeFile;
    // The welcome goes out only after the write succeeded, and only when a sender was given and
    // the list names a welcome file. That file's existence is not checked here.
    if (welcome && IsWelcomeFile(server, group, welcomeFile)) {
        welcome(std::string(address), welcomeFile, WelcomeSubject(GroupName(group)));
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
        // Every matching member line is dropped, while comments and properties keep their order.
        if (IsMemberKind(line) && IsMemberLine(server, line, address)) {
            found = true;
            continue;
        }
        kept.push_back(std::move(line));
    }
    // When nothing matched, the file is left unwritten.
    if (!found) return false;
    return WriteLines(path, kept, server.turns);
}

std::string GroupEditor::WelcomeSubject(std::string_view group) {
    std::string name(group);
    for (char& c : name) c = UpperAscii(c);
    // "staff" gives "Welcome to the STAFF mailing list!".
    return "Welcome to the " + name + " mailing list!";
}

std::string GroupEditor::MemberLineFor(const ServerContext& server, const UserListObj& users,
                                       std::string_view typed) {
    // Only the text before the first space is used: "bob smith" gives "bob".
    std::string member(typed.substr(0, std::min(typed.find(' '), typed.size())));
    // A member line must stay one member line: not a comment, a property or two lines.
    if (member.empty() || member.front() == '#' || member.front() == ';' || HasControl(member))
        return {};
    if (member.find('@') != std::string::npos) return member;
    std::string address = member + "@" + Domain(server);
    int index = users.GetUserByAddress(address, Domain(server));
    // A local name that belongs to no user is stored bare. A user gets "mailbox (full name)", the
    // form IsMemberLine expands with the domain.
    if (index < 0) return member;
    return users.GetUserMailbox(index) + " (" + users.GetUserNameA(index) + ")";
}

std::string GroupEditor::MemberAddress(const ServerContext& server, std::string_view line) {
    // Takes the first word and adds the server domain when it has no "@": "bob (Bob)" gives "bob@"
    // plus the domain.
    std::string address(line.substr(0, std::min(line.find(' '), line.size())));
    if (!address.empty() && address.find('@') == std::string::npos) address += "@" + Domain(server);
    return address;
}

GroupCheck GroupEditor::CheckName(const ServerContext& server, const UserListObj& users,
                                  std::string_view name, std::string_view originalName) {
    // The checks run in order and the first failure is returned, so a nine-character name with a
    // space reports kNameLength.
    if (name.empty() || name.size() > 8) return GroupCheck::kNameLength;
    if (name.find(' ') != std::string_view::npos) return GroupCheck::kNameHasSpace;
    if (name.find_first_of("@/\\*?") != std::string_view::npos || HasControl(name))
        return GroupCheck::kNameChars;
    // Keeping the original name, or changing only its case, passes before the reserved, mailbox
    // and existing-file checks, which the group itself would fail.
    if (!originalName.empty() && EqualsNoCase(name, originalName)) return GroupCheck::kPassed;
    if (EqualsNoCase(name, text::kServerAccountMailbox) || EqualsNoCase(name, "postmaster"))
        return GroupCheck::kNameReserved;
    if (users.GetUserByMailbox(name) >= 0) return GroupCheck::kNameIsMailbox;
    if (!FindGroupFile(server, name).empty()) return GroupCheck::kExists;
    return GroupCheck::kPassed;
}

GroupCheck GroupEditor::Validate(const ServerContext& server, const UserListObj& users,
                                 GroupPacket& packet, std::string_view originalName) {
    GroupCheck check = CheckName(server, users, packet.name, originalName);
    if (check != GroupCheck::kPassed) return check;
    // Everyone may be neither renamed nor emptied, since Save takes an empty member list as
    // deletion.
    if (EqualsNoCase(originalName, "Everyone") &&
        (!EqualsNoCase(packet.name, originalName) || packet.members.empty()))
        return GroupCheck::kCantDeleteEveryone;
    // Naming a moderator turns moderation on, so the next check fails only for a moderated list
    // left without one.
    if (!packet.moderator.empty()) packet.moderated = true;
    if (packet.moderated && packet.moderator.empty()) return GroupCheck::kNeedModerator;
    if (!packet.welcomeFile.empty() && !FileExists(packet.welcomeFile))
        return GroupCheck::kNoWelcomeFile;
    if (!packet.killFile.empty() && !FileExists(packet.killFile)) return GroupCheck::kNoKillFile;
    return GroupCheck::kPassed;
}

bool GroupEditor::Save(const ServerContext& server, const GroupPacket& packet,
                       std::string_view originalName, TGroupList& groups) {
    // Save does not rely on Validate: the name checks are repeated so that the path built below
    // stays a plain file name.
    if (packet.name.empty() || packet.name.find_first_of("@/\\*?") != std::string::npos ||
        HasControl(packet.name))
        return false;
    const bool renamed = !originalName.empty() && !EqualsNoCase(originalName, packet.name);
    // No members means deletion: the original group, if there is one, is deleted and nothing is
    // written, so a new group without members is not created.
    if (packet.members.empty()) {
        if (!originalName.empty()) groups.DeleteGroup(server.programDir, originalName);
        return true;
    }
    // A line break in a property value or a member would write extra lines, so any one of them
    // refuses the whole save.
    for (const std::string* field : {&packet.moderator, &packet.welcomeFile, &packet.killFile}) {
        if (HasLineBreak(*field)) return false;
    }
    for (const std::string& m : packet.members) {
        if (m.empty() || m.front() == '#' || m.front() == ';' || HasLineBreak(m)) return false;
    }
    // The list keeps the spelling its file has when only the case of its name changed.
    std::string path = renamed ? std::string() : FindGroupFile(server, packet.name);
    if (path.empty()) path = server.programDir + packet.name + ".grp";
    if (!platform::AtomicFile::Replace(path, packet.ToBytes(), true, 0666, server.turns))
        return false;
    // The old group is deleted only after the new file was written, so a failed write leaves the
    // old group in place.
    if (renamed) groups.DeleteGroup(server.programDir, originalName);
    std::string listed = packet.name;
    struplow(listed);
    groups.AddGroup(listed);
    return true;
}

GroupPacket GroupPacket::Load(const ServerContext& server, std::string_view name) {
    GroupPacket p;
    p.name = std::string(name);
    // The editor rewrites the file, so every line is kept whole.
    auto lines = ReadLines(GroupEditor::FindGroupFile(server, name), kRewriteLineLength);
    // An unreadable or missing file yields a packet holding only the name and the defaults.
    if (!lines) return p;
    std::string value;
    p.subscriptions = FindProperty(*lines, "Subscriptions", value) && IsYes(value);
    p.readOnly = FindProperty(*lines, "ReadOnly", value) && IsYes(value);
    if (FindProperty(*lines, "Moderator", value) && !value.empty()) {
        p.moderated = true;
        p.moderator = value;
    }
    // A welcome or kill file that no longer exists is dropped from the packet, so Validate does
    // not refuse it on the next save.
    if (FindProperty(*lines, "WelcomeFile", value) && FileExists(value)) p.welcomeFile = value;
    if (FindProperty(*lines, "KillFile", value) && FileExists(value)) p.killFile = value;
    // Members are moved out of lines only after every property has been looked up.
    for (std::string& line : *lines) {
        if (IsMemberKind(line)) p.members.push_back(std::move(line));
    }
    return p;
}

std::string GroupPacket::ToBytes() const {
    std::string bytes;
    // The header's LF endings become CRLF, matching the lines written after it.
    for (char c : text::kGroupHeader) {
        if (c == '\n') bytes += '\r';
        bytes += c;
    }
    bytes += subscriptions ? "; Subscriptions = Y\r\n" : "; Subscriptions = N\r\n";
    bytes += readOnly ? "; ReadOnly = Y\r\n" : "; ReadOnly = N\r\n";
    // Each property is written in the "; Key = Value" form FindProperty reads, so Load recovers
    // what was saved.
    if (moderated && !moderator.empty()) bytes += "; Moderator = " + moderator + "\r\n";
    if (!welcomeFile.empty()) bytes += "; WelcomeFile = " + welcomeFile + "\r\n";
    if (!killFile.empty()) bytes += "; KillFile = " + killFile + "\r\n";
    // A blank line separates the properties from the members; Load does not count it as a member.
    bytes += "\r\n";
    for (const std::string& m : members) bytes += m + "\r\n";
    return bytes;
}

// Messages about a particular name have it filled in with text::Format; kPassed gives empty text.
std::string GroupCheckText(GroupCheck check, std::string_view name) {
    const std::string n(name);
    switch (check) {
        case GroupCheck::kPassed:
            return {};
        case GroupCheck::kNameLength:
            return text::kGroupNameLength;
        case GroupCheck::kNameHasSpace:
            return text::kGroupNameSpace;
        case GroupCheck::kNameChars:
            return text::kGroupNameChars;
        case GroupCheck::kNameReserved:
            return text::Format(text::kGroupNameReserved, n.c_str());
        case GroupCheck::kNameIsMailbox:
            return text::Format(text::kGroupNameIsMailbox, n.c_str());
        case GroupCheck::kExists:
            return text::Format(text::kGroupExists, n.c_str());
        case GroupCheck::kNeedModerator:
            return text::kGroupNeedModerator;
        case GroupCheck::kNoWelcomeFile:
            return text::kGroupNoWelcomeFile;
        case GroupCheck::kNoKillFile:
            return text::kGroupNoKillFile;
        case GroupCheck::kCantDeleteEveryone:
            return text::kCantDeleteGroup;
    }
    return {};
}

}  // namespace korvane
