#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/Strings.h"

namespace korvane {

// The SMTP client side of a session (SmtpWnd in the client role) without sockets or files: it
// carries one queued message to one recipient. The peer's replies go in (Feed); actions come
// out (TakeActions) for the session to carry out in order:
//
//     greeting 220 -> HELO -> MAIL From:<sender> -> RCPT To:<recipient> -> DATA
//     354 -> the session streams the message file (dot-stuffed) and calls DataSent()
//     250 -> the message is the peer's now (kMessageAccepted) -> QUIT -> 221 -> kClose
//
// A reply may arrive in any number of pieces and several in one piece; a multi-line reply
// ("250-...") counts once, at its last line. While the message is being streamed nothing is
// read: replies that arrive meanwhile are answered once DataSent() has been called. A 250
// that fits no command is ignored; the client never answers a reply.
//
// How it ended is a value, Outcome():
//   kDelivered  the peer answered 250 to the data: the message file may go;
//   kReturned   the peer refused for good (a 5xx reply): the message goes back to its sender;
//   kTryLater   anything else (a 4xx reply, a reply that makes no sense, a session that ended
//               before the data was accepted): the message stays queued for a later run.
class SmtpClient {
  public:
    enum class Outcome { kNone, kDelivered, kTryLater, kReturned };

    struct Action {
        enum class Kind {
            kSend,             // send text to the peer and write it to the transcript
            kTranscript,       // write text (a received line) to the transcript
            kStartData,        // stream the message file now; call DataSent() when it is out
            kMessageAccepted,  // the peer has taken the message: remove it from the queue
            kClose,            // the session is over (Outcome() says how it went)
            kStartTls,         // the peer agreed to STARTTLS: put TLS under the session and
                               // call TlsStarted() once the handshake is done
        };
        Kind kind;
        std::string text;
    };

    // A reply line longer than this without its line end is not a reply: the session ends.
    static constexpr std::size_t kMaxReceivedLine = 2048;

    // heloName is this server's domain name (HeloName: never empty); sender and recipient are
    // reduced to bare addresses (BareAddress), an empty sender being sent as "MAIL From: <>".
    SmtpClient(std::string heloName, std::string_view sender, std::string_view recipient);

    // How the client greets and whether it asks for TLS. The default is the plain client
    // (HELO, no TLS). With ehlo the client greets with EHLO and, after a 5xx to it, with HELO.
    // With STARTTLS offered and tls not kOff it asks for TLS; kRequired keeps the message
    // queued when TLS cannot be had.
    enum class Tls { kOff, kOpportunistic, kRequired };
    void SetGreeting(bool ehlo, Tls tls) {
        ehlo_ = ehlo;
        tls_ = tls;
    }
    // The TLS handshake after STARTTLS has completed: the client greets again.
    void TlsStarted();
    bool IsTlsActive() const { return tlsActive_; }

    // Bytes received from the peer.
    void Feed(std::string_view bytes);
    // The whole message has been handed to the socket.
    void DataSent();
    // The actions since the last call, in order.
    std::vector<Action> TakeActions();

    Outcome GetOutcome() const { return outcome_; }
    bool IsSendingData() const { return state_ == State::kSendingData; }
    bool IsEnded() const { return state_ == State::kEnded; }
    // The peer answered QUIT with 221.
    bool QuitSeen() const { return quitSeen_; }
    // MAIL was sent: a failure from here on concerns the message, not the host (one before it
    // lets the next mail exchanger be tried).
    bool MailSent() const { return mailSent_; }

    // Another message for the same peer, sent over this connection after the current one:
    // once the peer has taken a message (kMessageAccepted) the client sends RSET and then the
    // next message's MAIL, and QUIT only after the last. Outcome() then speaks of the message
    // being sent. False when the dialogue can take no more (QUIT sent, or it has ended).
    bool AddMessage(std::string_view sender, std::string_view recipient);
    // Messages added and not yet begun.
    std::size_t Following() const { return following_.size(); }
    // The reply that decided the outcome, when one did (without its line end).
    const std::string& GetDecidingReply() const { return decidingReply_; }
    const std::string& GetSender() const { return sender_; }
    const std::string& GetRecipient() const { return recipient_; }
    std::size_t HeldBytes() const { return buffer_.size(); }

  private:
    // The command whose reply is awaited (the last command sent).
    enum class State {
        kGreeting,
        kEhlo,
        kStartTls,
        kHandshake,
        kHelo,
        kMail,
        kRcpt,
        kData,
        kSendingData,
        kDataReply,
        kRset,
        kQuit,
        kEnded,
    };

    void Run();
    void HandleReply(const std::string& line, int code);
    void Send(text::Numbered<text::kStr> id, const std::string& argument, State next);
    void Send(text::Numbered<> id, State next);
    void Unexpected(const std::string& line, int code);
    void End(Outcome outcome, const std::string& reply);
    void Emit(Action::Kind kind, std::string text = {});

    void AfterGreeting(const std::string& line);
    bool ehlo_ = false;
    Tls tls_ = Tls::kOff;
    bool tlsActive_ = false;
    bool startTlsOffered_ = false;
    std::string heloName_;
    std::string sender_;
    std::string recipient_;
    State state_ = State::kGreeting;
    Outcome outcome_ = Outcome::kNone;
    bool quitSeen_ = false;
    bool mailSent_ = false;
    std::vector<std::pair<std::string, std::string>> following_;  // sender, recipient
    std::string decidingReply_;
    std::string buffer_;
    std::vector<Action> actions_;
};

// The name HELO announces: the domain name, else the domain address as an address literal
// ("[192.0.2.1]"), else "localhost"; control characters and blanks never pass.
std::string HeloName(std::string_view domainName, std::string_view domainAddress);

// The address alone, as MAIL and RCPT carry it: what lies between "<" and ">" when there are
// both, with comments in parentheses, blanks, quotes of a display name and control characters
// removed, so "Ann <ann@example.org>" and "ann@example.org (Ann)" both give "ann@example.org"
// and nothing in a header value can add a line to the dialogue.
std::string BareAddress(std::string_view text);

// The number of trace lines this server (known by its domain name) put into a message's header
// block: each relay through this server adds one, so a message that keeps coming back is seen.
int CountOwnTraceLines(const std::vector<std::string>& headerLines, std::string_view domain);
// Past this many of its own trace lines, the server returns a message instead of sending it.
inline constexpr int kMaxOwnHops = 10;

// True for mail from the server's own account, which is never returned to its sender.
bool IsServerAccountSender(std::string_view sender);

// The RAW text that returns a message to its sender, up to the line after which the message
// file's bytes follow unchanged. Every transcript line is written as it is; a line without a
// line end gets one.
std::string ReturnedMailText(const std::string& domain, const std::string& sender,
                             const std::vector<std::string>& transcript);

}  // namespace korvane
