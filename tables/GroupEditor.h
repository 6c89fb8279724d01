#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/ServerContext.h"

namespace korvane {

class TGroupList;
class UserListObj;

// One mailing list as the list editor holds it: its name, properties and member lines.
struct GroupPacket {
    std::string name;
    bool subscriptions = true;
    bool readOnly = false;
    bool moderated = false;
    std::string moderator;
    std::string welcomeFile;
    std::string killFile;
    std::vector<std::string> members;

    // The list of that name from its file (empty but named when there is none). A welcome or
    // suppression file that does not exist is dropped.
    static GroupPacket Load(const ServerContext& server, std::string_view name);
    // The file text: the comment block, the property lines, an empty line, the members; CR LF.
    std::string ToBytes() const;
};

// Why the editor refuses a list (kPassed when it does not); GroupCheckText gives the text.
enum class GroupCheck {
    kPassed,
    kNameLength,
    kNameHasSpace,
    kNameChars,
    kNameReserved,
    kNameIsMailbox,
    kExists,
    kNeedModerator,
    kNoWelcomeFile,
    kNoKillFile,
    kCantDeleteEveryone,
};
std::string GroupCheckText(GroupCheck check, std::string_view name);

// The file logic of mailing-list groups: property queries, membership, and member changes.
// A group is named by its name or by an address (the part from the last "@" is dropped). Its
// file is the program directory's "<name>.grp", found whatever the case of the name on disk
// (new files are written as "<name>.grp"). Every query reads the file afresh, so hand edits
// take effect at once; a missing file answers false or empty.
class GroupEditor {
  public:
    // The group file of an existing group, or empty.
    static std::string FindGroupFile(const ServerContext& server, std::string_view group);
    // The group file's lines (up to 254 characters each), or nothing when it cannot be read
    // (one that is there but cannot be read whole is told to the server: NoteUnreadable).
    static std::optional<std::vector<std::string>> ReadGroupFile(const ServerContext& server,
                                                                 std::string_view group);

    // The value of a property line "; key = value" (first match, key ignoring case).
    static bool GetGroupFlag(const ServerContext& server, std::string_view group,
                             std::string_view key, std::string& value);
    static bool IsReadOnly(const ServerContext& server, std::string_view group);
    static bool SubscribersAllowed(const ServerContext& server, std::string_view group);
    // The moderator as a full address: a value with "@" as it stands, otherwise its text up to
    // the first space followed by "@" and the server's domain.
    static bool IsModerated(const ServerContext& server, std::string_view group,
                            std::string& moderator);
    static bool IsWelcomeFile(const ServerContext& server, std::string_view group,
                              std::string& path);
    static bool GetWelcomeFileName(const ServerContext& server, std::string_view group,
                                   std::string& path);
    static bool GetKillFileName(const ServerContext& server, std::string_view group,
                                std::string& path);
    static bool IsSuppressed(const ServerContext& server, std::string_view group,
                             std::string_view sender);

    // Whether a member line matches the address: "mailbox (Real Name)" stands for
    // mailbox@domain, any other line for itself, compared ignoring case.
    static bool IsMemberLine(const ServerContext& server, std::string_view line,
                             std::string_view address);
    static bool IsMember(const ServerContext& server, std::string_view group,
                         std::string_view address);

    // Sends a new member the group's welcome file: (address, welcome file, subject).
    using WelcomeSender = std::function<void(const std::string& address, const std::string& file,
                                             const std::string& subject)>;
    // Adds the address as the last line of the group file; false when it is a member already
    // or the group does not exist. A group with a welcome file has it sent to the new member.
    // The file is replaced whole (platform::AtomicFile), never left half written.
    static bool AddMember(const ServerContext& server, std::string_view group,
                          std::string_view address, const WelcomeSender& welcome = {});
    // Removes every member line matching the address, keeping comments, properties and empty
    // lines; true when the address was a member. Replaced whole like AddMember.
    static bool RemoveMember(const ServerContext& server, std::string_view group,
                             std::string_view address);

    // "Welcome to the NAME mailing list!" with the name in upper case.
    static std::string WelcomeSubject(std::string_view group);

    // The member line for text typed in the editor: cut at its first space; with "@" the
    // address, otherwise "mailbox (Real Name)" of the account of that mailbox or the bare name.
    // Empty when the text cannot stand as a member line (empty, a comment or property mark,
    // control characters).
    static std::string MemberLineFor(const ServerContext& server, const UserListObj& users,
                                     std::string_view typed);
    // The address a member line stands for: cut at its first space, a bare name completed
    // with "@" and the server's domain.
    static std::string MemberAddress(const ServerContext& server, std::string_view line);

    // Whether name may become the name of a list that had originalName (empty for a new
    // list): 1 to 8 characters without spaces, "@", slashes, wildcards or control characters; not
    // the mailbox of an account, "Korvane" or "postmaster" (a list takes over its address's mail);
    // and not the name of another existing list. A list keeping its own name passes the last
    // three checks.
    static GroupCheck CheckName(const ServerContext& server, const UserListObj& users,
                                std::string_view name, std::string_view originalName);
    // CheckName, then the properties: a moderator given turns moderation on, moderation needs
    // a moderator, and a welcome or suppression file named must exist. "Everyone" may not be
    // renamed or emptied: either would delete it.
    static GroupCheck Validate(const ServerContext& server, const UserListObj& users,
                               GroupPacket& packet, std::string_view originalName);
    // Stores the list edited from originalName (empty for a new list). A list with members is
    // written whole under its name (temporary file, flush, rename) and added to groups; on a
    // rename the old list is removed only after that. A list without members is not written,
    // and the list it was edited from is removed. False when the file could not be written;
    // nothing is changed then.
    static bool Save(const ServerContext& server, const GroupPacket& packet,
                     std::string_view originalName, TGroupList& groups);
};

}  // namespace korvane
