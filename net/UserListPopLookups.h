#pragma once

#include <optional>
#include <string>
#include <vector>

#include "protocol/PopServer.h"

namespace korvane {

class UserListObj;

// What a POP3 session looks up, answered from the account list and the file system. Accounts
// are found afresh by POP name at every question, so a session never holds a list position
// that a later change of the list would move.
class UserListPopLookups : public PopLookups {
  public:
    explicit UserListPopLookups(const UserListObj& users) : users_(users) {}

    std::optional<PopAccount> GetUserByPopName(const std::string& popName) override;
    // Anything under the name counts, a dangling symbolic link included: a lock that cannot
    // be read is still a lock, and no write follows a link someone left there.
    bool FileExists(const std::string& path) override;
    // The regular files of the directory (symbolic links and other kinds are not messages),
    // in the order the directory lists them. The unique part is the inode and modification
    // time in hex: a later file of the same name and size differs in one of them.
    std::vector<MailboxFile> ListMailbox(const std::string& mailDir) override;
    std::string GetDateStamp() override;

  private:
    const UserListObj& users_;
};

}  // namespace korvane
