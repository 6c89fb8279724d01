/*
 * Holds one account's fields while it is created or edited, and checks them before they are
 * stored. A packet starts with the mailbox formats found in the program directory, is filled from
 * a list index with FromIndex (or from templates with FilterAllStrings), and is then passed to
 * Validate. Validate cuts each field to its record width and returns the first refusal. It also
 * rewrites the mail and file directories to end in "/", so RefusalText and MakeDirectories must be
 * called on the packet as Validate left it. RefusalText recomputes the directory clashes to name
 * the directory involved, and ValidateTemplates checks the configured templates on their own.
 */
#include "tables/UserPacket.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/FileHelpers.h"
#include "base/StringHelpers.h"
#include "base/Strings.h"
#include "config/Setup.h"
#include "platform/TextCase.h"
#include "tables/GatewayEditor.h"
#include "tables/TextMacros.h"
#include "tables/UserListObj.h"

namespace korvane {

namespace {

bool HasSpace(std::string_view s) {
    return s.find(' ') != std::string_view::npos;
}

// Bytes below 0x20 and DEL count; bytes from 0x80 up pass because c is unsigned char.
bool HasControlCharacter(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// A directory as the record stores it: at most width characters and ending in "/". A
// directory that fills the width without its "/" loses its last character to the "/", so
// the directory created is the one stored.
void FitDirectory(std::string& dir, std::size_t width) {
    // Example with width 90: a 90-character "…/ab" without a "/" is cut to 89 and becomes "…/a/",
    // still 90 characters. Validate calls this only after refusing empty directories.
    CutTo(dir, width);
    if (!dir.empty() && dir.back() == '/') return;
    CutTo(dir, width - 1);
    dir += '/';
}

// A directory as an absolute path with "." and ".." resolved and the symbolic links of its
// existing part followed, ending in "/": a link to the spool is the spool.
std::string ResolvedDirectory(const std::string& home, const std::string& dir) {
    const std::string absolute = AbsoluteDirectory(home, dir);
    std::error_code ec;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, ec);
    // When the path cannot be resolved, the absolute form is compared as it stands, without links
    // followed.
    if (ec) return absolute;
    return WithTrailingSlash(resolved.lexically_normal().string());
}

}  // namespace

// kPassed gives the empty text, as does any value outside the enum through the final return.
const char* AccountCheckText(AccountCheck check) {
    switch (check) {
        case AccountCheck::kPassed:
            return "";
        case AccountCheck::kMailboxHasDomain:
            return text::kAcctMailboxHasDomain;
        case AccountCheck::kMailboxInUse:
            return text::kAcctMailboxInUse;
        case AccountCheck::kNeedRealName:
            return text::kAcctNeedRealName;
        case AccountCheck::kReservedName:
            return text::kAcctReservedName;
        case AccountCheck::kNeedMailbox:
            return text::kAcctNeedMailbox;
        case AccountCheck::kNeedMailDir:
            return text::kAcctNeedMailDir;
        case AccountCheck::kNeedFileDir:
            return text::kAcctNeedFileDir;
        case AccountCheck::kNeedPopName:
            return text::kAcctNeedPopName;
        case AccountCheck::kNeedPopPassword:
            return text::kAcctNeedPopPassword;
        case AccountCheck::kNeedForwardAddress:
            return text::kAcctNeedForwardAddress;
        case AccountCheck::kMailboxHasSpace:
            return text::kAcctMailboxHasSpace;
        case AccountCheck::kMailboxListServ:
            return text::kAcctMailboxListServ;
        case AccountCheck::kMailDirHasSpace:
            return text::kAcctMailDirHasSpace;
        case AccountCheck::kFileDirHasSpace:
            return text::kAcctFileDirHasSpace;
        case AccountCheck::kMailDirNotCreated:
            return text::kAcctMailDirNotCreated;
        case AccountCheck::kFileDirNotCreated:
            return text::kAcctFileDirNotCreated;
        case AccountCheck::kTemplateHasMailbox:
            return text::kTemplateHasMailbox;
        case AccountCheck::kTemplateHasMailDir:
            return text::kTemplateHasMailDir;
        case AccountCheck::kTemplateHasFileDir:
            return text::kTemplateHasFileDir;
        case AccountCheck::kTemplateHasPopName:
            return text::kTemplateHasPopName;
        case AccountCheck::kTemplateHasPopPassword:
            return text::kTemplateHasPopPassword;
        case AccountCheck::kPopNameInUse:
            return text::kAcctPopNameInUse;
        case AccountCheck::kControlCharacters:
            return text::kAcctControlCharacters;
        case AccountCheck::kMailDirShared:
            return text::kAcctMailDirShared;
        case AccountCheck::kFileDirShared:
            return text::kAcctFileDirShared;
        case AccountCheck::kMailDirServers:
            return text::kAcctMailDirServers;
        case AccountCheck::kFileDirServers:
            return text::kAcctFileDirServers;
    }
    return "";
}

// Each "*.mbf" name loses its four-character extension and is upper-cased, so "mime.mbf" and
// "Mime.mbf" give one "MIME". Names already in formats, or found twice, are skipped. The new ones
// are appended in sorted order after whatever formats already holds.
UserPacket::UserPacket(const std::string& programDir) {
    std::vector<std::string> found;
    for (const std::string& file : ListFiles(programDir, "*.mbf")) {
        std::string base = file.substr(0, file.size() - 4);
        if (base.empty()) continue;
        base = ToUpperAscii(base);
        if (std::find(formats.begin(), formats.end(), base) != formats.end()) continue;
        if (std::find(found.begin(), found.end(), base) != found.end()) continue;
        found.push_back(std::move(base));
    }
    std::sort(found.begin(), found.end());
    formats.insert(formats.end(), found.begin(), found.end());
}

UserPacket UserPacket::FromName(const UserListObj& users, std::string realName) {
    // realName is a copy, so GetUserByName's rewrite to the stored name leaves the caller's text
    // alone. An unmatched name gives -1 and so the empty packet.
    return FromIndex(users, users.GetUserByName(realName));
}

UserPacket UserPacket::FromIndex(const UserListObj& users, int index) {
    UserPacket p(users.Server().programDir);
    // An invalid index returns the packet with only its formats list filled.
    if (index < 0 || index >= users.Count()) return p;
    p.index = index;
    p.mailbox = users.GetUserMailbox(index);
    p.realName = users.GetUserNameA(index);
    p.mailDir = users.GetUserMailDir(index);
    p.fileDir = users.GetUserFileDir(index);
    p.popName = users.GetUserPopName(index);
    p.popPassword = users.GetUserPopPassword(index);
    p.autoDecode = users.AutoDecode(index) ? 1 : 0;
    p.forwarding = users.IsForwarding(index) ? 1 : 0;
    p.popAccess = users.AllowPop3(index) ? 1 : 0;
    p.remoteControl = users.AllowRemoteControl(index) ? 1 : 0;
    // A read keeps size - 1 characters, so passing width + 1 keeps the full kForwardAddressWidth.
    p.forwardAddress = users.GetForwardingAddress(index, kForwardAddressWidth + 1);
    p.selectedFormat = users.GetMailboxFormat(index, 255);  // whole, so a save keeps it
    p.signatureFile = users.GetSignatureFile(index);
    return p;
}

std::string UserPacket::FilterString(const ServerContext& server, std::string_view templ,
                                     std::size_t width) const {
    // Macros are expanded against this packet's current fields, then the result is cut to the
    // record width.
    std::string result = korvane::FilterString(server, std::string(templ), this, nullptr);
    CutTo(result, width);
    return result;
}

void UserPacket::FilterAllStrings(const ServerContext& server) {
    const Setup* setup = server.setup;
    // Without a configuration no field changes. The real name is never set here: the templates
    // read it as the caller gave it.
    if (!setup) return;
    // Each template sees the fields stored by the ones before it; so the directory
    // templates still see the mailbox the account had before its own template applies.
    mailDir = FilterString(server, setup->GetDefRootMailPath(), UserListObj::kMailDirWidth);
    fileDir = FilterString(server, setup->GetDefRootFilePath(), UserListObj::kFileDirWidth);
    mailbox = FilterString(server, setup->GetDefMailboxName(), UserListObj::kMailboxWidth);
    popName = FilterString(server, setup->GetDefPopName(), UserListObj::kPopNameWidth);
    popPassword = FilterString(server, setup->GetDefPopPassword(), UserListObj::kPopPasswordWidth);
}

// Validate changes the packet: it cuts the fields and fits the directories. The first failing
// check decides the result, so the order of the checks is the order in which the user is told of
// problems.
AccountCheck UserPacket::Validate(const UserListObj& users, std::string_view domain,
                                  std::string_view originalMailbox) {
    using enum AccountCheck;
    // Checked as the record will store them, so a name cut to its width cannot slip past the
    // uniqueness check and collide with an existing mailbox.
    CutTo(mailbox, UserListObj::kMailboxWidth);
    CutTo(realName, UserListObj::kRealNameWidth);
    CutTo(mailDir, UserListObj::kMailDirWidth);
    CutTo(fileDir, UserListObj::kFileDirWidth);
    CutTo(popName, UserListObj::kPopNameWidth);
    CutTo(popPassword, UserListObj::kPopPasswordWidth);

    // A name from an import file or a pasted field may carry them; the record would then be
    // skipped at the next load and the account lost.
    for (const std::string* field :
         {&mailbox, &realName, &mailDir, &fileDir, &popName, &popPassword, &forwardAddress}) {
        if (HasControlCharacter(*field)) return kControlCharacters;
    }
    if (mailbox.find('@') != std::string::npos) return kMailboxHasDomain;
    // An edit that keeps its mailbox, in any case, skips the in-use check so it does not find
    // itself. An empty mailbox also skips it and is refused below as kNeedMailbox.
    if (!EqualsNoCase(mailbox, originalMailbox)) {
        // GetUserByAddress may rewrite its argument, so it gets a local copy.
        std::string address = mailbox + "@" + std::string(domain);
        if (users.GetUserByAddress(address, domain) >= 0) return kMailboxInUse;
    }
    if (realName.empty()) return kNeedRealName;
    // Only the real name is compared with the reserved names here; the mailbox is checked for
    // "ListServ" further down.
    if (EqualsNoCase(realName, "postmaster") || EqualsNoCase(realName, "korvane")) {
        return kReservedName;
    }
    if (mailbox.empty()) return kNeedMailbox;
    if (mailDir.empty()) return kNeedMailDir;
    if (fileDir.empty()) return kNeedFileDir;
    if (popName.empty()) return kNeedPopName;
    if (popPassword.empty()) return kNeedPopPassword;
    // POP3 finds an account by its POP name: a second account with the same name could never
    // be reached, or would be reached with the other's password.
    {
        std::string name = popName;
        int holder = users.GetUserByPopName(name);
        // The account being edited holds its own POP name; only another index is a clash.
        if (holder >= 0 && holder != index) return kPopNameInUse;
    }
    if (forwarding && forwardAddress.empty()) return kNeedForwardAddress;
    if (HasSpace(mailbox)) return kMailboxHasSpace;
    if (EqualsNoCase(mailbox, "ListServ")) return kMailboxListServ;
    if (HasSpace(mailDir)) return kMailDirHasSpace;
    if (HasSpace(fileDir)) return kFileDirHasSpace;
    // Fitting comes after the empty and space checks, so the clash checks and MakeDirectories see
    // exactly the directory the record will store.
    FitDirectory(mailDir, UserListObj::kMailDirWidth);
    FitDirectory(fileDir, UserListObj::kFileDirWidth);
    // A mailbox in the spool would route its own mail again and again, and POP3 would hand
    // out the server's files as messages.
    if (auto clash = FindServerDirectoryClash(users.Server())) {
        return clash->mailDir ? kMailDirServers : kFileDirServers;
    }
    // Two accounts in one directory read and receive each other's mail (a template such as
    // users/$USERFIRSTNAME$/ gives Bob Stone and Bob Jones the same one).
    if (auto clash = FindDirectoryClash(users)) {
        return clash->mailDir ? kMailDirShared : kFileDirShared;
    }
    return kPassed;
}

// The mail directory is checked first; the file directory is checked only when the mail directory
// clashes with nothing. Paths are made absolute but links are not followed here, unlike the
// server-directory check.
std::optional<UserPacket::DirectoryClash> UserPacket::FindDirectoryClash(
    const UserListObj& users) const {
    const std::string& home = users.Server().programDir;
    const std::string mine[2] = {AbsoluteDirectory(home, mailDir),
                                 AbsoluteDirectory(home, fileDir)};
    for (int own = 0; own < 2; ++own) {
        // The closest of the other directories is named: the same one, else the deepest one
        // it lies in, else the nearest one it holds; the first of equals.
        std::optional<DirectoryClash> best;
        std::size_t bestLength = 0;
        auto closer = [&](DirectoryRelation relation, std::size_t length) {
            if (!best) return true;
            // Ranks: the same directory (2) beats one that holds this one (1), which beats one
            // inside it (0). Within a rank the comparison is strict, so the first account found
            // keeps ties.
            auto rank = [](DirectoryRelation r) {
                return r == DirectoryRelation::kSame ? 2 : r == DirectoryRelation::kInside ? 1 : 0;
            };
            if (rank(relation) != rank(best->relation)) {
                return rank(relation) > rank(best->relation);
            }
            // Example: other directories "/h/" and "/h/users/" both hold "/h/users/ann/";
            // "/h/users/" is longer, so it is named as the deepest.
            return relation == DirectoryRelation::kInside ? length > bestLength
                                                          : length < bestLength;
        };
        for (int i = 0; i < users.Count(); ++i) {
            if (i == index) continue;
            const std::string theirs[2] = {users.GetUserMailDir(i), users.GetUserFileDir(i)};
            for (int other = 0; other < 2; ++other) {
                // An account whose record has no directory cannot clash.
                if (theirs[other].empty()) continue;
                const std::string dir = AbsoluteDirectory(home, theirs[other]);
                const DirectoryRelation relation = RelateDirectories(mine[own], dir);
                if (relation == DirectoryRelation::kApart) continue;
                if (!closer(relation, dir.size())) continue;
                best = DirectoryClash{own == 0, i, other == 0, relation};
                bestLength = dir.size();
            }
        }
        if (best) return best;
    }
    return std::nullopt;
}

std::optional<UserPacket::ServerDirectoryClash> UserPacket::FindServerDirectoryClash(
    const ServerContext& server) const {
    const std::string& home = server.programDir;
    struct ServerDir {
        std::string what;
        std::string path;
    };
    // The home must stay first: homePath below is read from dirs.front().
    std::vector<ServerDir> dirs{{"the server's home", ResolvedDirectory(home, home)}};
    // Without a configuration only the home is compared.
    if (const Setup* setup = server.setup) {
        const std::pair<const char*, std::string> queues[] = {
            {"the mail spool", setup->GetMailSpoolPath()},
            {"the SMTP inbound directory", setup->GetSmtpInboundQueue()},
            {"the RAW directory", setup->GetRawFilePath()},
            {"the log directory", setup->GetLogFilePath()},
            {"the bad message directory", setup->GetBadMessagePath()},
        };
        for (const auto& [what, dir] : queues) {
            if (!dir.empty()) dirs.push_back({what, ResolvedDirectory(home, dir)});
        }
        for (const std::string& domain : GatewayEditor::ListGateways(server)) {
            GatewayEditor::Gateway gateway;
            // A gateway whose path cannot be read, or which has no message directory, adds
            // nothing.
            if (!GatewayEditor::GetGatewayPath(server, domain, gateway) || gateway.messages.empty())
                continue;
            dirs.push_back({"the message directory of the gateway " + domain,
                            ResolvedDirectory(home, gateway.messages)});
        }
    }
    const std::string& homePath = dirs.front().path;
    const std::string* mine[2] = {&mailDir, &fileDir};
    for (int own = 0; own < 2; ++own) {
        if (mine[own]->empty()) continue;
        // Resolved, so a symbolic link to the spool clashes like the spool itself.
        const std::string dir = ResolvedDirectory(home, *mine[own]);
        for (const ServerDir& theirs : dirs) {
            DirectoryRelation relation = RelateDirectories(dir, theirs.path);
            if (relation == DirectoryRelation::kApart) continue;
            // The home, and a queue set to the home or above it, hold the accounts' own
            // directories (users/ann/): only that directory itself and its parents are refused.
            const DirectoryRelation toHome = RelateDirectories(theirs.path, homePath);
            const bool holdsHome =
                toHome == DirectoryRelation::kSame || toHome == DirectoryRelation::kHolds;
            // Example: with home "/srv/k/", "users/ann/" resolves to "/srv/k/users/ann/", which
            // lies inside the home and passes. "/srv/" holds the home and is refused. A spool at
            // "/srv/k/spool/" refuses "/srv/k/spool/x/", because the spool does not hold the home.
            if (holdsHome && relation == DirectoryRelation::kInside) continue;
            // The first server directory in list order decides, checking the mail directory before
            // the file directory.
            return ServerDirectoryClash{own == 0, theirs.what, theirs.path, relation};
        }
    }
    return std::nullopt;
}

std::string UserPacket::RefusalText(AccountCheck check, const UserListObj& users) const {
    if (check == AccountCheck::kMailDirServers || check == AccountCheck::kFileDirServers) {
        // The clash is found again from the current fields. If none is found now, the plain text
        // without details is given.
        auto clash = FindServerDirectoryClash(users.Server());
        if (!clash) return AccountCheckText(check);
        const char* relation = clash->relation == DirectoryRelation::kSame    ? "is"
                               : clash->relation == DirectoryRelation::kHolds ? "holds"
                                                                              : "lies inside";
        return clash->mailDir ? text::Format(text::kAcctMailDirServersWith, mailDir, relation,
                                             clash->what, clash->path)
                              : text::Format(text::kAcctFileDirServersWith, fileDir, relation,
                                             clash->what, clash->path);
    }
    if (check != AccountCheck::kMailDirShared && check != AccountCheck::kFileDirShared) {
        return AccountCheckText(check);
    }
    auto clash = FindDirectoryClash(users);
    if (!clash) return AccountCheckText(check);
    const char* relation = clash->relation == DirectoryRelation::kSame    ? "is"
                           : clash->relation == DirectoryRelation::kHolds ? "holds"
                                                                          : "lies inside";
    const std::string& dir = clash->mailDir ? mailDir : fileDir;
    // Names which directory of the other account is involved, not this packet's.
    const char* kind = clash->otherMailDir ? "mail" : "file";
    const std::string mailbox = users.GetUserMailbox(clash->other);
    const std::string name = users.GetUserNameA(clash->other);
    // Each text is checked against the arguments where it is named.
    using Format =
        text::FormatString<std::string, const char*, const char*, std::string, std::string>;
    auto say = [&](Format format) {
        // Every text gets the same five arguments in the same order, whichever one is chosen.
        return text::Format(format, dir, relation, kind, mailbox, name);
    };
    return clash->mailDir ? say(text::kAcctMailDirSharedWith) : say(text::kAcctFileDirSharedWith);
}

AccountCheck UserPacket::MakeDirectories() const {
    // The mail directory comes first; when it cannot be created, the file directory is not tried.
    if (!DirExists(mailDir) && !CreateDir(mailDir)) return AccountCheck::kMailDirNotCreated;
    if (!DirExists(fileDir) && !CreateDir(fileDir)) return AccountCheck::kFileDirNotCreated;
    return AccountCheck::kPassed;
}

// A template may not use the macro of the field it produces. FilterAllStrings fills that field
// from the template, so the macro would give the field's value from before the template applies.
// The macros are matched case-sensitively, and the first template that uses its own macro gives
// the refusal.
AccountCheck ValidateTemplates(std::string_view mailboxName, std::string_view rootMailPath,
                               std::string_view rootFilePath, std::string_view popName,
                               std::string_view popPassword) {
    struct Check {
        std::string_view templ;
        std::string_view macro;
        AccountCheck refusal;
    };
    const Check checks[] = {
        {mailboxName, "$MAILBOX$", AccountCheck::kTemplateHasMailbox},
        {rootMailPath, "$MAILDIR$", AccountCheck::kTemplateHasMailDir},
        {rootFilePath, "$FILEDIR$", AccountCheck::kTemplateHasFileDir},
        {popName, "$POPNAME$", AccountCheck::kTemplateHasPopName},
        {popPassword, "$POPPASSWORD$", AccountCheck::kTemplateHasPopPassword},
    };
    for (const Check& c : checks) {
        if (c.templ.find(c.macro) != std::string_view::npos) return c.refusal;
    }
    return AccountCheck::kPassed;
}

}  // namespace korvane
