#pragma once

#include <string>

#include "config/ServerContext.h"

namespace korvane {

namespace platform {
class OperatorConsole;
}
class UserListObj;
class UserPacket;

// Writes the welcome message for a new account as a RAW file in the RAW directory, when the
// welcome file exists. The file appears under its RAW name only when complete. True when a
// message was written.
bool SendWelcomeMessage(const ServerContext& server, const UserPacket& account);

// Creates an account for each real name in an import file (one per line, blank lines
// skipped): templates, validation as a new account (a failing name shows its message to the
// operator and is skipped), its directories, AddNewUser, then the welcome message. Returns
// the number of accounts added; -1 when the file cannot be read.
int ImportAccounts(const ServerContext& server, const std::string& importFile, UserListObj& users,
                   platform::OperatorConsole& console);

}  // namespace korvane
