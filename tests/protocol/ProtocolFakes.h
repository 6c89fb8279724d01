/*
 * In-memory answers to the SMTP and POP look-up interfaces. Every table is a public field that a
 * test can edit before use. FakeSmtpDirectory resolves addresses, real names, lists, local
 * domains, spool room and POP logins. FakeMaildrops resolves POP accounts, mail directory listings
 * and which files exist. TestIdentity gives the same identity values that PopDriver passes to its
 * server.
 */
#pragma once

// Accounts, lists and mail directories for the protocol servers: what the session and the
// engine answer through the look-up interfaces, in memory.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "protocol/PopServer.h"
#include "protocol/ServerIdentity.h"
#include "protocol/SmtpServer.h"

namespace korvane::test {

class FakeSmtpDirectory : public SmtpLookups {
  public:
    std::map<std::string, SmtpAccount> accounts = {
        // by address, lower case
        {"ann@example.org", {"Ann Smith", "ann"}},
        {"bob@example.org", {"Bob Jones", "bob"}},
    };
    std::map<std::string, std::optional<std::vector<std::string>>> groups = {
        {"staff", std::vector<std::string>{"# comment", "; ReadOnly = N", "", "ann (Ann Smith)",
                                           "guest@elsewhere", "bob"}},
        {"empty", std::vector<std::string>{"# nothing here", ""}},
        {"broken", std::nullopt},
    };
    // What list expansion turns a recipient into.
    std::map<std::string, std::vector<Recipient>> expansions;

    std::optional<SmtpAccount> GetUserByAddress(const std::string& address,
                                                const std::string& domain) override {
        std::string key = Lower(address);
        if (key.size() <= domain.size() || !key.ends_with("@" + Lower(domain))) return {};
        auto it = accounts.find(key);
        return it == accounts.end() ? std::nullopt : std::optional(it->second);
    }
    // A case-insensitive prefix match on the real name; the first match in address order wins, so
    // "an" gives Ann Smith. An empty name matches nothing.
    std::optional<SmtpAccount> GetUserByName(const std::string& realName) override {
        for (const auto& [address, account] : accounts) {
            if (!realName.empty() && Lower(account.realName).starts_with(Lower(realName)))
                return account;
        }
        return {};
    }
    // Replaces only the first "@old.example" (12 characters) with "@example.org", and only with
    // that exact case.
    std::string TranslateDomain(const std::string& address) override {
        std::string a = address;
        std::size_t at = a.find("@old.example");
        if (at != std::string::npos) a.replace(at, 12, "@example.org");
        return a;
    }
    bool IsValidGroup(const std::string& address) override {
        std::string a = Lower(address);
        std::size_t at = a.rfind("@example.org");
        return at != std::string::npos && at + 12 == a.size() && groups.count(a.substr(0, at));
    }
    std::optional<std::vector<std::string>> ReadGroupFile(const std::string& listName) override {
        auto it = groups.find(Lower(listName));
        return it == groups.end() ? std::nullopt : it->second;
    }
    // A single pass that keeps order; recipients put in by an expansion are not expanded again.
    // The first argument is not used.
    void ExpandMailingLists(const std::string&, std::vector<Recipient>& recipients) override {
        std::vector<Recipient> out;
        for (const Recipient& r : recipients) {
            auto it = expansions.find(r.address);
            if (it == expansions.end()) {
                out.push_back(r);
            } else {
                out.insert(out.end(), it->second.begin(), it->second.end());
            }
        }
        recipients = out;
    }
    std::string GetDateStamp() override { return "Tue, 05 Mar 96 14:07:09 EST"; }
    // Local: this domain and the mapped old.example.
    bool IsLocalRecipient(const std::string& address) override {
        std::string a = Lower(TranslateDomain(address));
        return a.ends_with("@example.org");
    }
    // Whether the spool has room for new mail, and for how many bytes more.
    bool room = true;
    std::uint64_t roomBytes = UINT64_MAX;
    // Room is refused when room is false or the size exceeds roomBytes; the default UINT64_MAX
    // never limits.
    bool SpoolHasRoom(std::uint64_t bytes) override { return room && bytes <= roomBytes; }
    // POP names and passwords.
    std::map<std::string, std::string> logins = {{"ann", "secret"}};
    // Both user and password must match exactly, case included.
    bool CheckLogin(const std::string& user, const std::string& password) override {
        auto it = logins.find(user);
        return it != logins.end() && it->second == password;
    }

    // ASCII-only lower-casing: A to Z are shifted by 32 and every other byte is left as is.
    static std::string Lower(std::string s) {
        for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        return s;
    }
};

inline ServerIdentity TestIdentity() {
    return {"example.org", "10.0.0.1", "Korvane Server v2.0 Beta-32", "192.0.2.7"};
}

class FakeMaildrops : public PopLookups {
  public:
    // Keyed by lower-case name, matching GetUserByPopName. cy's directory has no trailing slash,
    // unlike the key in directories.
    std::map<std::string, PopAccount> accounts = {
        {"ann", {"ann", "secret", "/mail/ann/", "Ann Smith"}},
        {"bob", {"bob", "", "/mail/bob/", "Bob Jones"}},  // no password: cannot log in
        {"cy", {"cy", "two words", "/mail/cy", "Cy Young"}},
        {"dee", {"dee", "pw", "/mail/dee/", "Dee Dee"}},  // another session holds the mailbox
    };
    // Keyed by mail directory. Ann's list mixes three messages with a temporary and a hidden entry
    // that the POP tests expect to be left out.
    std::map<std::string, std::vector<MailboxFile>> directories = {
        {"/mail/ann/",
         {{"KV0000.MSG", 100, "i1"},
          {"~kv0003.TMP", 50, "t"},  // a delivery still being written
          {".hidden", 10, "h"},
          {"KV0001.MSG", 200, "i2"},
          {"KV0002.MSG", 300, "i3"}}},
        {"/mail/cy/", {}},
        {"/mail/dee/", {{"KV0000.MSG", 1, ""}}},
    };
    // What FileExists reports. Dee's "poplock.lck" makes the server answer that the maildrop is
    // already locked.
    std::set<std::string> files = {"/mail/ann/KV0000.MSG", "/mail/ann/KV0001.MSG",
                                   "/mail/ann/KV0002.MSG", "/mail/dee/KV0000.MSG",
                                   "/mail/dee/poplock.lck"};

    std::optional<PopAccount> GetUserByPopName(const std::string& popName) override {
        std::string key = popName;
        for (char& c : key) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        auto it = accounts.find(key);
        return it == accounts.end() ? std::nullopt : std::optional(it->second);
    }
    bool FileExists(const std::string& path) override { return files.count(path) > 0; }
    std::vector<MailboxFile> ListMailbox(const std::string& mailDir) override {
        // operator[] adds an empty entry for an unknown directory and so returns an empty list.
        return directories[mailDir];
    }
    std::string GetDateStamp() override { return "Tue, 05 Mar 96 14:07:09 EST"; }
};

}  // namespace korvane::test
