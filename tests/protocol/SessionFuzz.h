/*
 * Drives a server through fakes and answers the actions it queues, so an arbitrary input exercises
 * the whole session. One Lcg seeded per run picks the server policy, the spool's room, every
 * success or failure reported back to the server and every read size; the same input and seed
 * therefore replay the same session. Each session check starts the server, drains its greeting,
 * then feeds the input in reads. After each read it drains actions until the queue is empty,
 * checking each one, then checks held bytes, recipients and end state. The first rule broken is
 * kept in failure, and the rest of the input is skipped.
 */
#pragma once

// Plays one arbitrary byte stream through the SMTP or POP3 server and checks what must hold
// whatever a client sends: every reply is one well-formed line, the transcript stays lines,
// nothing happens after the end, requests come in a sane order, and the bytes held in memory
// stay within the receive buffer while nothing is awaited. SMTP also: no message is stored
// with a bare CR or LF (nothing after a 554 for one), a transaction holds at most
// kMaxRecipients different recipients, and none begins while the spool has no room. Shared by
// the gtest fuzz run and the libFuzzer target; the result is empty when all held, else what
// broke.
#include <cstdint>
#include <string>
#include <string_view>

#include "ProtocolFakes.h"
#include "protocol/LineFramer.h"
#include "protocol/PopServer.h"
#include "protocol/Reply.h"
#include "protocol/SmtpServer.h"

namespace korvane::fuzz {

// How far the streams got, so a run can show it reached the deep states.
struct Reached {
    // Each count goes up only when the caller passes a Reached pointer.
    int messages = 0;   // SMTP: message files requested
    int transfers = 0;  // POP3: messages sent
    int updates = 0;    // POP3: sessions that deleted mail at QUIT
};

// A small deterministic generator (the same numbers on every machine).
class Lcg {
  public:
    // The seed is multiplied up before use, so neighbouring seeds start from distant states.
    explicit Lcg(std::uint32_t seed) : state_(seed * 2654435761u + 1u) {}
    std::uint32_t Next() {
        // One step of a linear congruential generator; unsigned overflow wraps modulo 2^32.
        state_ = state_ * 1664525u + 1013904223u;
        // The low bits of such a generator repeat with short periods. Dropping eight leaves a
        // value below 2^24.
        return state_ >> 8;
    }
    // A zero bound gives 0 instead of dividing by zero. Below(2) == 0 is a coin toss, and Below(8)
    // != 0 holds seven times in eight.
    std::uint32_t Below(std::uint32_t n) { return n == 0 ? 0 : Next() % n; }

  private:
    std::uint32_t state_;
};

inline std::string CheckLine(std::string_view line, bool reply) {
    // A line must end in CR LF and have at least those two bytes.
    if (line.size() < 2 || !line.ends_with("\r\n")) return "line without CR LF";
    std::string_view body = line.substr(0, line.size() - 2);
    // The view is given length 3, so the NUL is among the bytes searched; as a plain C string the
    // literal would end before it.
    if (body.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        return "line break or NUL inside a line";
    // The limit applies to the whole line, CR LF included, and only to replies, not to log or
    // transcript lines.
    if (reply && line.size() > kMaxReplyLine) return "reply line too long";
    return {};
}

inline std::string CheckSmtpReply(std::string_view reply) {
    std::string bad = CheckLine(reply, true);
    if (!bad.empty()) return bad;
    // A code is a first digit from 2 to 5 and two more digits, then a space or a hyphen. For
    // example "250-VRFY" passes and "25 ok" fails.
    bool digits = reply.size() >= 4 && reply[0] >= '2' && reply[0] <= '5' && reply[1] >= '0' &&
                  reply[1] <= '9' && reply[2] >= '0' && reply[2] <= '9' &&
                  (reply[3] == ' ' || reply[3] == '-');
    return digits ? std::string() : "reply without a code";
}

inline std::string CheckPopReply(std::string_view reply) {
    std::string bad = CheckLine(reply, true);
    if (!bad.empty()) return bad;
    // CheckLine has already ensured at least two bytes, so reply[0] exists. Listing lines are
    // recognised only by a leading digit.
    bool ok = reply.starts_with("+OK") || reply.starts_with("-ERR") || reply == ".\r\n" ||
              (reply[0] >= '0' && reply[0] <= '9');
    return ok ? std::string() : "reply neither +OK, -ERR nor a listing line";
}

// Cuts input into reads of random size (now and then a large one).
template <typename FeedFn>
void FeedInReads(std::string_view input, Lcg& rng, FeedFn feed) {
    std::size_t pos = 0;
    while (pos < input.size()) {
        // One read in eight is up to 20000 bytes, enough to pass the receive buffer. The others
        // are 1 to 64 bytes. n is never 0, so the loop always advances, and substr shortens the
        // last read at the end of the input.
        std::size_t n = rng.Below(8) == 0 ? 1 + rng.Below(20000) : 1 + rng.Below(64);
        feed(input.substr(pos, n));
        pos += n;
    }
}

inline std::string CheckSmtpSession(std::string_view input, std::uint32_t seed,
                                    Reached* reached = nullptr) {
    Lcg rng(seed);
    test::FakeSmtpDirectory directory;
    directory.expansions["staff@example.org"] = {
        {"ann@example.org", Recipient::Via::kList, "Staff", {}},
        {"", Recipient::Via::kModeratedList, "x@example.org", "p"},
        {"", Recipient::Via::kList, "", {}}};
    // The policy comes from the seed, so the runs reach TLS, AUTH, relay refusals and limits.
    SmtpPolicy policy;
    policy.extensions = rng.Below(2) == 0;
    policy.tlsAvailable = rng.Below(2) == 0;
    policy.loopback = rng.Below(2) == 0;
    policy.authAvailable = rng.Below(4) != 0;
    policy.relayTrusted = rng.Below(2) == 0;
    policy.submission = rng.Below(4) == 0;
    // Half the runs have no limit. Otherwise the limit is 1 to 300 bytes, small enough for fuzz
    // input to pass it.
    policy.maxMessageSize = rng.Below(2) == 0 ? 0 : 1 + static_cast<long>(rng.Below(300));
    policy.refuseBareLineEnds = rng.Below(2) == 0;
    // The spool is full one run in eight.
    directory.room = rng.Below(8) != 0;
    SmtpServer server(directory, test::TestIdentity(), policy);
    bool closed = false, dataFileOpen = false, tlsStarted = false, loginRight = false;
    int loginsPending = 0;
    // dataBytes adds up every write of the session and fed every byte fed; the two are compared
    // after each read.
    std::size_t dataBytes = 0, fed = 0;
    std::string message;  // the data written for the message being received
    std::string failure;
    // Answering an action can let the server go on with held input and queue more actions, so the
    // loop runs until a take comes back empty.
    auto drain = [&] {
        while (failure.empty()) {
            std::vector<SmtpAction> actions = server.TakeActions();
            if (actions.empty()) return;
            for (const SmtpAction& a : actions) {
                if (closed) failure = "action after close";
                switch (a.kind) {
                    case SmtpAction::Kind::kReply:
                        if (std::string bad = CheckSmtpReply(a.text); !bad.empty()) failure = bad;
                        // A 235 must follow a login action that the fake judged right.
                        if (a.text.starts_with("235") && !loginRight)
                            failure = "authenticated without a right login";
                        if (a.text.starts_with("220") && tlsStarted &&
                            a.text.find("TLS") != std::string::npos)
                            failure = "STARTTLS answered twice";
                        // A 554 for a bare line end must come only after the data file was
                        // discarded.
                        if (a.text.starts_with("554 5.6.0") && dataFileOpen)
                            failure = "refused for a bare line end and kept";
                        break;
                    case SmtpAction::Kind::kStartTls:
                        if (!policy.tlsAvailable) failure = "TLS started without a certificate";
                        if (tlsStarted) failure = "TLS started twice";
                        tlsStarted = true;
                        break;
                    case SmtpAction::Kind::kDiscardData:
                        if (!dataFileOpen) failure = "discarding without a data file";
                        dataFileOpen = false;
                        message.clear();
                        break;
                    case SmtpAction::Kind::kLogin:
                        // A login may be asked for only when AUTH is available and the client is
                        // on loopback or inside TLS.
                        if (!policy.authAvailable || (!policy.loopback && !tlsStarted))
                            failure = "login accepted outside TLS";
                        loginRight = a.ok;
                        ++loginsPending;
                        // The answer is given at once, so the server never stays suspended on a
                        // login in this run.
                        server.LoginAnswered();
                        --loginsPending;
                        break;
                    case SmtpAction::Kind::kLog:
                        if (std::string bad = CheckLine(a.text, false); !bad.empty())
                            failure = "log: " + bad;
                        break;
                    case SmtpAction::Kind::kTranscript:
                        if (std::string bad = CheckLine(a.text, false); !bad.empty())
                            failure = "transcript: " + bad;
                        break;
                    case SmtpAction::Kind::kOpenDataFile:
                        if (dataFileOpen) failure = "data file opened twice";
                        if (!directory.room) failure = "a message begun while the spool is full";
                        // Opening fails one time in eight, so the server's path for a failed open
                        // is exercised.
                        dataFileOpen = rng.Below(8) != 0;
                        message.clear();
                        server.DataFileOpened(dataFileOpen);
                        break;
                    case SmtpAction::Kind::kWriteData:
                        if (!dataFileOpen) failure = "data without a data file";
                        dataBytes += a.text.size();
                        message += a.text;
                        break;
                    case SmtpAction::Kind::kSpawnMessages:
                        if (!dataFileOpen) failure = "messages without a data file";
                        if (a.copies.empty() && server.GetRecipients().empty())
                            failure = "message without recipients";
                        // A bare line end is stored as CR LF at most: two bytes for one.
                        if (policy.maxMessageSize > 0 && dataBytes > 2 * fed)
                            failure = "message over the limit kept";
                        // Looks for a CR not followed by LF and for an LF not preceded by CR.
                        // "a\r\nb" passes, and "a\nb" fails at the LF. The writes are joined
                        // first, so a CR LF split across two writes still counts as a pair.
                        for (std::size_t i = 0; i < message.size(); ++i) {
                            if ((message[i] == '\r' &&
                                 (i + 1 == message.size() || message[i + 1] != '\n')) ||
                                (message[i] == '\n' && (i == 0 || message[i - 1] != '\r')))
                                failure = "a bare CR or LF stored";
                        }
                        message.clear();
                        dataFileOpen = false;
                        if (reached) ++reached->messages;
                        // Saving fails one time in eight.
                        server.MessagesSaved(rng.Below(8) != 0);
                        break;
                    case SmtpAction::Kind::kClose:
                        closed = true;
                        break;
                }
            }
        }
    };
    server.Start();
    drain();
    // After a failure, the remaining reads are still cut but no longer fed.
    FeedInReads(input, rng, [&](std::string_view read) {
        if (!failure.empty()) return;
        server.Feed(read);
        fed += read.size();
        drain();
        // Input may pile up only while the server awaits an answer. Otherwise what it holds must
        // stay below the receive buffer.
        if (!server.IsWaiting() && server.HeldBytes() >= LineFramer::kReceiveBuffer)
            failure = "held bytes beyond the receive buffer";
        // A bare line end grows to two bytes at most, so more than twice the bytes fed cannot have
        // come from the input.
        if (dataBytes > 2 * fed) failure = "more data written than received";
        const std::vector<std::string>& recipients = server.GetRecipients();
        if (recipients.size() > SmtpServer::kMaxRecipients) failure = "too many recipients";
        // Recipients are compared through Lower, so addresses that differ only in case count as
        // the same recipient.
        for (std::size_t i = 0; i < recipients.size() && failure.empty(); ++i) {
            for (std::size_t j = 0; j < i; ++j) {
                if (test::FakeSmtpDirectory::Lower(recipients[i]) ==
                    test::FakeSmtpDirectory::Lower(recipients[j]))
                    failure = "a recipient counted twice";
            }
        }
        // After each read, the close action and IsEnded must agree.
        if (closed != server.IsEnded()) failure = "closed and ended disagree";
    });
    return failure;
}

inline std::string CheckPopSession(std::string_view input, std::uint32_t seed,
                                   Reached* reached = nullptr) {
    Lcg rng(seed);
    test::FakeMaildrops maildrops;
    PopPolicy policy;
    policy.tlsAvailable = rng.Below(2) == 0;
    policy.loopback = rng.Below(2) == 0;
    // Whether plain logins are allowed is chosen per run, like TLS and loopback.
    policy.plainLogin = rng.Below(2) == 0;
    PopServer server(maildrops, test::TestIdentity(), policy);
    bool closed = false, tlsStarted = false, loginRight = false;
    std::string failure;
    auto drain = [&] {
        while (failure.empty()) {
            std::vector<PopAction> actions = server.TakeActions();
            if (actions.empty()) return;
            for (const PopAction& a : actions) {
                if (closed) failure = "action after close";
                switch (a.kind) {
                    case PopAction::Kind::kReply:
                    // Lines sent with kSend are held to the same format as replies.
                    case PopAction::Kind::kSend:
                        if (std::string bad = CheckPopReply(a.text); !bad.empty()) failure = bad;
                        break;
                    case PopAction::Kind::kTranscript:
                        if (std::string bad = CheckLine(a.text, false); !bad.empty())
                            failure = "transcript: " + bad;
                        break;
                    case PopAction::Kind::kWriteIndex:
                        // An index must have a path and must start with the [Pop] section.
                        if (a.path.empty() || !a.text.starts_with("[Pop]\r\n"))
                            failure = "index without a path or a section";
                        if (!loginRight) failure = "mailbox opened without a right login";
                        break;
                    case PopAction::Kind::kStartTls:
                        if (!policy.tlsAvailable) failure = "TLS started without a certificate";
                        if (tlsStarted) failure = "TLS started twice";
                        tlsStarted = true;
                        break;
                    case PopAction::Kind::kLogin:
                        if (!policy.plainLogin && !policy.loopback && !tlsStarted)
                            failure = "plain login outside TLS";
                        // Here the login action's topLines field carries the result: 1 counts as a
                        // right login.
                        loginRight = a.topLines == 1;
                        server.LoginAnswered();
                        break;
                    case PopAction::Kind::kSendMessage:
                        if (!maildrops.FileExists(a.path)) failure = "sending a missing file";
                        if (reached) ++reached->transfers;
                        // A transfer fails one time in sixteen.
                        server.TransferDone(rng.Below(16) != 0);
                        break;
                    case PopAction::Kind::kDeleteFiles:
                        if (reached) ++reached->updates;
                        for (const std::string& f : a.files) {
                            // Only files the fake maildrops hold may be deleted.
                            if (!maildrops.FileExists(f)) failure = "deleting an unknown file";
                        }
                        server.FilesDeleted(rng.Below(8) != 0);
                        break;
                    case PopAction::Kind::kClose:
                        closed = true;
                        break;
                }
            }
        }
    };
    // Start gets a number from 1 to 10, chosen by the seed.
    server.Start(1 + static_cast<int>(rng.Below(10)));
    drain();
    FeedInReads(input, rng, [&](std::string_view read) {
        if (!failure.empty()) return;
        server.Feed(read);
        drain();
        // As for SMTP: outside a wait, held input must stay below the receive buffer.
        if (!server.IsWaiting() && server.HeldBytes() >= LineFramer::kReceiveBuffer)
            failure = "held bytes beyond the receive buffer";
        if (closed != server.IsEnded()) failure = "closed and ended disagree";
    });
    return failure;
}

}  // namespace korvane::fuzz
