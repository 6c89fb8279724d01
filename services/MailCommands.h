#pragma once

#include <set>
#include <string>
#include <string_view>

#include "config/ServerContext.h"

namespace korvane {

class UserListObj;
class TGroupList;
class LineReader;
class CommandReplies;

// The mail-command server of the server account: reads the body of a message sent to it as
// one command per line and answers each recognised command with a reply written as a RAW
// file into the RAW directory. Commands change list memberships, ask for help, user and list
// directories, files from catalogs, and (with a POP name and password in the subject, for an
// account that allows remote control) change the account's settings.
//
// What keeps it safe to run on mail from anyone: automated mail (bounces, reports, anything
// Auto-Submitted, the server's own mail) is never run; a command is answered once per
// message, and a message gets at most kMaxReplies replies; "Results To" needs credentials;
// list names are taken only from the group list and catalog names only from the catalog list;
// member and forwarding addresses must be plain mailbox@domain; directories changed by mail
// stay inside the fixed part of the account templates and away from the queue directories and
// other accounts; every account change passes the account checks, whose text is mailed back
// when it fails.
class MailCommands {
  public:
    static constexpr int kMaxReplies = 32;

    MailCommands(ServerContext server, UserListObj& users, const TGroupList& groups);

    enum class Result {
        kObeyed,          // read as a command message (its commands ran)
        kUnreadable,      // no sender or recipient could be read
        kAutomated,       // automated mail: not run
        kBadCredentials,  // a known POP name without its password or remote control
        kNoBody,          // no empty line ends the header
    };
    // Runs one command message; the file is left for the caller to remove. With replies, the
    // replies are held there under temporary names for the caller to commit with the removal of
    // the message; without, each is given its name at once.
    Result ProcessMessage(const std::string& path, CommandReplies* replies = nullptr);

    // Skips the header block: reads from the start up to a line that is empty once trailing
    // spaces are removed; false when there is none.
    static bool SeekToBodyOffset(LineReader& in);

    // A plain mailbox@domain: one "@" with text on both sides, no blanks, control characters,
    // braces, brackets, quotes, commas or parentheses, and no leading "#" or ";".
    static bool IsPlainAddress(std::string_view address);

    // ---- reply writers: each writes one RAW file; false when nothing was written (refused
    // reply address, no configuration, a file that could not be written). With held, the file
    // goes there under its temporary name instead of getting its name at once.
    static bool SendHelp(const ServerContext& server, std::string_view to,
                         CommandReplies* held = nullptr);
    static bool SendAccountInfo(const ServerContext& server, const UserListObj& users, int account,
                                std::string_view to, CommandReplies* held = nullptr);
    static bool SendUserList(const ServerContext& server, const UserListObj& users,
                             std::string_view to, CommandReplies* held = nullptr);
    static bool SendGroupList(const ServerContext& server, const UserListObj& users,
                              const TGroupList& groups, std::string_view to,
                              CommandReplies* held = nullptr);
    static bool SendFormatFileList(const ServerContext& server, std::string_view to,
                                   CommandReplies* held = nullptr);
    static bool SendSubscriptionMessage(const ServerContext& server, std::string_view to,
                                        std::string_view list, bool ok,
                                        CommandReplies* held = nullptr);
    static bool SendUnSubscriptionMessage(const ServerContext& server, std::string_view to,
                                          std::string_view list, bool ok,
                                          CommandReplies* held = nullptr);
    static bool SendChangeNotification(const ServerContext& server, std::string_view to,
                                       std::string_view setting, std::string_view value,
                                       CommandReplies* held = nullptr);
    // An account change that was refused, with the reason's text.
    static bool SendChangeRefusal(const ServerContext& server, std::string_view to,
                                  std::string_view setting, std::string_view value,
                                  std::string_view reason, CommandReplies* held = nullptr);
    // The file goes as a MIME attachment (the converter's ATTACH flag); it is kept.
    static bool SendFile(const ServerContext& server, std::string_view to, std::string_view path,
                         CommandReplies* held = nullptr);
    // The welcome text of a list for a new member; only when the welcome file exists.
    static bool SendNewMemberMessage(const ServerContext& server, std::string_view to,
                                     const std::string& welcomeFile, std::string_view subject,
                                     CommandReplies* held = nullptr);

  private:
    struct Message;
    void RunLine(Message& m, const std::string& line, LineReader& in);
    void RunAccountCommand(Message& m, int order, const std::string& line);
    bool Budget(Message& m);
    void Count(Message& m, bool written);
    // Subscribe/Unsubscribe waiting for the address's own confirmation (ConfirmSubscriptions).
    void AskConfirmation(Message& m, bool subscribe, const std::string& list,
                         const std::string& group);
    void Confirm(Message& m, const std::string& token);
    bool ConfirmationsOn() const;
    // The pending confirmations, in the program directory.
    static constexpr const char* kPendingFile = "subconfirm.dat";
    // The group named by a list name or list address of this domain, as the group list
    // holds it; empty when there is none.
    std::string ResolveList(std::string_view name) const;
    // Why a directory may not become an account's mail or file directory, or empty.
    std::string DirectoryProblem(int account, bool mailDir, const std::string& dir) const;
    void Refuse(Message& m, std::string_view setting, std::string_view value,
                std::string_view reason);
    void Notify(Message& m, std::string_view setting, std::string_view value);
    void ReadSignature(Message& m, LineReader& in, bool store);

    ServerContext server_;
    UserListObj& users_;
    const TGroupList& groups_;
    CommandReplies* held_ = nullptr;  // the message's replies, when the caller holds them
};

}  // namespace korvane
