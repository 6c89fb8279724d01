#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvane {

namespace platform {
class OperatorConsole;
}
class UserListObj;

// One account while it is created or edited.
class UserPacket {
  public:
    std::vector<std::string> formats;  // "RFC822" and every *.mbf base name, upper case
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
    int index = -1;              // -1 for an account not yet in the list

    // A new account with the defaults (the format list read from the program directory).
    UserPacket();
    // Filled from the account whose real name begins with realName, or from an index.
    static UserPacket FromName(const UserListObj& users, std::string realName);
    static UserPacket FromIndex(const UserListObj& users, int index);

    // Applies the account templates of the configuration, in order: mail directory, file
    // directory, mailbox, POP name, POP password, each expanded and cut to its width.
    void FilterAllStrings();
    // Expands one template for this account and cuts it to width.
    std::string FilterString(std::string_view templ, std::size_t width) const;

    // The account checks, in order; the first failure shows its message ("Program
    // Information") and returns false. originalMailbox is the mailbox the account had when
    // editing began (empty for a new account). The fields are first cut to the widths the
    // record stores, so the checks see what will be stored; then the trailing "/" is added to
    // both directories (within their width) and they are created when missing.
    bool Validate(const UserListObj& users, platform::OperatorConsole& console,
                  std::string_view originalMailbox);
};

// The template editor's checks: a template may not use its own field's macro. Shows the
// first failure and returns false.
bool ValidateTemplates(std::string_view mailboxName, std::string_view rootMailPath,
                       std::string_view rootFilePath, std::string_view popName,
                       std::string_view popPassword, platform::OperatorConsole& console);

}  // namespace korvane
