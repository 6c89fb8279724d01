#pragma once

#include <string>
#include <string_view>

#include "config/ServerContext.h"

namespace korvane {

class UserListObj;
class UserPacket;

// The steps that store an account, shared by the account editor, the account import and the
// command-line administration, so that every way in checks and stores an account alike. Each
// returns false with the text the operator is shown in *refusal when nothing was stored.
class AccountEditor {
  public:
    // A new account: checked as a new account, its directories created, added with
    // AddNewUser and, once it is stored, sent its welcome message.
    static bool Add(const ServerContext& server, UserListObj& users, UserPacket& account,
                    std::string* refusal);

    // An edited account, saved over originalRecord (the record as the editor read it):
    // checked against the mailbox it had then, its directories created, then UpdateUser,
    // which refuses a record another writer changed or removed meanwhile. The server's own
    // account keeps its mailbox, real name and mailbox format, and never forwards or decodes.
    static bool Save(const ServerContext& server, UserListObj& users,
                     std::string_view originalRecord, UserPacket& account, std::string* refusal);
};

}  // namespace korvane
