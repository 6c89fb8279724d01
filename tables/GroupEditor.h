#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/ServerContext.h"

namespace korvane {

// The file logic of mailing-list groups: property queries, membership, and member changes.
// A group is named by its name or by an address (the part from the last "@" is dropped). Its
// file is the program directory's "<name>.grp", found whatever the case of the name on disk
// (new files are written as "<name>.grp"). Every query reads the file afresh, so hand edits
// take effect at once; a missing file answers false or empty.
class GroupEditor {
  public:
    // The group file of an existing group, or empty.
    static std::string FindGroupFile(const ServerContext& server, std::string_view group);
    // The group file's lines (up to 254 characters each), or nothing when it cannot be read.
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
};

}  // namespace korvane
