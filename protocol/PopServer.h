#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Strings.h"
#include "protocol/LineFramer.h"
#include "protocol/ServerIdentity.h"

namespace korvane {

// The POP3 server side of a session (the protocol of PopWnd in the server role), without
// sockets or files: bytes go in (Feed), actions come out (TakeActions) for the session to carry
// out in order. Every complete line is answered in order. A message transfer (kSendMessage)
// must be answered with TransferDone before anything else is read; received bytes are held
// meanwhile, so no reply is ever mixed into message data.
//
// The message index lives here, in memory, for the whole session. The session writes it to the
// mailbox's "poplock.lck" (kWriteIndex: after PASS and at QUIT, the whole file at once); the
// file is also the mailbox lock, and the session removes it when it ends.

struct PopAccount {
    std::string popName;
    std::string password;
    std::string mailDir;  // ends in "/"
    std::string realName;
};

// One regular file of a mail directory.
struct MailboxFile {
    std::string name;  // without directory
    long size = 0;
    // Text that tells this file from any earlier file of the same name and size in this
    // mailbox (the session makes it from the file's inode and modification time, for
    // example); it becomes the last part of the file's unique id. May be empty.
    std::string uniquePart;
};

class PopLookups {
  public:
    virtual ~PopLookups() = default;
    // The account whose POP name this is (compared without regard to case).
    virtual std::optional<PopAccount> GetUserByPopName(const std::string& popName) = 0;
    virtual bool FileExists(const std::string& path) = 0;
    // The regular files of the directory in the order the file system lists them.
    virtual std::vector<MailboxFile> ListMailbox(const std::string& mailDir) = 0;
    // The date text of the greeting.
    virtual std::string GetDateStamp() = 0;
};

// What the session knows of its connection and settings. The defaults are the plain server:
// no TLS, and USER/PASS allowed.
struct PopPolicy {
    bool tlsAvailable = false;  // a certificate is loaded: STLS is offered
    bool tlsActive = false;     // the connection is encrypted
    bool loopback = false;      // the client is on this machine
    bool plainLogin = true;     // USER/PASS and AUTH allowed without TLS (PlainLoginWithoutTls)
};

struct PopAction {
    enum class Kind {
        kReply,        // send text to the client and write it to the transcript
        kSend,         // send text without writing it to the transcript
        kTranscript,   // write text to the transcript
        kWriteIndex,   // write text as the whole file path (the index and lock)
        kSendMessage,  // send the file path as message data: dot-stuffed (DotStuffer), then the
                       // terminating line; topLines < 0 sends it all, otherwise only what a
                       // MessageTop(topLines) passes. Answer with TransferDone
        kDeleteFiles,  // remove the files durably (a file already gone is fine); answer with
                       // FilesDeleted once the removal is on the disk
        kClose,        // the session ends in order
        kStartTls,     // the reply before it has been queued: put TLS under the session
        kLogin,        // a login was tried (text: the user; topLines 1 when right): answer
                       // with LoginAnswered, after any delay the session imposes
    };
    Kind kind;
    std::string text;
    std::string path;
    long topLines = -1;
    std::vector<std::string> files;
};

class PopServer {
  public:
    static constexpr std::size_t kFieldLength = 254;
    static constexpr int kBusySessions = 10;
    static constexpr std::size_t kMaxUniqueId = 70;  // RFC 1939

    PopServer(PopLookups& lookups, ServerIdentity identity, PopPolicy policy = {});

    // The greeting; openSessions counts every open session window, this one included. At
    // maxSessions or more the greeting is the busy reply and the session ends.
    void Start(int openSessions, int maxSessions = kBusySessions);
    void Feed(std::string_view bytes);
    // The answer to kSendMessage; false when the file could not be sent whole (the session
    // then ends, since the client cannot tell a short message from a whole one).
    void TransferDone(bool ok);
    // The answer to kLogin: the login's reply, and the mailbox when it was right.
    void LoginAnswered();
    // The answer to kDeleteFiles: the sign-off, or the reply that some of the messages marked
    // as deleted could not be removed (RFC 1939, the UPDATE state); then the session ends.
    void FilesDeleted(bool ok);

    std::vector<PopAction> TakeActions();

    bool IsWaiting() const { return waitingForTransfer_ || waitingForLogin_ || waitingForDelete_; }
    std::size_t HeldBytes() const { return framer_.Buffered(); }
    bool IsEnded() const { return state_ == State::kEnded; }
    // True once PASS was accepted and the mailbox is this session's.
    bool IsLoggedIn() const { return state_ == State::kTransaction || state_ == State::kUpdate; }
    // Lines in a row that changed nothing (NOOP, RSET, CAPA, an unknown or refused command), the
    // last one included; 0 after any other command.
    int IdleCommandsInARow() const { return idleInARow_; }

    // For the session window: the name given with USER and, once known, the account's real
    // name; the index file while this session holds the mailbox.
    const std::string& GetUserName() const { return userName_; }
    const std::string& GetRealName() const { return realName_; }
    const std::string& GetIndexPath() const { return indexPath_; }

    // The index file's text: section "Pop" with the five keys of every message.
    std::string IndexFileText() const;

  private:
    enum class State { kAuthorization, kTransaction, kUpdate, kEnded };
    enum StateBit : unsigned { kAuth = 1, kTrans = 2 };

    struct Entry {
        long size;
        std::string path;
        std::string id;
        bool deleted = false;
    };

    struct Command {
        const char* verb;
        unsigned validIn;  // StateBit mask
        text::Numbered<> wrongStateReply;
        void (PopServer::*handler)(const std::string& argument, bool hasArgument);
        bool changesNothing;  // no progress for the session's time-out
    };
    static const Command kCommands[];

    void Run();
    void HandleLine(const std::string& line);
    void EnterState(State state);
    void Reply(std::string text);
    void Emit(PopAction action);
    void Close();
    void SignOff();

    void DoUser(const std::string& argument, bool hasArgument);
    void DoPass(const std::string& argument, bool hasArgument);
    void DoStat(const std::string& argument, bool hasArgument);
    void DoList(const std::string& argument, bool hasArgument);
    void DoRetr(const std::string& argument, bool hasArgument);
    void DoUidl(const std::string& argument, bool hasArgument);
    void DoNoop(const std::string& argument, bool hasArgument);
    void DoDele(const std::string& argument, bool hasArgument);
    void DoRset(const std::string& argument, bool hasArgument);
    void DoTop(const std::string& argument, bool hasArgument);
    void DoQuit(const std::string& argument, bool hasArgument);
    void DoCapa(const std::string& argument, bool hasArgument);
    void DoStls(const std::string& argument, bool hasArgument);
    void DoAuth(const std::string& argument, bool hasArgument);
    bool PlainAllowed() const {
        return policy_.plainLogin || policy_.tlsActive || policy_.loopback;
    }
    void AuthResponse(const std::string& line);
    void TryLogin(const std::string& user, const std::string& password);
    void OpenMailbox(const PopAccount& account);

    void BuildPopIndex(const std::string& mailDir);
    // The entry of message n when it exists and is not marked deleted.
    const Entry* ValidMessage(int n) const;
    int CalcValidMsgTotal() const;
    long CalcValidMsgSize() const;
    void SendMessage(int n, long topLines);

    PopLookups& lookups_;
    ServerIdentity identity_;
    State state_ = State::kAuthorization;
    bool waitingForTransfer_ = false;
    bool waitingForLogin_ = false;
    bool waitingForDelete_ = false;
    bool loginOk_ = false;
    bool authPlainPending_ = false;  // the next line is an AUTH PLAIN response
    int idleInARow_ = 0;
    PopPolicy policy_;
    LineFramer framer_;
    std::vector<PopAction> actions_;

    std::string userName_;
    std::string realName_;
    std::string indexPath_;
    std::vector<Entry> index_;
};

// The unique id of a message: "name-size" followed by "-" and the unique part when there is
// one. Bytes outside the printable range of RFC 1939 become "_", and the name is shortened
// when needed so the id fits in 70 characters.
std::string MakeUniqueId(const MailboxFile& file);

}  // namespace korvane
