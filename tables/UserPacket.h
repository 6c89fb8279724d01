#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/FileHelpers.h"
#include "config/ServerContext.h"

namespace korvane {

class UserListObj;

// Why an account or a set of account templates was refused (kPassed when nothing was):
// each value names one text of the string table, which AccountCheckText gives. The operator
// is shown the text; the mail-command server mails it back.
enum class AccountCheck {
    kPassed,
    kMailboxHasDomain,
    kMailboxInUse,
    kNeedRealName,
    kReservedName,
    kNeedMailbox,
    kNeedMailDir,
    kNeedFileDir,
    kNeedPopName,
    kNeedPopPassword,
    kNeedForwardAddress,
    kMailboxHasSpace,
    kMailboxListServ,
    kMailDirHasSpace,
    kFileDirHasSpace,
    kMailDirNotCreated,
    kFileDirNotCreated,
    kTemplateHasMailbox,
    kTemplateHasMailDir,
    kTemplateHasFileDir,
    kTemplateHasPopName,
    kTemplateHasPopPassword,
    kPopNameInUse,
    kControlCharacters,
    kMailDirShared,   // the mail directory is, holds or lies inside another account's directory
    kFileDirShared,   // the same for the file directory
    kMailDirServers,  // the mail directory is the home, or is, holds or lies inside a queue
    kFileDirServers,  // the same for the file directory
};

// The text of a refusal, byte for byte; empty for kPassed. UserPacket::RefusalText names the
// other account of a shared directory.
const char* AccountCheckText(AccountCheck check);

// One account while it is created or edited.
class UserPacket {
  public:
    // Characters of the forwarding address a packet holds.
    static constexpr std::size_t kForwardAddressWidth = 40;

    std::vector<std::string> formats{"RFC822"};  // "RFC822" and every *.mbf base name, upper case
    std::string selectedFormat = "RFC822";
    int autoDecode = 1;
    int forwarding = 0;
    int popAccess = 1;
    int remoteControl = 0;
    std::string mailbox;         // 30
    std::string realName;        // 30
    std::string mailDir;         // 90
    std::string fileDir;         // 90
    std::string popName;         // 20
    std::string popPassword;     // 20
    std::string forwardAddress;  // 40
    std::string signatureFile;   // kept in the signature list, not in the record
    int index = -1;              // -1 for an account not yet in the list

    // A new account with the defaults; the second form reads the format list from the program
    // directory (for the account editor).
    UserPacket() = default;
    explicit UserPacket(const std::string& programDir);
    // Filled from the account whose real name begins with realName, or from an index.
    static UserPacket FromName(const UserListObj& users, std::string realName);
    static UserPacket FromIndex(const UserListObj& users, int index);

    // Applies the account templates of the configuration, in order: mail directory, file
    // directory, mailbox, POP name, POP password, each expanded and cut to its width.
    void FilterAllStrings(const ServerContext& server);
    // Expands one template for this account and cuts it to width.
    std::string FilterString(const ServerContext& server, std::string_view templ,
                             std::size_t width) const;

    // The account checks, in order; returns the first that fails, kPassed when none does.
    // Creates nothing: MakeDirectories does that once the account is accepted. domain is the
    // server's domain (for the uniqueness check); originalMailbox is the mailbox the account
    // had when editing began (empty for a new account). The fields are first cut to the
    // widths the record stores, so the checks see what will be stored; a passing account's
    // directories then end in "/" (within their width).
    AccountCheck Validate(const UserListObj& users, std::string_view domain,
                          std::string_view originalMailbox);
    // Creates the mail and file directories when missing; kMailDirNotCreated or
    // kFileDirNotCreated when one cannot be made.
    AccountCheck MakeDirectories() const;

    // The text of a refusal of this account; for a shared directory it names the directory,
    // the other account and how to choose another.
    std::string RefusalText(AccountCheck check, const UserListObj& users) const;

    // One of this account's directories that is, holds or lies inside a directory of another
    // account (the two would read each other's mail, or mix their files).
    struct DirectoryClash {
        bool mailDir = true;       // which of this account's directories
        int other = -1;            // the other account's index
        bool otherMailDir = true;  // which of its directories
        DirectoryRelation relation = DirectoryRelation::kSame;
    };
    // The first clash, or none. Directories are compared as absolute paths (relative ones taken
    // in the program directory), normalised; the account itself (index) is not compared.
    std::optional<DirectoryClash> FindDirectoryClash(const UserListObj& users) const;

    // One of this account's directories that is the server's home or a parent of it, or is,
    // holds or lies inside one of the server's own directories (the mail spool, SMTP inbound,
    // RAW, log and bad message directories, a gateway's message directory): mail delivered
    // there would be routed again, and POP3 would hand out the server's files as messages.
    struct ServerDirectoryClash {
        bool mailDir = true;  // which of this account's directories
        std::string what;     // the server's directory, as the refusal names it
        std::string path;     // that directory, absolute
        DirectoryRelation relation = DirectoryRelation::kSame;
    };
    // The first such clash (the mail directory first), or none. Both sides are compared as
    // absolute paths with symbolic links of their existing part followed.
    std::optional<ServerDirectoryClash> FindServerDirectoryClash(const ServerContext& server) const;
};

// The template editor's checks: a template may not use its own field's macro. Returns the
// first failure, kPassed when none.
AccountCheck ValidateTemplates(std::string_view mailboxName, std::string_view rootMailPath,
                               std::string_view rootFilePath, std::string_view popName,
                               std::string_view popPassword);

}  // namespace korvane
