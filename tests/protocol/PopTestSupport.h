/*
 * Runs a PopServer and records what a client and the file system would see. The constructor builds
 * the server with a fixed identity, calls Start and drains, so the greeting is already in the
 * outcome. Feed passes bytes in, then Drain takes actions until none remain and files each kind
 * into PopOutcome. Transfers, deletions and logins are answered inside Drain unless the flags say
 * otherwise. In that case a test answers through the server itself and then calls Drain.
 */
#pragma once

// A driver that plays a POP3 session: it carries out the server's actions the way PopWnd does
// and records what the client and the files would see.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ProtocolFakes.h"
#include "protocol/PopServer.h"

namespace korvane::test {

// First reply of a started session in these tests; it carries the domain and software name given
// in the constructor and the fakes' fixed date stamp.
inline const std::string kPopGreeting =
    "+OK example.org Pop service ready using Korvane Server v2.0 Beta-32 rK at Tue, 05 Mar 96 "
    "14:07:09 EST\r\n";

struct PopOutcome {
    std::string replies;     // what the client receives; a message sent shows as "<RETR path>"
                             // or "<TOP path n>"
    std::string transcript;  // every transcript text, replies included
    // One entry per kWriteIndex action, keeping every write, so a test can compare the text
    // written at PASS with the text written at QUIT.
    std::vector<std::pair<std::string, std::string>> indexWrites;  // path, text
    std::vector<std::string> deleted;
    // The second value is true when the action's topLines field is 1; that field carries the login
    // result here.
    std::vector<std::pair<std::string, bool>> logins;  // user, right
    int tlsStarts = 0;
    bool closed = false;
};

class PopDriver {
  public:
    // openSessions goes to Start, so passing kBusySessions yields the busy refusal. transferOk
    // decides how every kSendMessage is answered when autoAnswer is on.
    explicit PopDriver(PopLookups& lookups, int openSessions = 1, bool transferOk = true,
                       PopPolicy policy = {})
        : server(lookups, {"example.org", "10.0.0.1", "Korvane Server v2.0 Beta-32", "192.0.2.7"},
                 policy),
          transferOk_(transferOk) {
        server.Start(openSessions);
        Drain();
    }

    void Feed(const std::string& bytes) {
        server.Feed(bytes);
        Drain();
    }

    void Drain() {
        // TransferDone, FilesDeleted and LoginAnswered are called while actions are handled and
        // may queue more actions, so Drain fetches again until a fetch comes back empty.
        while (true) {
            std::vector<PopAction> actions = server.TakeActions();
            if (actions.empty()) return;
            for (PopAction& a : actions) {
                EXPECT_FALSE(outcome.closed) << "action after the end";
                switch (a.kind) {
                    case PopAction::Kind::kReply:
                        outcome.replies += a.text;
                        outcome.transcript += a.text;
                        break;
                    // Sent bytes reach the client but not the transcript, unlike kReply.
                    case PopAction::Kind::kSend:
                        outcome.replies += a.text;
                        break;
                    case PopAction::Kind::kTranscript:
                        outcome.transcript += a.text;
                        break;
                    case PopAction::Kind::kWriteIndex:
                        outcome.indexWrites.emplace_back(a.path, a.text);
                        break;
                    case PopAction::Kind::kSendMessage:
                        // A negative topLines marks a whole-message RETR; otherwise it is the line
                        // count of a TOP.
                        outcome.replies += a.topLines < 0 ? "<RETR " + a.path + ">"
                                                          : "<TOP " + a.path + " " +
                                                                std::to_string(a.topLines) + ">";
                        if (autoAnswer) server.TransferDone(transferOk_);
                        break;
                    case PopAction::Kind::kDeleteFiles:
                        outcome.deleted.insert(outcome.deleted.end(), a.files.begin(),
                                               a.files.end());
                        if (autoAnswer) server.FilesDeleted(deletesOk);
                        break;
                    case PopAction::Kind::kClose:
                        outcome.closed = true;
                        break;
                    case PopAction::Kind::kStartTls:
                        ++outcome.tlsStarts;
                        break;
                    case PopAction::Kind::kLogin:
                        outcome.logins.emplace_back(a.text, a.topLines == 1);
                        if (answerLogins) server.LoginAnswered();
                        break;
                }
            }
        }
    }

    PopServer server;
    PopOutcome outcome;
    // When false, transfers and deletions stay pending, so a test can check IsWaiting and then
    // answer with TransferDone or FilesDeleted followed by Drain.
    bool autoAnswer = true;
    bool answerLogins = true;  // kLogin answered at once (no delay)
    bool deletesOk = true;     // how kDeleteFiles is answered

  private:
    bool transferOk_;
};

}  // namespace korvane::test
