// SmtpClient: the peer's replies in, commands and the outcome of one delivery out.
#include "protocol/SmtpClient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane {
namespace {

using Outcome = SmtpClient::Outcome;
using Kind = SmtpClient::Action::Kind;

// Everything the client does, as one text: what it sends, and marks for the other actions.
std::string Take(SmtpClient& client) {
    std::string done;
    for (const SmtpClient::Action& a : client.TakeActions()) {
        switch (a.kind) {
            case Kind::kSend:
                done += a.text;
                break;
            case Kind::kTranscript:
                break;
            case Kind::kStartData:
                done += "<DATA>";
                break;
            case Kind::kMessageAccepted:
                done += "<ACCEPTED>";
                break;
            case Kind::kClose:
                done += "<CLOSE>";
                break;
            case Kind::kStartTls:
                done += "<TLS>";
                break;
        }
    }
    return done;
}

// One turn of a dialogue: what the peer sends, and what the client does in answer. A turn
// with peer "<SENT>" stands for the session reporting the message handed to the socket.
struct Turn {
    std::string peer;
    std::string client;
};

struct Dialogue {
    const char* name;
    std::vector<Turn> turns;
    Outcome outcome;
};

const Turn kGreet{"220 mx.remote.example ESMTP\r\n", "HELO example.org\r\n"};
const Turn kHelo{"250 mx.remote.example\r\n", "MAIL From: <ann@example.org>\r\n"};
const Turn kMail{"250 2.1.0 Ok\r\n", "RCPT To: <bob@remote.example>\r\n"};
const Turn kRcpt{"250 2.1.5 Ok\r\n", "DATA\r\n"};
const Turn kData{"354 End data with <CR><LF>.<CR><LF>\r\n", "<DATA>"};
const Turn kSent{"<SENT>", ""};
const Turn kAccepted{"250 2.0.0 Ok: queued\r\n", "<ACCEPTED>QUIT\r\n"};
const Turn kBye{"221 2.0.0 Bye\r\n", "<CLOSE>"};

void Play(SmtpClient& client, const Dialogue& d) {
    for (const Turn& t : d.turns) {
        if (t.peer == "<SENT>") {
            client.DataSent();
        } else {
            client.Feed(t.peer);
        }
        EXPECT_EQ(Take(client), t.client) << d.name << ", after " << t.peer;
    }
    EXPECT_EQ(client.GetOutcome(), d.outcome) << d.name;
}

TEST(SmtpClientTest, Dialogues) {
    // A refusal is answered with QUIT, never with a reply line of a server.
    const std::string refused = "QUIT\r\n<CLOSE>";
    const std::vector<Dialogue> dialogues = {
        {"delivered",
         {kGreet, kHelo, kMail, kRcpt, kData, kSent, kAccepted, kBye},
         Outcome::kDelivered},
        {"multi-line greeting gets one HELO",
         {{"220-mx.remote.example\r\n220-more\r\n", ""},
          {"220 go ahead\r\n", "HELO example.org\r\n"}},
         Outcome::kNone},
        {"multi-line replies count at their last line",
         {kGreet, {"250-mx\r\n250-SIZE 1000\r\n250 HELP\r\n", kHelo.client}},
         Outcome::kNone},
        {"251 forwarding counts as accepted",
         {kGreet, kHelo, kMail, {"251 User not local; will forward\r\n", "DATA\r\n"}},
         Outcome::kNone},
        {"refused recipient goes back",
         {kGreet, kHelo, kMail, {"550 No such user\r\n", refused}},
         Outcome::kReturned},
        {"refused sender goes back",
         {kGreet, kHelo, {"553 Sender refused\r\n", refused}},
         Outcome::kReturned},
        {"greylisted recipient stays queued",
         {kGreet, kHelo, kMail, {"451 4.7.1 Greylisted, try later\r\n", refused}},
         Outcome::kTryLater},
        {"busy greeting stays queued", {{"421 Too busy\r\n", refused}}, Outcome::kTryLater},
        {"refusal after the data goes back",
         {kGreet, kHelo, kMail, kRcpt, kData, kSent, {"554 Rejected: spam\r\n", refused}},
         Outcome::kReturned},
        {"temporary failure after the data stays queued",
         {kGreet, kHelo, kMail, kRcpt, kData, kSent, {"452 Insufficient storage\r\n", refused}},
         Outcome::kTryLater},
        {"goodbye before the data stays queued",
         {kGreet, kHelo, {"221 Bye\r\n", "<CLOSE>"}},
         Outcome::kTryLater},
        {"a reply without a code stays queued",
         {kGreet, {"hello there\r\n", refused}},
         Outcome::kTryLater},
        {"354 before DATA is out of place",
         {kGreet, kHelo, {"354 go\r\n", refused}},
         Outcome::kTryLater},
        {"a greeting again after the data starts nothing over",
         {kGreet, kHelo, kMail, kRcpt, kData, kSent, {"220 hello again\r\n", refused}},
         Outcome::kTryLater},
        // A client never sends a reply line: a 250 that fits nothing is passed over.
        {"stray 250 before the greeting is ignored",
         {{"250 what\r\n", ""}, kGreet, kHelo},
         Outcome::kNone},
        {"250 instead of 354 is ignored until the 354",
         {kGreet, kHelo, kMail, kRcpt, {"250 huh\r\n", ""}, kData, kSent, kAccepted, kBye},
         Outcome::kDelivered},
        {"an extra 250 puts the dialogue one reply behind until DATA",
         {kGreet,
          {"250 mx\r\n250 again\r\n", kHelo.client + kMail.client},
          {"250 2.1.0 Ok\r\n", kRcpt.client},
          {"250 2.1.5 Ok\r\n", ""},
          kData,
          kSent,
          kAccepted,
          kBye},
         Outcome::kDelivered},
        {"the late answer to a recipient still counts",
         {kGreet,
          {"250 mx\r\n250 again\r\n", kHelo.client + kMail.client},
          {"250 2.1.0 Ok\r\n", kRcpt.client},
          {"550 no such user\r\n", refused}},
         Outcome::kReturned},
        {"any answer to QUIT after the message was taken",
         {kGreet, kHelo, kMail, kRcpt, kData, kSent, kAccepted, {"500 what?\r\n", "<CLOSE>"}},
         Outcome::kDelivered},
        {"replies during the data wait until it is out",
         {kGreet,
          kHelo,
          kMail,
          kRcpt,
          kData,
          {"250 early\r\n", ""},
          {"<SENT>", "<ACCEPTED>QUIT\r\n"},
          kBye},
         Outcome::kDelivered},
    };
    for (const Dialogue& d : dialogues) {
        SmtpClient client("example.org", "Ann <ann@example.org>", "bob@remote.example (Bob)");
        Play(client, d);
        if (d.outcome != Outcome::kNone) {
            EXPECT_TRUE(client.IsEnded()) << d.name;
        }
    }
}

TEST(SmtpClientTest, RepliesInAnyPiecesGiveTheSameDialogue) {
    const std::string peer = "220-mx\r\n220 mx\r\n250 a\r\n250 b\r\n250 c\r\n354 go\r\n";
    const std::string expected =
        "HELO example.org\r\nMAIL From: <ann@example.org>\r\nRCPT To: "
        "<bob@remote.example>\r\nDATA\r\n<DATA>";
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, peer.size()}) {
        SmtpClient client("example.org", "ann@example.org", "bob@remote.example");
        std::string done;
        for (std::size_t i = 0; i < peer.size(); i += piece) {
            client.Feed(peer.substr(i, piece));
            done += Take(client);
        }
        EXPECT_EQ(done, expected) << "pieces of " << piece;
        EXPECT_TRUE(client.IsSendingData());
    }
}

TEST(SmtpClientTest, SeveralMessagesShareOneConnectionWithRsetBetween) {
    SmtpClient client("example.org", "ann@example.org", "bob@remote.example");
    EXPECT_TRUE(client.AddMessage("Carl <carl@example.org>", "dora@remote.example"));
    EXPECT_TRUE(client.AddMessage("", "eve@remote.example"));
    Play(client, {"first", {kGreet, kHelo, kMail, kRcpt, kData, kSent}, Outcome::kNone});
    // The first is taken; the second follows after RSET, then the third; QUIT after the last.
    Play(client, {"second",
                  {{"250 2.0.0 queued\r\n", "<ACCEPTED>RSET\r\n"},
                   {"250 reset\r\n", "MAIL From: <carl@example.org>\r\n"},
                   {"250 ok\r\n", "RCPT To: <dora@remote.example>\r\n"},
                   kRcpt,
                   kData,
                   kSent},
                  Outcome::kNone});
    EXPECT_EQ(client.Following(), 1u);
    Play(client, {"third",
                  {{"250 queued\r\n", "<ACCEPTED>RSET\r\n"},
                   {"250 reset\r\n", "MAIL From: <>\r\n"},
                   {"550 no\r\n", "QUIT\r\n<CLOSE>"}},
                  Outcome::kReturned});  // the outcome is the third message's
    EXPECT_FALSE(client.AddMessage("ann@example.org", "late@remote.example"));
}

TEST(SmtpClientTest, TranscriptHoldsEveryLineAndTheRestOfARefusal) {
    SmtpClient client("example.org", "ann@example.org", "bob@remote.example");
    client.Feed("220 hi\r\n");
    client.Feed("550 no\r\n421 and more\r\n");
    std::vector<std::string> transcript;
    for (const auto& a : client.TakeActions()) {
        if (a.kind == Kind::kSend || a.kind == Kind::kTranscript) transcript.push_back(a.text);
    }
    const std::vector<std::string> expected = {"220 hi\r\n", "HELO example.org\r\n", "550 no\r\n",
                                               "QUIT\r\n", "421 and more\r\n"};
    EXPECT_EQ(transcript, expected);
    EXPECT_EQ(client.GetDecidingReply(), "550 no");
    client.Feed("250 late\r\n");
    EXPECT_TRUE(client.TakeActions().empty());  // nothing after the end
}

TEST(SmtpClientTest, EndlessLineEndsTheSessionWithoutReturningTheMessage) {
    SmtpClient client("example.org", "ann@example.org", "bob@remote.example");
    client.Feed(std::string(SmtpClient::kMaxReceivedLine + 1, 'x'));
    EXPECT_EQ(Take(client), "<CLOSE>");
    EXPECT_EQ(client.GetOutcome(), Outcome::kTryLater);
    EXPECT_EQ(client.HeldBytes(), 0u);
}

TEST(SmtpClientTest, BareAddresses) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ann@example.org", "ann@example.org"},
        {"Ann Smith <ann@example.org>", "ann@example.org"},
        {"ann@example.org (Ann Smith)", "ann@example.org"},
        {"  ann@example.org  ", "ann@example.org"},
        {"\"Smith, Ann\" <ann@example.org>", "ann@example.org"},
        {"<ann@example.org>\r\nDATA", "ann@example.org"},
        {"\"ann smith\"@example.org", "\"ann smith\"@example.org"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(BareAddress(in), out) << in;
    // Whatever comes in, the command stays one line.
    SmtpClient client("example.org", "a@b\r\nRSET", "c@d\nQUIT");
    client.Feed("220 x\r\n250 x\r\n250 x\r\n");
    EXPECT_EQ(Take(client), "HELO example.org\r\nMAIL From: <a@bRSET>\r\nRCPT To: <c@dQUIT>\r\n");
    // A sender that reduces to nothing is the null reverse path.
    SmtpClient bounce("example.org", "<<<>>>", "c@d");
    bounce.Feed("220 x\r\n250 x\r\n");
    EXPECT_EQ(Take(bounce), "HELO example.org\r\nMAIL From: <>\r\n");
}

TEST(SmtpClientTest, AnEmptySenderIsTheNullPathAndHeloAlwaysNamesSomething) {
    // "MAIL FROM:<<<>>>" leaves a sender that is empty once bare: it goes out as "<>".
    for (const char* sender : {"", "<>", "<<>>", " "}) {
        SmtpClient client("example.org", sender, "bob@remote.example");
        client.Feed("220 x\r\n250 x\r\n");
        EXPECT_EQ(Take(client), "HELO example.org\r\nMAIL From: <>\r\n") << sender;
    }
    const std::vector<std::pair<std::pair<std::string, std::string>, std::string>> helo = {
        {{"example.org", "192.0.2.1"}, "example.org"},
        {{"", "192.0.2.1"}, "[192.0.2.1]"},
        {{" \r\n", ""}, "localhost"},
        {{"exa mple\x01.org", ""}, "example.org"},
    };
    for (const auto& [in, out] : helo) EXPECT_EQ(HeloName(in.first, in.second), out) << out;
    SmtpClient unnamed("", "ann@example.org", "bob@remote.example");
    unnamed.Feed("220 x\r\n");
    EXPECT_EQ(Take(unnamed), "HELO localhost\r\n");
}

TEST(SmtpClientTest, OwnTraceLinesAreCounted) {
    const std::vector<std::string> header = {
        "Recieved: from a.example [1.2.3.4] by example.org [10.0.0.1]; Mon, 1 Jan 2026",
        "Received: from mx.other.example by relay.example.net with ESMTP",
        "Recieved: from gw.example [1.2.3.5] by EXAMPLE.ORG [10.0.0.1]; Mon, 1 Jan 2026",
        "Subject: by example.org ",
        "Recieved: from b.example [1.2.3.6] by example.org.evil [10.0.0.9]; Mon, 1 Jan 2026",
    };
    EXPECT_EQ(CountOwnTraceLines(header, "example.org"), 2);
    EXPECT_EQ(CountOwnTraceLines(header, ""), 0);
}

TEST(SmtpClientTest, ReturnedMailTextCarriesTheTranscriptAndTheMark) {
    std::string raw = ReturnedMailText("example.org", "Ann <ann@example.org>",
                                       {"[7] 220 hi\r\n", "[7] 550 no", ""});
    EXPECT_EQ(raw,
              "From <Korvane@example.org>\r\n"
              "To <ann@example.org>\r\n"
              "Subject <Returned Mail>\r\n"
              "Auto-Submitted <auto-generated>\r\n"
              "\r\n"
              "   The following message had delivery problems.  This message has been \r\n"
              "   removed from the outbound queue.\r\n"
              "\r\n"
              "[Smtp Session]\r\n"
              "[7] 220 hi\r\n"
              "[7] 550 no\r\n"
              "\r\n"
              "\r\n"
              "[Original Message Follows]\r\n");
    EXPECT_TRUE(IsServerAccountSender("KORVANE@example.org"));
    EXPECT_FALSE(IsServerAccountSender("korvanes@example.org"));
}

}  // namespace
}  // namespace korvane
