#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/ServerContext.h"
#include "message/Recipient.h"

namespace korvane {

class UserListObj;

// The list of mailing-list groups: the base names of the "*.grp" files in the program
// directory, title-cased, each name once.
class TGroupList {
  public:
    // Reads the names from the "*.grp" files in programDir (ending in "/").
    // files: the cache the home's listing is taken from while it is unchanged (null: listed
    // afresh).
    void ReadGroups(const std::string& programDir, platform::FileCache* files = nullptr);
    int Count() const { return static_cast<int>(names_.size()); }
    // The name at index; empty for an invalid index.
    std::string GetGroupName(int index) const;
    const std::vector<std::string>& Names() const { return names_; }
    // Adds a name when no entry equals it ignoring case.
    void AddGroup(const std::string& name);
    // Index of the first group whose name "@" domain (the server's) equals address ignoring
    // case; -1 when none.
    int IsValidGroup(std::string_view address, std::string_view domain) const;
    // Removes every entry equal to name ignoring case and deletes the group's file in
    // programDir.
    void DeleteGroup(const std::string& programDir, std::string_view name);

    // Appends a list recipient (Recipient::Via::kList, the group's name) for each member line
    // of the group at index (MemberAddress: a line cut at its first blank, completed with "@"
    // and the domain when it has no "@"); a line that is not an address is skipped with an
    // event line. False when the group file cannot be read.
    bool Expand(const ServerContext& server, int index, std::vector<Recipient>& recipients) const;

    // What list expansion asks of the rest of the server.
    struct ExpansionHooks {
        // A post to a read-only list was refused: (sender, list address).
        std::function<void(const std::string&, const std::string&)> readOnlyRefused;
    };
    // Rewrites a recipient list for mailing lists: each recipient present at the start is
    // completed by the local rule (LocalForm: a bare name is a mailbox of this domain) and
    // translated once (domain map, then aliases); a list address is replaced by its members
    // (Via::kList with the list's name), or for a moderated list by its moderator
    // (Via::kModeratedList with the list's address and the sender as poster; the moderator's
    // own posts go to the members). Posts from a sender in the list's suppression file and
    // posts to read-only lists reach no member. Entries added here are not examined again, so
    // a list inside a list is not expanded further. A list whose file or suppression file is
    // there but cannot be read is not expanded: its address stays a recipient (told to the
    // server: ServerContext::NoteUnreadable), whose message waits until the list can be read.
    void ExpandMailingLists(const ServerContext& server, const std::string& sender,
                            std::vector<Recipient>& recipients,
                            const ExpansionHooks& hooks = {}) const;

  private:
    std::vector<std::string> names_;
};

// Rewrites "Everyone.grp" from the accounts (all but the server account) and makes sure the
// group list holds "Everyone". False when the file could not be written.
bool RebuildEveryoneGroup(const ServerContext& server, const UserListObj& users,
                          TGroupList& groups);

}  // namespace korvane
