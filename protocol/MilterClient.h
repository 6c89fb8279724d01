#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// The steps of a mail transaction a filter is told about, in the order they come.
enum class MilterStage {
    kNegotiate,     // options: what the filter may do and which steps it wants
    kConnect,       // the client's host name, address family, port and address
    kHelo,          // the HELO/EHLO argument
    kMail,          // the sender and its ESMTP arguments
    kRcpt,          // one recipient and its ESMTP arguments
    kData,          // the DATA command
    kHeader,        // one header field
    kEndOfHeaders,  // the empty line after the header block
    kBody,          // body bytes (the client sends them in chunks of at most 65535)
    kEndOfMessage,  // the final dot: the filter's modifications and its last word
    kUnknown,       // a command the server does not know
};

// Which of the caller's time-outs runs while the client waits.
enum class MilterWait {
    kNone,          // nothing asked of the filter
    kConnect,       // the connection to the filter is being made (before Negotiate)
    kReply,         // the answer to a command
    kEndOfMessage,  // the answer to the end of the message (signing, scanning)
};

// The time-outs the caller runs for each kind of wait, in seconds. A progress message from the
// filter (TakeProgress) starts the current one again.
constexpr int MilterTimeoutSeconds(MilterWait wait) {
    switch (wait) {
        case MilterWait::kConnect:
        case MilterWait::kReply:
            return 30;
        case MilterWait::kEndOfMessage:
            return 300;
        case MilterWait::kNone:
            break;
    }
    return 0;
}

// Where the client comes from, as SMFIC_CONNECT tells it.
struct MilterConnectInfo {
    enum class Family { kUnknown, kUnix, kInet, kInet6 };
    std::string hostName;  // the client's host name, or its address in brackets
    Family family = Family::kUnknown;
    std::uint16_t port = 0;
    std::string address;  // "192.0.2.1", "2001:db8::1", or the path of a local socket
};

// One change a filter asks for at the end of a message. Header values are what follows the
// colon, ready to be written after "Name:" (the leading space included, folded lines joined by
// CR LF and every continuation line beginning with a blank).
struct MilterAction {
    enum class Kind {
        kAddHeader,        // name, value: append the field to the header block
        kInsertHeader,     // index, name, value: insert it before the index-th field (0 = first)
        kChangeHeader,     // index, name, value: the index-th field of that name (1 = first);
                           // an empty value removes it; past the last such field the field
                           // is added (rspamd sets its spam mark so)
        kReplaceBody,      // value: the next piece of the new body (the first replaces the body,
                           // the others follow it)
        kAddRecipient,     // value (the address as the filter gave it), arguments
        kDeleteRecipient,  // value: the address as the filter gave it
        kChangeSender,     // value, arguments
        kQuarantine,       // value: the reason; the message is held instead of delivered
    };
    Kind kind;
    std::uint32_t index = 0;
    std::string name;
    std::string value;
    std::string arguments;  // ESMTP arguments, blank-separated

    bool operator==(const MilterAction&) const = default;
};

// The filter's answer to one stage. Every stage the caller asks for gets exactly one verdict,
// in the order asked, whether or not the stage went to the filter.
struct MilterVerdict {
    enum class Kind {
        kContinue,           // go on (also for a step the filter does not take, or after it has
                             // finished with the connection or the message)
        kAccept,             // take the message without asking this filter again (at connect
                             // and HELO: the whole connection)
        kReject,             // refuse (reply: the filter's own text or a 550 of ours)
        kTempfail,           // refuse for now (reply: the filter's own text or a 451 of ours)
        kDiscard,            // take the message and throw it away (from RCPT on)
        kShutdown,           // close the SMTP session with reply (421)
        kConnectionFailure,  // drop the SMTP connection
        kFailed,             // the filter broke the protocol, timed out or went away: the
                             // caller applies its default action (reason says what happened);
                             // every later stage is answered so too
    };
    // What a verdict covers: the connection, the message, or only the command it answers (a
    // RCPT's recipient, an unknown command).
    enum class Scope { kConnection, kMessage, kCommand };

    Kind kind = Kind::kContinue;
    MilterStage stage = MilterStage::kNegotiate;
    std::string reply;      // kReject, kTempfail, kShutdown: an SMTP reply without its line end
    bool ownReply = false;  // the reply text is the filter's
    std::string reason;     // kFailed
    // The filter refused the whole connection earlier; this repeats that refusal.
    bool forConnection = false;
    // End of message only, in the order given; they count when the message is taken
    // (kContinue or kAccept). A quarantine is one of them.
    std::vector<MilterAction> actions;

    // Connect and HELO speak for the connection, refusals of a RCPT or an unknown command for
    // that command (a discard or an accept at RCPT for the message), every other stage for the
    // message.
    Scope GetScope() const;
};

// The server's side of the milter protocol (version 6) over one connection to one filter,
// without sockets, clocks or files. The caller connects, then asks for stages; bytes for the
// filter come out (TakeOutput), the filter's bytes go in (Feed), and one verdict per stage comes
// out (TakeVerdicts):
//
//     Negotiate  Connect  Helo  ( Mail  Rcpt...  Data  Header...  EndOfHeaders  Body...
//                                 EndOfMessage | Abort )...  Quit
//
// Stages may be asked for while an earlier one still waits for its answer: they are sent in
// order, each once the one before it has its verdict. Macros (SetMacro) go before the stages
// they belong to, as the filter asked for them in its negotiation answer or, where it named
// none, the usual ones. A step the filter does not want is not sent and answered kContinue at
// once, as is a step it takes without answering.
//
// A filter that breaks the protocol (an unknown or misplaced reply, a malformed payload, a
// frame over its bound, a modification it did not negotiate or outside the end of a message)
// ends the conversation: the waiting stage and every later one are answered kFailed and
// nothing more is sent; so are they when the caller reports a time-out or the connection's end.
class MilterClient {
  public:
    // Bounds on what the filter sends: one frame (SMFIR_REPLBODY pieces may reach 1 MB), and
    // all the modifications of one message together (a new body included).
    static constexpr std::size_t kMaxFrame = 64 * 1024;
    static constexpr std::size_t kMaxBodyFrame = 1024 * 1024;
    static constexpr std::size_t kDefaultMaxModification = 64 * 1024 * 1024;

    explicit MilterClient(std::size_t maxModificationBytes = kDefaultMaxModification);

    // A macro's value for the stages sent from now on; names with or without braces
    // ("{daemon_name}", "j"). An empty value removes it. Connect, Mail and Rcpt set
    // {client_addr} and {client_name}, {mail_addr}, and {rcpt_addr} from their arguments.
    void SetMacro(std::string_view name, std::string_view value);

    // The stages. Negotiate comes first, once the connection to the filter is made.
    void Negotiate();
    void Connect(const MilterConnectInfo& info);
    void Helo(std::string_view name);
    // Addresses bare ("ann@example.org", "" for the null sender); arguments as the client gave
    // them ("SIZE=1200").
    void Mail(std::string_view sender, const std::vector<std::string>& arguments);
    // refusedHere: the server has refused this recipient itself; it goes to the filter only
    // when the filter asked for refused recipients ({rcpt_mailer} is then "error").
    void Rcpt(std::string_view recipient, const std::vector<std::string>& arguments,
              bool refusedHere = false);
    void Data();
    // value: what follows the colon, as received (folded lines joined by CR LF).
    void Header(std::string_view name, std::string_view value);
    void EndOfHeaders();
    // Body bytes as stored (CR LF line ends), any amount at a time.
    void Body(std::string_view bytes);
    void EndOfMessage();
    void Unknown(std::string_view commandLine);

    // The message ended without its end (RSET, a refusal, the client went): the filter forgets
    // it. No verdict. A new Mail does this itself when the last message was left open.
    void Abort();
    // The end of the conversation; the caller closes the connection once the output is sent.
    void Quit();
    // The SMTP session ended but the filter connection serves the next one: Connect follows.
    void QuitNewConnection();

    // Bytes from the filter.
    void Feed(std::string_view bytes);
    // The caller's time-out ran out, or the filter closed the connection.
    void TimedOut();
    void ConnectionClosed();

    // Bytes for the filter since the last call.
    std::string TakeOutput();
    // The verdicts since the last call, in the order of their stages.
    std::vector<MilterVerdict> TakeVerdicts();
    // True once after each progress message (the caller starts its time-out again).
    bool TakeProgress();

    MilterWait Waiting() const;
    // The stage whose verdict is awaited (meaningful while Waiting() is kReply or kEndOfMessage).
    MilterStage WaitingFor() const;
    bool IsFailed() const { return failed_; }
    bool IsClosed() const { return closed_; }
    // What the negotiation settled (0 before it): the filter's version, actions and steps.
    std::uint32_t FilterVersion() const { return version_; }
    std::uint32_t FilterActions() const { return actions_; }
    std::uint32_t FilterSteps() const { return steps_; }
    // The filter wants to hear of recipients the server refused (Rcpt with refusedHere).
    bool WantsRefusedRecipients() const;
    // Requests (stages, aborts, quits) not yet carried out, and the body bytes they hold.
    std::size_t PendingStages() const { return queue_.size(); }
    std::size_t PendingBodyBytes() const { return pendingBody_; }
    // Bytes of the filter's last frame while it is incomplete (at most a bounded frame).
    std::size_t HeldBytes() const { return input_.size(); }

  private:
    enum class Op {
        kStage,
        kAbort,
        kQuit,
        kQuitNewConnection,
    };
    struct Request {
        Op op = Op::kStage;
        MilterStage stage = MilterStage::kNegotiate;
        std::string name;                           // a header's name
        std::string payload;                        // the command's payload, or body bytes
        std::map<std::string, std::string> macros;  // the values when it was asked for
        bool refusedHere = false;
        std::size_t sent = 0;  // body bytes sent so far
    };

    void Enqueue(Request request);
    void Pump();
    // Starts the front request; true when it is finished (no answer awaited).
    bool Start(Request& request);
    bool SendBodyChunks(Request& request);
    void SendFrame(char command, std::string_view payload);
    void SendMacros(const Request& request);
    bool StageSkipped(const Request& request) const;
    bool StageUnanswered(MilterStage stage) const;
    void HandleFrame(char command, std::string_view payload);
    void HandleNegotiation(std::string_view payload);
    void HandleModification(char command, std::string_view payload);
    // A verdict given by the client itself (the stage was not sent, or the filter has failed).
    void Emit(MilterVerdict::Kind kind, MilterStage stage, std::string reason = {});
    // The filter's answer to the waiting stage: its verdict, then the next stages.
    void Answer(MilterVerdict::Kind kind, std::string reply = {}, bool ownReply = false);
    void Fail(std::string reason);
    void PopFront();
    void ResetMessage();

    std::size_t maxModification_;
    std::map<std::string, std::string> macros_;
    std::deque<Request> queue_;
    std::size_t pendingBody_ = 0;
    std::string output_;
    std::string input_;
    std::vector<MilterVerdict> verdicts_;
    bool progress_ = false;

    bool negotiated_ = false;
    bool negotiationSent_ = false;
    bool waiting_ = false;
    bool failed_ = false;
    bool closed_ = false;
    std::string failure_;
    std::uint32_t version_ = 0;
    std::uint32_t actions_ = 0;
    std::uint32_t steps_ = 0;
    // Macro names per stage as the filter asked for them (none: the usual ones).
    std::vector<std::optional<std::vector<std::string>>> symbolLists_;

    // The connection: the filter accepted it (asks nothing more) or refused it (the same
    // verdict for every later stage).
    bool connectionAccepted_ = false;
    std::optional<MilterVerdict> connectionRefusal_;
    // The message: something of it went to the filter; the filter finished with it; the rest of
    // its body is skipped.
    bool inMessage_ = false;
    bool messageDone_ = false;
    bool bodySkipped_ = false;
    // The end of message being answered: its modifications so far and their size.
    std::vector<MilterAction> modifications_;
    std::size_t modificationBytes_ = 0;
};

}  // namespace korvane
