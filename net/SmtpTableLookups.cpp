/*
 * Answers the SMTP server's look-up questions from the server's own tables. Account questions go
 * to the user list, by address, by real name or by POP name. Domains go through the domain map.
 * Lists are group files found in the program directory by a case-insensitive name. List expansion
 * and spool room come from whatever was handed in; when nothing was, recipients pass through
 * unchanged and every size fits.
 */
#include "net/SmtpTableLookups.h"

#include <filesystem>
#include <system_error>

#include "base/DateStamp.h"
#include "base/FileHelpers.h"
#include "base/LineReader.h"
#include "config/Setup.h"
#include "message/Rfc822.h"
#include "platform/TextCase.h"
#include "queue/SpoolSpace.h"
#include "tables/DomainMapEditor.h"
#include "tables/UserListObj.h"

namespace korvane {

namespace {
// Longest line taken from a group file at each ReadLine call.
constexpr std::size_t kGroupLineLength = 254;
}  // namespace

SmtpTableLookups::SmtpTableLookups(ServerContext server, const UserListObj& users)
    : server_(std::move(server)), users_(users) {}

std::string SmtpTableLookups::DomainName() const {
    return server_.setup ? server_.setup->GetDomainName() : std::string();
}

std::optional<SmtpAccount> SmtpTableLookups::GetUserByAddress(const std::string& address,
                                                              const std::string& domain) {
    // The user list is given a copy, so whatever it does to its argument leaves the caller's
    // address as it was.
    std::string found = address;
    int index = users_.GetUserByAddress(found, domain);
    if (index < 0) return std::nullopt;
    return SmtpAccount{users_.GetUserNameA(index), users_.GetUserMailbox(index)};
}

std::optional<SmtpAccount> SmtpTableLookups::GetUserByName(const std::string& realName) {
    std::string found = realName;
    int index = users_.GetUserByName(found);
    if (index < 0) return std::nullopt;
    return SmtpAccount{users_.GetUserNameA(index), users_.GetUserMailbox(index)};
}

std::string SmtpTableLookups::TranslateDomain(const std::string& address) {
    return DomainMapEditor::TranslateDomain(server_, address);
}

std::string SmtpTableLookups::GroupFile(const std::string& listName) const {
    // A name that could leave the program directory is no list name.
    if (listName.empty() || listName.find_first_of("/\\") != std::string::npos ||
        listName.front() == '.')
        return {};
    // The extension is appended here, so list "sales" finds a file such as SALES.GRP.
    return FindFileNoCase(server_.programDir, listName + ".grp");
}

bool SmtpTableLookups::IsValidGroup(const std::string& address) {
    // The last '@' splits the address, so "a@b@host" asks for list "a@b" at domain "host".
    std::size_t at = address.rfind('@');
    if (at == std::string::npos || !EqualsNoCase(address.substr(at + 1), DomainName()))
        return false;
    return !GroupFile(address.substr(0, at)).empty();
}

std::optional<std::vector<std::string>> SmtpTableLookups::ReadGroupFile(
    const std::string& listName) {
    std::string path = GroupFile(listName);
    std::error_code ec;
    // A missing file, or a directory named like a list, gives nullopt rather than an empty list.
    if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    LineReader in(path);
    if (!in.IsOpen()) return std::nullopt;
    std::vector<std::string> lines;
    std::string line;
    while (in.ReadLine(line, kGroupLineLength)) lines.push_back(line);
    return lines;
}

void SmtpTableLookups::ExpandMailingLists(const std::string& sender,
                                          std::vector<Recipient>& recipients) {
    if (expand_) expand_(sender, recipients);
}

bool SmtpTableLookups::SpoolHasRoom(std::uint64_t bytes) {
    // With no spool space handed in, every size is accepted.
    return !space_ || space_->HasRoom(bytes);
}

bool SmtpTableLookups::IsLocalRecipient(const std::string& address) {
    // The domain map is applied first, so an address mapped onto this server's domain counts as
    // local.
    return !Rfc822::IsRemote(TranslateDomain(address), DomainName());
}

bool SmtpTableLookups::CheckLogin(const std::string& user, const std::string& password) {
    std::string found = user;
    int index = users_.GetUserByPopName(found);
    if (index < 0) return false;
    std::string stored = users_.GetUserPopPassword(index);
    return !stored.empty() && stored == password;
}

std::string SmtpTableLookups::GetDateStamp() {
    return korvane::GetDateStamp(server_.turns);
}

}  // namespace korvane
