#pragma once

// A directory of accounts and lists for the SMTP server, and a driver that plays the session:
// it carries out the server's actions the way SmtpWnd does and records what the client and
// the files would see.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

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
    std::map<std::string, std::vector<std::string>> expansions;

    std::optional<SmtpAccount> GetUserByAddress(const std::string& address,
                                                const std::string& domain) override {
        std::string key = Lower(address);
        if (key.size() <= domain.size() || !key.ends_with("@" + Lower(domain))) return {};
        auto it = accounts.find(key);
        return it == accounts.end() ? std::nullopt : std::optional(it->second);
    }
    std::optional<SmtpAccount> GetUserByName(const std::string& realName) override {
        for (const auto& [address, account] : accounts) {
            if (!realName.empty() && Lower(account.realName).starts_with(Lower(realName)))
                return account;
        }
        return {};
    }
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
    void ExpandMailingLists(const std::string&, std::vector<std::string>& recipients) override {
        std::vector<std::string> out;
        for (const std::string& r : recipients) {
            auto it = expansions.find(r);
            if (it == expansions.end()) {
                out.push_back(r);
            } else {
                out.insert(out.end(), it->second.begin(), it->second.end());
            }
        }
        recipients = out;
    }
    std::string GetDateStamp() override { return "Tue, 05 Mar 96 14:07:09 EST"; }

    static std::string Lower(std::string s) {
        for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        return s;
    }
};

inline ServerIdentity TestIdentity() {
    return {"example.org", "10.0.0.1", "Korvane Server v2.0 Beta-32", "192.0.2.7"};
}

inline const std::string kSmtpGreeting =
    "220 example.org ESMTP service ready using Korvane Server v2.0 Beta-32 rK!\r\n";

struct SavedMessage {
    std::string data;
    std::string traceLine;
    std::vector<MessageCopyPlan> copies;

    std::vector<std::string> Recipients() const {
        std::vector<std::string> r;
        for (const MessageCopyPlan& c : copies) r.push_back(c.recipient);
        return r;
    }
};

// What one session did, as seen from outside.
struct SmtpOutcome {
    std::string replies;     // every byte sent to the client
    std::string transcript;  // every transcript text, replies included
    std::vector<SavedMessage> saved;
    bool closed = false;
};

// Plays a session: greets, feeds each read, and answers the server's requests at once (the
// data file opens when openOk, the message files are saved when saveOk).
class SmtpDriver {
  public:
    explicit SmtpDriver(SmtpLookups& lookups, bool openOk = true, bool saveOk = true)
        : server(lookups, TestIdentity()), openOk_(openOk), saveOk_(saveOk) {
        server.Start();
        Drain();
    }

    void Feed(const std::string& bytes) {
        server.Feed(bytes);
        Drain();
    }

    void Drain() {
        while (true) {
            std::vector<SmtpAction> actions = server.TakeActions();
            if (actions.empty()) return;
            for (SmtpAction& a : actions) {
                switch (a.kind) {
                    case SmtpAction::Kind::kReply:
                        outcome.replies += a.text;
                        outcome.transcript += a.text;
                        break;
                    case SmtpAction::Kind::kTranscript:
                        outcome.transcript += a.text;
                        break;
                    case SmtpAction::Kind::kOpenDataFile:
                        EXPECT_TRUE(data_.empty());
                        if (autoAnswer) server.DataFileOpened(openOk_);
                        break;
                    case SmtpAction::Kind::kWriteData:
                        data_ += a.text;
                        break;
                    case SmtpAction::Kind::kSpawnMessages:
                        outcome.saved.push_back({data_, a.traceLine, a.copies});
                        data_.clear();
                        if (autoAnswer) server.MessagesSaved(saveOk_);
                        break;
                    case SmtpAction::Kind::kClose:
                        EXPECT_FALSE(outcome.closed);
                        outcome.closed = true;
                        break;
                }
            }
        }
    }

    SmtpServer server;
    SmtpOutcome outcome;
    bool autoAnswer = true;

  private:
    bool openOk_;
    bool saveOk_;
    std::string data_;
};

}  // namespace korvane::test
