#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "message/Recipient.h"
#include "protocol/DotStuffing.h"
#include "protocol/LineFramer.h"
#include "protocol/ServerIdentity.h"

namespace korvane {

// The SMTP server side of a session (the protocol of SmtpWnd in the server role), without
// sockets or files: bytes go in (Feed), actions come out (TakeActions) for the session to carry
// out in order. Every complete line received is answered in order, also when a client writes
// several at once; what follows the end of the data in the same read is taken as the next
// commands. Two actions need an answer before anything else is read: kOpenDataFile
// (DataFileOpened) and kSpawnMessages (MessagesSaved). Until the answer comes, received bytes
// are held (HeldBytes tells how many, so the session can stop reading) and answered after it.

// An account as the SMTP server needs it (VRFY, EXPN, gateway recipients).
struct SmtpAccount {
    std::string realName;
    std::string mailbox;
};

// Look-ups the SMTP server asks the rest of the server for.
class SmtpLookups {
  public:
    virtual ~SmtpLookups() = default;
    // The account whose address (mailbox@domain) this is, within the given domain.
    virtual std::optional<SmtpAccount> GetUserByAddress(const std::string& address,
                                                        const std::string& domain) = 0;
    // The account whose real name begins with the text.
    virtual std::optional<SmtpAccount> GetUserByName(const std::string& realName) = 0;
    // The address with its domain translated by the domain map.
    virtual std::string TranslateDomain(const std::string& address) = 0;
    // Whether the address is the address of a mailing list.
    virtual bool IsValidGroup(const std::string& address) = 0;
    // The lines of the list's group file (the list's name without domain), or nothing when
    // the file cannot be read.
    virtual std::optional<std::vector<std::string>> ReadGroupFile(const std::string& listName) = 0;
    // Rewrites the recipient list for mailing lists at the end of the data: list addresses
    // become their members (or moderator), each carrying its list as fields of the Recipient.
    // Until list expansion is wired in, recipients pass through unchanged.
    virtual void ExpandMailingLists(const std::string& sender, std::vector<Recipient>& recipients);
    // The date text of the trace line.
    virtual std::string GetDateStamp() = 0;
    // Whether mail to the address stays here (this domain, a mapped domain, a bare name):
    // such recipients are accepted from anyone; others only from trusted clients.
    virtual bool IsLocalRecipient(const std::string& address);
    // Whether the POP name and password belong to an account (SMTP AUTH).
    virtual bool CheckLogin(const std::string& user, const std::string& password);
    // Whether the spool has room for new mail and bytes more; without it MAIL and DATA (bytes
    // 0, or what SIZE declares) and the end of the data (what the copies will take) are
    // refused with 452.
    virtual bool SpoolHasRoom(std::uint64_t bytes);
};

// What the session knows of its connection and settings, for what the server offers and
// allows. The defaults are the plain server: no TLS, no AUTH, every client trusted, no limit,
// and EHLO naming only VRFY and EXPN.
struct SmtpPolicy {
    bool extensions = false;     // EHLO advertises PIPELINING, 8BITMIME, SIZE, STARTTLS, AUTH
    bool tlsAvailable = false;   // a certificate is loaded: STARTTLS is offered
    bool tlsActive = false;      // the connection is encrypted
    bool loopback = false;       // the client is on this machine
    bool authAvailable = false;  // AUTH is offered inside TLS or on loopback
    bool relayTrusted = true;    // the client is in the relay networks
    bool submission = false;     // the submission port: AUTH before any transaction
    long maxMessageSize = 0;     // bytes; 0: no limit
    // A bare CR or LF in the data of a client outside the relay networks that has not logged
    // in refuses the message (554, nothing stored); otherwise, and for every trusted client,
    // each is stored as CR LF.
    bool refuseBareLineEnds = false;
};

// One message file to write at the end of the data.
struct MessageCopyPlan {
    enum class Notice { kNone, kList, kModeratedList };
    std::string recipient;
    std::string replyTo;
    std::string sender;             // the envelope sender, for a header without "From:"
    Notice notice = Notice::kNone;  // which list notice file goes at the top of the body
    std::string listName;           // the notice's "$LISTNAME$"
    std::string poster;             // the notice's "$POSTER$"
};

struct SmtpAction {
    enum class Kind {
        kReply,          // send text to the client and write it to the transcript
        kTranscript,     // write text (a received line) to the transcript
        kOpenDataFile,   // create the data file; answer with DataFileOpened
        kWriteData,      // append text (message bytes, exactly as received) to the data file
        kSpawnMessages,  // the data is complete: write one message file per entry of copies
                         // from the data file (CreateRfc822Message with traceLine), make them
                         // durable, remove the data file; answer with MessagesSaved
        kClose,          // the session ends in order (after QUIT)
        kStartTls,       // the reply before it has been queued: put TLS under the session
        kDiscardData,    // the message was refused (too big, bare line ends): remove the
                         // data file
        kLogin,          // a login was tried (text: the user; ok: whether it is right): answer
                         // with LoginAnswered, after any delay the session imposes
        kLog,            // a line for the server log that the client caused (a refusal)
    };
    Kind kind;
    std::string text;
    std::string traceLine;
    std::vector<MessageCopyPlan> copies;
    bool ok = false;
};

class SmtpServer {
  public:
    static constexpr std::size_t kFieldLength = 254;
    // Recipients of one transaction (RFC 5321 4.5.3.1.8 asks for at least 100); an address
    // named again counts once and gets one copy.
    static constexpr std::size_t kMaxRecipients = 100;

    SmtpServer(SmtpLookups& lookups, ServerIdentity identity, SmtpPolicy policy = {});

    // The greeting.
    void Start();
    // Bytes received from the client.
    void Feed(std::string_view bytes);
    // Answers to kOpenDataFile and kSpawnMessages. MessagesSaved(true) means every file of
    // the transaction is on disk and flushed; false means none is left behind.
    void DataFileOpened(bool ok);
    void MessagesSaved(bool ok);
    // Answer to kLogin: sends the login's reply.
    void LoginAnswered();
    // The TLS handshake under the session has completed (the trace line names the version).
    void TlsEstablished(const std::string& version) {
        tlsVersion_ = version;
        policy_.tlsActive = true;
    }

    // The actions since the last call, in order. Carrying one out may call an answer above,
    // which queues more: take again until none are left.
    std::vector<SmtpAction> TakeActions();

    bool IsWaiting() const { return pending_ != Pending::kNone; }
    std::size_t HeldBytes() const { return framer_.Buffered(); }
    bool IsEnded() const { return state_ == State::kEnded; }
    bool IsReceivingData() const { return state_ == State::kData; }
    bool QuitSeen() const { return session_.quitSeen; }
    bool IsAuthenticated() const { return !session_.authUser.empty(); }
    // A MAIL was accepted and its transaction has not ended yet.
    bool InTransaction() const { return tx_.mailSeen; }
    // Lines in a row that changed nothing (NOOP, RSET, HELP, VRFY, EXPN, a second HELO or EHLO,
    // an unknown or refused command), the last one included; 0 after any other command.
    int IdleCommandsInARow() const { return idleInARow_; }
    const std::string& GetAuthUser() const { return session_.authUser; }
    const SmtpPolicy& GetPolicy() const { return policy_; }

    // For the session window: the name the peer announced, the envelope of the transaction.
    const std::string& GetPeerName() const { return session_.peerName; }
    const std::string& GetSender() const { return tx_.sender; }
    const std::vector<std::string>& GetRecipients() const { return tx_.recipients; }

  private:
    enum class State { kCommand, kData, kEnded };
    enum class Pending { kNone, kDataFile, kSaved, kLogin };
    enum class AuthStep { kNone, kPlain, kLoginUser, kLoginPassword };
    enum Need : unsigned { kNoNeed = 0, kHelo = 1, kMail = 2, kRcpt = 4 };

    // The connection: lives as long as the session.
    struct Session {
        bool heloSeen = false;
        bool quitSeen = false;
        std::string peerName;
        std::string authUser;  // set once AUTH succeeded
    };
    // One mail transaction: reset by MAIL, RSET and the end of a message.
    struct Transaction {
        bool mailSeen = false;
        bool rcptSeen = false;
        std::string sender;
        std::vector<std::string> recipients;
    };

    struct Command {
        const char* verb;
        unsigned need;  // Need bits: what must have been seen before
        void (SmtpServer::*handler)(const std::string& argument);
        bool changesNothing;  // no progress for the session's time-out
    };
    static const Command kCommands[];

    void Run();
    void HandleLine(const std::string& line);
    void EnterState(State state);
    void EndOfData();
    void Reply(std::string text);
    void Transcript(std::string text);
    void Emit(SmtpAction::Kind kind, std::string text = {});

    void DoXyzzy(const std::string& argument);
    void DoHelo(const std::string& argument);
    void DoEhlo(const std::string& argument);
    void DoMail(const std::string& argument);
    void DoRcpt(const std::string& argument);
    void DoVrfy(const std::string& argument);
    void DoExpn(const std::string& argument);
    void DoRset(const std::string& argument);
    void DoHelp(const std::string& argument);
    void DoNoop(const std::string& argument);
    void DoTurn(const std::string& argument);
    void DoData(const std::string& argument);
    void DoQuit(const std::string& argument);
    void DoStartTls(const std::string& argument);
    void DoAuth(const std::string& argument);

    bool AuthAllowed() const;
    bool Trusted() const { return policy_.relayTrusted || IsAuthenticated(); }
    void AuthResponse(const std::string& line, bool ownLine);
    void TryLogin(const std::string& user, const std::string& password);
    bool RelayRefused(const std::string& address);
    bool IsRecipient(const std::string& address) const;
    MessageCopyPlan PlanCopy(const Recipient& recipient) const;

    SmtpLookups& lookups_;
    ServerIdentity identity_;
    SmtpPolicy policy_;
    AuthStep authStep_ = AuthStep::kNone;
    std::string authLoginUser_;
    std::string loginReply_;  // held until LoginAnswered
    std::string loginUser_;   // becomes the session's user when the login is right
    bool loginOk_ = false;
    std::string lastLine_;  // the line being handled
    std::string tlsVersion_;
    int idleInARow_ = 0;
    long dataBytes_ = 0;  // of the message being received
    bool dataTooBig_ = false;
    bool refuseBare_ = false;   // this message is refused for a bare CR or LF
    bool bareRefused_ = false;  // and it held one
    State state_ = State::kCommand;
    Pending pending_ = Pending::kNone;
    Session session_;
    Transaction tx_;
    LineFramer framer_;
    DotRemover dots_{LineEnds::kNormalize};
    std::vector<SmtpAction> actions_;
};

// Mail for another host sent through a local address of the form name{host}@domain becomes
// name@host, unless the address is not in this server's domain or name alone is an account.
std::string ConvertGatewayRecipient(const std::string& address, const std::string& domain,
                                    SmtpLookups& lookups);

// The text between the first "<" and the last ">" (each cut only when present).
std::string StripAngleBrackets(std::string text);

}  // namespace korvane
