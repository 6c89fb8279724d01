#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/ServerContext.h"

namespace korvane {

class TGroupList;
class UserListObj;

// The alias table (configuration key Alias, in the program directory): "alias = mailbox"
// lines that give local mailboxes and lists extra names.
class AliasEditor {
  public:
    // Translates a local address once: alias@domain becomes target@domain (the domain
    // keeping the input's case). Other addresses, and any address when the table is
    // missing, come back unchanged. A target that is itself an alias is not followed.
    static void TranslateAlias(const ServerContext& server, std::string_view input,
                               std::string& output);

    // The editor's side: the table's path, its entry lines as the editor lists them, and the
    // whole file written back (the comment header, then each entry line in list order).
    static std::string FilePath(const ServerContext& server);
    static std::vector<std::string> Load(const ServerContext& server);
    static bool Save(const ServerContext& server, const std::vector<std::string>& entries);

    // The alias name of an entry line: the text before its last "=", without surrounding spaces.
    static std::string AliasOf(std::string_view entry);
    // What an alias may stand for: every account as "mailbox (real name)", then every local
    // list as "Name (Local List)".
    static std::vector<std::string> TargetChoices(const UserListObj& users,
                                                  const TGroupList& groups);
    // The mailbox or list name a choice stands for: its text up to the first space.
    static std::string TargetOf(std::string_view choice);

    // The refusal of a new alias name (trimmed) for the server's domain, or nullptr: it must
    // not be empty, not be an account's address and not be in use by an entry already.
    static const char* CheckAlias(const std::vector<std::string>& entries, const UserListObj& users,
                                  std::string_view domain, std::string_view alias);
    // Checks the alias, then adds "alias = target" unless the list holds that line already.
    // The refusal text (nothing added), or nullptr.
    static const char* AddAlias(std::vector<std::string>& entries, const UserListObj& users,
                                std::string_view domain, std::string_view alias,
                                std::string_view target);
};

}  // namespace korvane
