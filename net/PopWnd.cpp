#include "net/PopWnd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "base/File.h"
#include "base/Strings.h"
#include "config/Setup.h"
#include "net/LoginThrottle.h"
#include "net/SessionRegistry.h"
#include "net/SessionView.h"
#include "net/TlsContext.h"
#include "net/TlsCredentials.h"
#include "net/TransferEncoder.h"
#include "net/Transport.h"
#include "platform/AtomicFile.h"
#include "platform/FlushWorker.h"
#include "protocol/Reply.h"

namespace korvane {

namespace {
// An open file descriptor, closed when it goes.
struct FileHandle {
    explicit FileHandle(int f) : fd(f) {}
    ~FileHandle() {
        if (fd >= 0) ::close(fd);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    const int fd;
};

// Opens a message file to be sent. Where the server may, the read leaves the access time alone:
// otherwise the first read of every newly delivered message costs an inode write.
int OpenForReading(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOATIME);
    if (fd < 0 && errno == EPERM) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd;
}
}  // namespace

PopWnd::PopWnd(SessionContext& context, int number, const UserListObj& users)
    : TcpWnd(context, number, SessionService::Pop), lookups_(users) {}

PopWnd::~PopWnd() {
    AbandonMessage();
    RemoveIndex();
}

// ---- the protocol's side of TcpWnd --------------------------------------------------------

void PopWnd::SendGreeting() {
    // Replies and message data go out as they are made: a client waiting for a message must
    // not wait for the acknowledgement of the reply before it.
    GetSocket().SetNoDelay(true);
    Setup& setup = Context().setup;
    PopPolicy policy;
    policy.tlsActive = GetTransport().IsSecure();
    policy.tlsAvailable = !policy.tlsActive && Context().tls && Context().tls->Server();
    policy.loopback = IsLoopbackPeer();
    policy.plainLogin = setup.PlainLoginWithoutTls();
    server_ =
        std::make_unique<PopServer>(lookups_,
                                    ServerIdentity{setup.GetDomainName(), setup.GetDomainIp(),
                                                   setup.GetProductId(), GetPeerAddressText()},
                                    policy);
    // The inbound places held, this session's included, against the limit: the session that
    // takes the last place says the server is busy.
    const SessionAdmission& places = Context().registry.Admission();
    server_->Start(places.Held(SessionAdmission::Pool::kInbound), places.GetLimits().maxSessions);
    Drive();
}

void PopWnd::ServerProcessing() {
    Drive();
}

void PopWnd::TransferCompleted() {
    if (server_) server_->TransferDone(true);
    Drive();
}

void PopWnd::UpdateSessionLog(const std::string& text) {
    AppendTranscript(text::Format(text::kTranscriptLine, GetSocket().GetHandle(), text.c_str()));
}

void PopWnd::DoTimeOutEvent(int) {
    UpdateSessionLog(text::kConnectionTimedOut);
    completed_ = false;
    SetFinished(true);
    DisConnect();
}

void PopWnd::DisConnect() {
    if (IsClosing()) return;
    AbandonMessage();
    // The messages deleted at QUIT are gone already. The lock goes before the last reply does:
    // a client that reconnects as soon as it has the sign-off finds its mailbox free.
    RemoveIndex();
    SendReplies();  // a failing send ends the session from inside
    if (IsClosing()) return;
    SetFinished(true);
    UpdateSessionLog(FormatReply(completed_ ? text::kPopSessionDone : text::kPopSessionTimedOut, 0,
                                 GetTransferredBytes()));
    LogSessionTranscript();
    CloseWindow();
}

// ---- driving the server ---------------------------------------------------------------------

void PopWnd::Drive() {
    // A transfer that completes while actions are being carried out is picked up by the loop
    // already running, so replies keep their order and nothing recurses per message.
    if (driving_ || !server_) return;
    driving_ = true;
    // Replies made in one pass leave in one send (a listing of thousands of lines, or the
    // answers to pipelined commands); they still go before any message data that follows.
    while (!IsClosing()) {
        std::vector<PopAction> actions = server_->TakeActions();
        if (!actions.empty()) {
            for (PopAction& action : actions) {
                if (IsClosing()) break;
                CarryOut(action);
            }
            continue;
        }
        std::string& received = ReceiveBuffer();
        if (received.empty() || server_->IsEnded()) break;
        // During a transfer the server holds what arrives; past one buffer's worth the rest
        // stays in the receive buffer, which pauses reading when it is full.
        if (server_->IsWaiting() && server_->HeldBytes() >= kReceiveBufferSize) break;
        std::string bytes;
        bytes.swap(received);
        server_->Feed(bytes);
    }
    driving_ = false;
    if (IsClosing()) return;
    SendReplies();
    ShowUser();
    ResumeReading();
}

void PopWnd::CarryOut(PopAction& action) {
    switch (action.kind) {
        case PopAction::Kind::kReply:
            replies_ += action.text;
            UpdateSessionLog(action.text);
            if (replies_.size() >= kReplyBatch) SendReplies();
            break;
        case PopAction::Kind::kSend:
            replies_ += action.text;
            break;
        case PopAction::Kind::kTranscript:
            UpdateSessionLog(action.text);
            break;
        case PopAction::Kind::kWriteIndex:
            WriteIndex(action.path, action.text);
            break;
        case PopAction::Kind::kSendMessage: {
            std::unique_ptr<TransferEncoder> encoder;
            if (action.topLines < 0) {
                encoder = std::make_unique<DotStuffingEncoder>();
            } else {
                encoder = std::make_unique<TopEncoder>(action.topLines);
            }
            // A small message leaves in one send with the reply before it.
            if (SendWholeMessage(action.path, *encoder)) break;
            SendReplies();
            if (!StartTransfer(action.path, std::move(encoder)) && !IsClosing()) {
                UpdateSessionLog(text::Format(text::kTransferReadError, action.path.c_str()));
                server_->TransferDone(false);
            }
            break;
        }
        case PopAction::Kind::kDeleteFiles:
            // Before the reply to QUIT, which the server sends once they are gone.
            DeleteFiles(std::move(action.files));
            break;
        case PopAction::Kind::kClose:
            DisConnect();
            break;
        case PopAction::Kind::kStartTls: {
            // The reply goes first, in clear; then TLS.
            SendReplies();
            const TlsContext* context = Context().tls ? Context().tls->Server() : nullptr;
            if (!context || !StartTls(*context, true)) {
                SetFinished(true);
                DisConnect();
            }
            break;
        }
        case PopAction::Kind::kLogin:
            AnswerLogin(action);
            break;
    }
}

void PopWnd::DeleteFiles(std::vector<std::string> files) {
    // A file already gone is fine: another session or the operator took it. The messages
    // leave the mailbox by a move into its hidden ".kvtrash/" (freed later, or at the next
    // start should the server stop first), and the mail directory is flushed, all on the
    // worker; the mailbox stays locked until then.
    platform::FlushWorker* flushWorker = Context().flushWorker;
    if (!flushWorker) {
        const platform::FlushResult result = platform::FlushWorker::RemoveFiles(files);
        for (const std::string& aside : result.trash) std::remove(aside.c_str());
        server_->FilesDeleted(
            std::all_of(result.errors.begin(), result.errors.end(), [](int e) { return e == 0; }));
        return;  // the running Drive takes the reply
    }
    if (!removal_) removal_ = std::make_unique<platform::FlushWorker::Client>(*flushWorker);
    removal_->Remove(std::move(files), [this](const platform::FlushResult& result) {
        if (IsClosing() || !server_) return;
        server_->FilesDeleted(
            std::all_of(result.errors.begin(), result.errors.end(), [](int e) { return e == 0; }));
        Drive();
    });
}

void PopWnd::AnswerLogin(const PopAction& action) {
    bool ok = action.topLines == 1;
    int delay = 0;
    if (Context().logins) {
        LoginThrottle::Outcome outcome = Context().logins->Attempt(
            GetPeerAddressText(), action.text, ok, LoginThrottle::Clock::now());
        delay = outcome.delaySeconds;
        if (!ok) {
            std::string user = action.text;
            for (char& c : user) {
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
            }
            LogCaused(text::Format(text::kLoginFailedLog, user.c_str(),
                                   GetPeerAddressText().c_str(), outcome.failures,
                                   outcome.accountFailures, delay));
        }
    }
    if (delay <= 0) {
        server_->LoginAnswered();  // the running Drive takes the reply
        return;
    }
    After(delay * 1000, [this]() {
        if (IsClosing() || !server_) return;
        server_->LoginAnswered();
        Drive();
    });
}

void PopWnd::SendReplies() {
    if (replies_.empty()) return;
    std::string text;
    text.swap(replies_);
    SendData(text);
}

bool PopWnd::SendWholeMessage(const std::string& path, TransferEncoder& encoder) {
    // A peer that leaves what it was sent unread gets the streamed transfer, which holds its
    // further commands until the message is out.
    if (GetPendingOutput() + replies_.size() >= kOutputPauseLimit) return false;
    // Opened, measured and read in one go: the message is read whole or not at all.
    std::string data;
    {
        const FileHandle file(OpenForReading(path));
        struct stat st {};
        if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
            st.st_size > static_cast<off_t>(kWholeMessage))
            return false;
        data.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        while (got < data.size()) {
            ssize_t n = ::read(file.fd, data.data() + got, data.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            got += static_cast<std::size_t>(n);
        }
    }
    // Encoded straight behind the replies, which leave with it.
    const std::size_t before = replies_.size();
    replies_.reserve(before + data.size() + data.size() / 32 + 8);
    encoder.Encode(data, replies_);
    encoder.Finish(replies_);
    const std::size_t wireSize = replies_.size() - before;
    SendReplies();
    if (IsClosing()) return true;
    AddTransferredBytes(static_cast<long>(wireSize));
    UpdateSessionLog(text::kTransferComplete);
    server_->TransferDone(true);
    return true;
}

void PopWnd::WriteIndex(const std::string& path, const std::string& text) {
    // The index is also the lock and dies with the session, so it is not flushed: after a
    // crash the start-up removes it anyway.
    if (platform::AtomicFile::Replace(path, text, false)) {
        indexFile_ = path;
        return;
    }
    UpdateSessionLog(text::Format(text::kPopIndexNotWritten, path.c_str()));
    // Without its lock the session must not serve the mailbox; at QUIT the marked files
    // are still deleted, since the lock this session wrote at login is still there.
    if (indexFile_.empty()) DisConnect();
}

void PopWnd::RemoveIndex() {
    if (indexFile_.empty()) return;
    ::unlink(indexFile_.c_str());
    indexFile_.clear();
}

void PopWnd::ShowUser() {
    if (!server_) return;
    const std::string& user = server_->GetUserName();
    if (user != shownUser_) {
        shownUser_ = user;
        if (GetView()) GetView()->SetUser(user, server_->GetRealName());
    }
    if (!titled_ && server_->IsLoggedIn()) {
        titled_ = true;
        SetTitle(text::Format(text::kPopSessionTitle, user.c_str()));
    }
}

}  // namespace korvane
