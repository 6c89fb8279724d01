#include "tables/AccountEditor.h"

#include "base/Strings.h"
#include "config/Setup.h"
#include "tables/AccountImport.h"
#include "tables/UserListObj.h"
#include "tables/UserPacket.h"

namespace korvane {

namespace {

std::string Domain(const ServerContext& server) {
    return server.setup ? server.setup->GetDomainName() : std::string();
}

bool Refuse(std::string* refusal, std::string why) {
    if (refusal) *refusal = std::move(why);
    return false;
}

// The checks and the directories; the refusal's text when either fails.
bool Check(const ServerContext& server, const UserListObj& users, UserPacket& account,
           std::string_view originalMailbox, std::string* refusal) {
    AccountCheck check = account.Validate(users, Domain(server), originalMailbox);
    if (check == AccountCheck::kPassed) check = account.MakeDirectories();
    if (check == AccountCheck::kPassed) return true;
    return Refuse(refusal, account.RefusalText(check, users));
}

}  // namespace

bool AccountEditor::Add(const ServerContext& server, UserListObj& users, UserPacket& account,
                        std::string* refusal) {
    account.index = -1;
    if (!Check(server, users, account, "", refusal)) return false;
    if (std::string why = users.CompanionRefusal(account); !why.empty()) {
        return Refuse(refusal, why);
    }
    if (!users.AddNewUser(account)) {
        return Refuse(refusal,
                      text::Format(text::kUserListNotWritten, users.UserListPath().c_str()));
    }
    // Only an account that is stored is welcomed.
    SendWelcomeMessage(server, account);
    return true;
}

bool AccountEditor::Save(const ServerContext& server, UserListObj& users,
                         std::string_view originalRecord, UserPacket& account,
                         std::string* refusal) {
    std::string originalMailbox(originalRecord.substr(0, UserListObj::kMailboxWidth));
    originalMailbox.erase(originalMailbox.find_last_not_of(' ') + 1);
    // The account's place now: the POP-name check must not count the account against itself.
    account.index = users.FindRecord(originalRecord);
    // Changed or removed since it was read: UpdateUser refuses it with the reason, before any
    // check could blame the account's own mailbox or POP name.
    if (account.index < 0) return users.UpdateUser(originalRecord, account, refusal);
    if (users.IsServerAccount(account.index)) {
        account.mailbox = originalMailbox;
        account.realName = users.GetUserNameA(account.index);
        account.selectedFormat = users.GetMailboxFormat(account.index, 255);
        account.autoDecode = 0;
        account.forwarding = 0;
    }
    // The packet holds 40 characters of the forwarding address: a longer one, set elsewhere
    // and left alone in the editor, is kept whole.
    const std::string stored = users.GetForwardingAddress(account.index);
    if (stored.size() > UserPacket::kForwardAddressWidth &&
        account.forwardAddress == stored.substr(0, UserPacket::kForwardAddressWidth)) {
        account.forwardAddress = stored;
    }
    if (!Check(server, users, account, originalMailbox, refusal)) return false;
    return users.UpdateUser(originalRecord, account, refusal);
}

}  // namespace korvane
