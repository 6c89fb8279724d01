#include "tables/UserPacket.h"

#include <algorithm>

#include "base/FileHelpers.h"
#include "base/StringHelpers.h"
#include "base/Strings.h"
#include "config/ServerContext.h"
#include "config/Setup.h"
#include "platform/OperatorConsole.h"
#include "platform/TextCase.h"
#include "tables/TextMacros.h"
#include "tables/UserListObj.h"

namespace korvane {

namespace {

constexpr std::size_t kForwardAddressWidth = 40;

bool Refuse(platform::OperatorConsole& console, const char* message) {
    console.ShowMessage(platform::kTitleInformation, message);
    return false;
}

bool HasSpace(std::string_view s) {
    return s.find(' ') != std::string_view::npos;
}

// A directory as the record stores it: at most width characters and ending in "/". A
// directory that fills the width without its "/" loses its last character to the "/", so
// the directory created is the one stored.
void FitDirectory(std::string& dir, std::size_t width) {
    CutTo(dir, width);
    if (!dir.empty() && dir.back() == '/') return;
    CutTo(dir, width - 1);
    dir += '/';
}

}  // namespace

UserPacket::UserPacket() {
    formats.push_back("RFC822");
    std::vector<std::string> found;
    for (const std::string& file : ListFiles(context::ProgramDir(), "*.mbf")) {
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
    return FromIndex(users, users.GetUserByName(realName));
}

UserPacket UserPacket::FromIndex(const UserListObj& users, int index) {
    UserPacket p;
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
    p.forwardAddress = users.GetForwardingAddress(index, kForwardAddressWidth + 1);
    p.selectedFormat = users.GetMailboxFormat(index);
    return p;
}

std::string UserPacket::FilterString(std::string_view templ, std::size_t width) const {
    std::string result = korvane::FilterString(std::string(templ), this, nullptr);
    CutTo(result, width);
    return result;
}

void UserPacket::FilterAllStrings() {
    const Setup* setup = context::SetupParms();
    if (!setup) return;
    // Each template sees the fields stored by the ones before it; so the directory
    // templates still see the mailbox the account had before its own template applies.
    mailDir = FilterString(setup->GetDefRootMailPath(), UserListObj::kMailDirWidth);
    fileDir = FilterString(setup->GetDefRootFilePath(), UserListObj::kFileDirWidth);
    mailbox = FilterString(setup->GetDefMailboxName(), UserListObj::kMailboxWidth);
    popName = FilterString(setup->GetDefPopName(), UserListObj::kPopNameWidth);
    popPassword = FilterString(setup->GetDefPopPassword(), UserListObj::kPopPasswordWidth);
}

bool UserPacket::Validate(const UserListObj& users, platform::OperatorConsole& console,
                          std::string_view originalMailbox) {
    // Checked as the record will store them, so a name cut to its width cannot slip past the
    // uniqueness check and collide with an existing mailbox.
    CutTo(mailbox, UserListObj::kMailboxWidth);
    CutTo(realName, UserListObj::kRealNameWidth);
    CutTo(mailDir, UserListObj::kMailDirWidth);
    CutTo(fileDir, UserListObj::kFileDirWidth);
    CutTo(popName, UserListObj::kPopNameWidth);
    CutTo(popPassword, UserListObj::kPopPasswordWidth);

    if (mailbox.find('@') != std::string::npos) return Refuse(console, text::kAcctMailboxHasDomain);
    if (!EqualsNoCase(mailbox, originalMailbox)) {
        const Setup* setup = context::SetupParms();
        std::string address = mailbox + "@" + (setup ? setup->GetDomainName() : std::string());
        if (users.GetUserByAddress(address, setup ? setup->GetDomainName() : std::string()) >= 0) {
            return Refuse(console, text::kAcctMailboxInUse);
        }
    }
    if (realName.empty()) return Refuse(console, text::kAcctNeedRealName);
    if (EqualsNoCase(realName, "postmaster") || EqualsNoCase(realName, "korvane")) {
        return Refuse(console, text::kAcctReservedName);
    }
    if (mailbox.empty()) return Refuse(console, text::kAcctNeedMailbox);
    if (mailDir.empty()) return Refuse(console, text::kAcctNeedMailDir);
    if (fileDir.empty()) return Refuse(console, text::kAcctNeedFileDir);
    if (popName.empty()) return Refuse(console, text::kAcctNeedPopName);
    if (popPassword.empty()) return Refuse(console, text::kAcctNeedPopPassword);
    if (forwarding && forwardAddress.empty()) return Refuse(console, text::kAcctNeedForwardAddress);
    if (HasSpace(mailbox)) return Refuse(console, text::kAcctMailboxHasSpace);
    if (EqualsNoCase(mailbox, "ListServ")) return Refuse(console, text::kAcctMailboxListServ);
    if (HasSpace(mailDir)) return Refuse(console, text::kAcctMailDirHasSpace);
    if (HasSpace(fileDir)) return Refuse(console, text::kAcctFileDirHasSpace);
    FitDirectory(mailDir, UserListObj::kMailDirWidth);
    FitDirectory(fileDir, UserListObj::kFileDirWidth);
    if (!DirExists(mailDir) && !CreateDir(mailDir))
        return Refuse(console, text::kAcctMailDirNotCreated);
    if (!DirExists(fileDir) && !CreateDir(fileDir))
        return Refuse(console, text::kAcctFileDirNotCreated);
    return true;
}

bool ValidateTemplates(std::string_view mailboxName, std::string_view rootMailPath,
                       std::string_view rootFilePath, std::string_view popName,
                       std::string_view popPassword, platform::OperatorConsole& console) {
    struct Check {
        std::string_view templ;
        std::string_view macro;
        const char* message;
    };
    const Check checks[] = {
        {mailboxName, "$MAILBOX$", text::kTemplateHasMailbox},
        {rootMailPath, "$MAILDIR$", text::kTemplateHasMailDir},
        {rootFilePath, "$FILEDIR$", text::kTemplateHasFileDir},
        {popName, "$POPNAME$", text::kTemplateHasPopName},
        {popPassword, "$POPPASSWORD$", text::kTemplateHasPopPassword},
    };
    for (const Check& c : checks) {
        if (c.templ.find(c.macro) != std::string_view::npos) return Refuse(console, c.message);
    }
    return true;
}

}  // namespace korvane
