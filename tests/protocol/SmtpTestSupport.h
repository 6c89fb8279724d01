#pragma once

// A driver that plays an SMTP session: it carries out the server's actions the way SmtpWnd
// does and records what the client and the files would see.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ProtocolFakes.h"
#include "protocol/SmtpServer.h"

namespace korvane::test {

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
    std::string log;                                   // kLog lines
    std::vector<std::pair<std::string, bool>> logins;  // user, right
    int tlsStarts = 0;
    int discarded = 0;
    bool closed = false;
};

// Plays a session: greets, feeds each read, and answers the server's requests at once (the
// data file opens when openOk, the message files are saved when saveOk).
class SmtpDriver {
  public:
    explicit SmtpDriver(SmtpLookups& lookups, bool openOk = true, bool saveOk = true,
                        SmtpPolicy policy = {})
        : server(lookups, TestIdentity(), policy), openOk_(openOk), saveOk_(saveOk) {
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
                    case SmtpAction::Kind::kStartTls:
                        ++outcome.tlsStarts;
                        break;
                    case SmtpAction::Kind::kDiscardData:
                        ++outcome.discarded;
                        data_.clear();
                        break;
                    case SmtpAction::Kind::kLogin:
                        outcome.logins.emplace_back(a.text, a.ok);
                        if (answerLogins) server.LoginAnswered();
                        break;
                    case SmtpAction::Kind::kLog:
                        outcome.log += a.text;
                        break;
                }
            }
        }
    }

    SmtpServer server;
    SmtpOutcome outcome;
    bool autoAnswer = true;
    bool answerLogins = true;  // kLogin answered at once (no delay)

  private:
    bool openOk_;
    bool saveOk_;
    std::string data_;
};

}  // namespace korvane::test
