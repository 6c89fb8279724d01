#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/ServerContext.h"
#include "protocol/SmtpServer.h"

namespace korvane {

class SpoolSpace;
class UserListObj;

// The SMTP server's look-ups answered from the server's tables: accounts from the user list,
// domains from the domain map, lists from the group files in the program directory (read
// afresh at every question, so an edit counts at once). List expansion is the one handed in
// (SetListExpansion); without it recipients pass through as they came.
class SmtpTableLookups : public SmtpLookups {
  public:
    SmtpTableLookups(ServerContext server, const UserListObj& users);

    std::optional<SmtpAccount> GetUserByAddress(const std::string& address,
                                                const std::string& domain) override;
    std::optional<SmtpAccount> GetUserByName(const std::string& realName) override;
    std::string TranslateDomain(const std::string& address) override;
    // A list is a group file "<name>.grp" (any case) for the address name@domain.
    bool IsValidGroup(const std::string& address) override;
    std::optional<std::vector<std::string>> ReadGroupFile(const std::string& listName) override;
    std::string GetDateStamp() override;
    // Mail stays here when, after the domain map, its domain is this server's domain (the
    // router's own test, so a bare name that it would send away counts as remote).
    bool IsLocalRecipient(const std::string& address) override;
    // The account with this POP name has this POP password (an empty one never matches).
    bool CheckLogin(const std::string& user, const std::string& password) override;
    // List expansion is the router's (it also sends read-only warnings); it is handed in here.
    using ListExpansion =
        std::function<void(const std::string& sender, std::vector<Recipient>& recipients)>;
    void SetListExpansion(ListExpansion expand) { expand_ = std::move(expand); }
    void ExpandMailingLists(const std::string& sender, std::vector<Recipient>& recipients) override;
    // The spool's room is the one handed in (null: always room).
    void SetSpoolSpace(SpoolSpace* space) { space_ = space; }
    bool SpoolHasRoom(std::uint64_t bytes) override;

  private:
    std::string DomainName() const;
    std::string GroupFile(const std::string& listName) const;

    ServerContext server_;
    const UserListObj& users_;
    ListExpansion expand_;
    SpoolSpace* space_ = nullptr;
};

}  // namespace korvane
