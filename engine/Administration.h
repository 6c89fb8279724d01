#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "config/ServerContext.h"

namespace korvane {

class Setup;
class UserListObj;
class TGroupList;

// One administration request from the command line, such as
// "account add ann --name 'Ann Example' --password secret": a noun, a verb, its operands and
// its options ("--name value", "--name=value", or a switch such as "--read-only").
struct AdminRequest {
    std::string noun;  // account, list, alias, firewall, suppress, catalog, queue, help
    std::string verb;
    std::vector<std::string> operands;
    std::map<std::string, std::string> options;  // without the leading "--"; switches hold ""
    std::string error;                           // non-empty when the words were not understood
    std::string topic;  // for help: the noun whose usage is asked for (empty: all)

    static AdminRequest Parse(const std::vector<std::string>& words);
    bool Has(const std::string& option) const { return options.count(option) != 0; }
    std::string Option(const std::string& option) const;
};

// What an administration request gave: output lines, or a refusal.
struct AdminReply {
    bool ok = true;
    std::string text;  // lines ended by "\n"
};

// The administration of accounts, lists, aliases, the firewall, the global suppression file and
// file catalogs without windows: the same checks and files as the editors. It runs inside the
// server (on its loop, over its account and list objects) or, when no server runs in the home,
// in the administration tool itself while it holds the home's lock. Every change reads what it
// changes afresh and writes the whole file through an atomic replacement.
class Administration {
  public:
    // accountsChanged runs after an account was added, edited or deleted (the "Everyone"
    // list and the names shown follow the accounts).
    Administration(ServerContext server, Setup& setup, UserListObj& users, TGroupList& groups,
                   std::function<void()> accountsChanged);

    AdminReply Run(const std::vector<std::string>& words);
    AdminReply Run(const AdminRequest& request);

    // The usage of every request, of one noun's, or of one request (from the same table the
    // requests are parsed by, so none is left out).
    static std::string Usage(const std::string& noun = {}, const std::string& verb = {});

    // The words of a request as one line for the single-instance channel, and back.
    static std::string EncodeWords(const std::vector<std::string>& words);
    static std::vector<std::string> DecodeWords(const std::string& line);
    // A text of several lines as one line (percent escapes), and back.
    static std::string Escape(const std::string& text);
    static std::string Unescape(const std::string& line);

  private:
    AdminReply Accounts(const AdminRequest& r);
    AdminReply Lists(const AdminRequest& r);
    AdminReply Aliases(const AdminRequest& r);
    AdminReply Firewall(const AdminRequest& r);
    AdminReply Suppression(const AdminRequest& r);
    AdminReply Catalogs(const AdminRequest& r);
    // The mail spool (engine/QueueTools): list, show, retry, delete.
    AdminReply Queue(const AdminRequest& r);

    std::string Domain() const;
    std::string InHome(const std::string& name) const;

    ServerContext server_;
    Setup& setup_;
    UserListObj& users_;
    TGroupList& groups_;
    std::function<void()> accountsChanged_;
};

}  // namespace korvane
