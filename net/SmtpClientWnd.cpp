/*
 * Drives one outbound SMTP delivery: it locks a queued message file, builds an SmtpClient protocol
 * engine lazily, feeds it the peer's replies and carries out the actions the engine returns (send,
 * start TLS, stream the file, close). More messages for the same hop can ride the connection as
 * followers, each taking its turn after the previous one is accepted. A host that refuses before
 * MAIL or cannot be reached gives way to the next hop. DisConnect settles the current message at
 * the end, leaving it deleted, returned, set aside or queued with a recorded attempt, and releases
 * any followers left.
 */
#include "net/SmtpClientWnd.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <utility>

#include "base/FileHelpers.h"
#include "base/Strings.h"
#include "config/Setup.h"
#include "net/ReturnedMail.h"
#include "net/TlsContext.h"
#include "net/TlsCredentials.h"
#include "net/TransferEncoder.h"
#include "platform/TextCase.h"
#include "protocol/Reply.h"
#include "queue/AttemptMarker.h"
#include "queue/MessageFileName.h"
#include "queue/QueueState.h"
#include "queue/StagedFile.h"
#include "services/Daemon.h"

namespace korvane {

SmtpClientWnd::SmtpClientWnd(SessionContext& context, int number, ReturnedMail& returns)
    : TcpWnd(context, number, SessionService::Smtp), returns_(returns) {
    SetRole(kRoleClient);
}

SmtpClientWnd::~SmtpClientWnd() {
    // Cleared before the call, so the callback runs once even if it reaches back into this object.
    if (onDestroyed_) std::exchange(onDestroyed_, nullptr)();
    // False: followers never tried keep their queue state untouched and only lose their locks.
    ReleaseFollowers(false, {});
    // The attempt has finished, however it went: only a stop of the whole server leaves its
    // marker behind.
    if (attemptMarked_) AttemptMarker(messageFile_).End();
    // Does nothing when RouteBack already handed the lock over to the return.
    UnlockMessage();
}

// ---- set-up ---------------------------------------------------------------------------------

void SmtpClientWnd::SetSender(const std::string& sender) {
    TcpWnd::SetSender(sender);
}

void SmtpClientWnd::SetRecipient(const std::string& address) {
    recipient_ = address;
    SetRecipients({address});
}

bool SmtpClientWnd::SetMessageFile(const std::string& path) {
    messageFile_ = path;
    lockFile_ = MessageLockName(path);
    // When the lock cannot be written nothing is marked and the caller learns the message is not
    // taken.
    if (!LockMessage()) return false;
    // Written before the message is taken: should the server stop while it is being sent, the
    // next routing pass learns of it (Router::SetAsideUnfinished).
    attemptMarked_ = AttemptMarker(messageFile_).Begin();
    return true;
}

bool SmtpClientWnd::LockMessage() {
    locked_ = WriteMessageLock(lockFile_);
    return locked_;
}

void SmtpClientWnd::UnlockMessage() {
    if (!locked_) return;
    locked_ = false;
    DeleteFile(lockFile_);
}

SmtpClient& SmtpClientWnd::Client() {
    if (!client_) {
        const Setup& setup = Context().setup;
        // Built once per connection attempt; ConnectNextHop and the clear retry reset it, so the
        // next use builds a fresh engine with the current sender and recipient.
        client_ = std::make_unique<SmtpClient>(HeloName(setup.GetDomainName(), setup.GetDomainIp()),
                                               GetSender(), recipient_);
        SmtpClient::Tls tls = SmtpClient::Tls::kOff;
        switch (Context().setup.GetOutboundTls()) {
            case Setup::OutboundTls::kOff:
                break;
            case Setup::OutboundTls::kOpportunistic:
                // After an opportunistic TLS failure clearRetry_ is set and the rebuilt engine
                // offers no TLS at all.
                if (!clearRetry_) tls = SmtpClient::Tls::kOpportunistic;
                break;
            case Setup::OutboundTls::kRequired:
                tls = SmtpClient::Tls::kRequired;
                break;
        }
        client_->SetGreeting(true, tls);
        // Followers added before the engine existed are handed over now; later ones reach it
        // directly in AddMessage.
        for (const Follower& f : followers_) client_->AddMessage(f.sender, f.recipient);
    }
    return *client_;
}

SmtpClient::Outcome SmtpClientWnd::GetOutcome() const {
    return client_ ? client_->GetOutcome() : SmtpClient::Outcome::kNone;
}

// ---- the dialogue -----------------------------------------------------------------------------

void SmtpClientWnd::ClientProcessing() {
    if (IsClosing()) return;
    SmtpClient& client = Client();
    // While the message is streamed, replies wait in the receive buffer (reading pauses once
    // it is full) and are read when the last byte is out.
    if (client.IsSendingData() || client.IsEnded()) return;
    std::string bytes;
    // The swap empties the buffer and takes its bytes in one step, so no reply is fed twice.
    bytes.swap(ReceiveBuffer());
    client.Feed(bytes);
    CarryActions();
}

void SmtpClientWnd::CarryActions() {
    // A nested call, such as from TlsEstablished or TransferCompleted while actions run, returns
    // at once; the outer loop picks up the new actions on its next TakeActions.
    if (inActions_ || !client_) return;
    inActions_ = true;
    // Repeats until the engine yields nothing, since carrying out one action may produce more.
    for (;;) {
        std::vector<SmtpClient::Action> actions = client_->TakeActions();
        if (actions.empty() || IsClosing()) break;
        for (SmtpClient::Action& a : actions) {
            if (IsClosing()) break;
            switch (a.kind) {
                case SmtpClient::Action::Kind::kSend:
                    SendData(a.text);
                    UpdateSessionLog(a.text);
                    break;
                case SmtpClient::Action::Kind::kTranscript:
                    UpdateSessionLog(a.text);
                    break;
                case SmtpClient::Action::Kind::kStartData:
                    StartData();
                    break;
                case SmtpClient::Action::Kind::kMessageAccepted:
                    // The peer has the message now; only now does it leave the queue.
                    settled_ = true;
                    DeleteMessageFile(messageFile_);
                    QueueState::Remove(messageFile_);
                    if (!followers_.empty()) TakeNextFollower();
                    break;
                case SmtpClient::Action::Kind::kClose:
                    // Refused before the message's transaction began: the host, not the
                    // message, is the trouble, and the next host may take it.
                    if (!client_->MailSent() && nextHop_ < hops_.size() &&
                        client_->GetOutcome() != SmtpClient::Outcome::kDelivered) {
                        lastHopFailure_ = GetHostName() + ": " + client_->GetDecidingReply();
                        client_.reset();
                        // The loop is left early, so the guard is cleared by hand; the remaining
                        // actions belonged to the engine just reset.
                        inActions_ = false;
                        ConnectNextHop();
                        return;
                    }
                    SetFinished(true);
                    DisConnect();
                    break;
                case SmtpClient::Action::Kind::kStartTls: {
                    const TlsContext* context = Context().tls ? Context().tls->Client() : nullptr;
                    std::string name = GetHostName();
                    // An address literal is not sent as the TLS server name; an empty name is
                    // passed instead.
                    if (platform::INetSocketAddress::IsAddressDottedDecimal(name)) name.clear();
                    if (!context || !StartTls(*context, false, name)) {
                        UpdateSessionLog("TLS could not be started.\r\n");
                        TlsFailed("TLS could not be started");
                    }
                    break;
                }
            }
        }
    }
    inActions_ = false;
}

void SmtpClientWnd::StartData() {
    UpdateSessionLog(
        text::Format(text::kSendingFile, messageFile_.c_str(), GetPeerAddressText().c_str()));
    // Set back to 1 in TransferCompleted once the file is out.
    SetProtocolState(2);
    if (!StartTransfer(messageFile_, std::make_unique<DotStuffingEncoder>(LineEnds::kNormalize))) {
        // Nothing to send: the session ends; a message still there but unreadable is set aside.
        UpdateSessionLog(text::Format(text::kTransferReadError, messageFile_.c_str()));
        // DisConnect sees this flag and sets the file aside if it still exists.
        readFailed_ = true;
        SetFinished(true);
        DisConnect();
    }
}

void SmtpClientWnd::TransferReadFailed() {
    // Only noted here; the file is dealt with when the session disconnects.
    readFailed_ = true;
}

void SmtpClientWnd::SetAsideUnreadable() {
    // Renamed whole into the bad message directory: a message that cannot be read is never
    // tried again and again, and a rename loses nothing whatever happens meanwhile.
    settled_ = true;
    const std::string bad = Context().setup.GetBadMessagePath();
    // Without a bad message directory there is no target, and the message stays queued.
    std::string target = bad.empty() ? std::string() : GenMessageFileName(bad, "KV", ".MSG");
    if (target.empty() || std::rename(messageFile_.c_str(), target.c_str()) != 0) {
        // On a failed rename any file at the generated name is removed, and settled_ goes back to
        // false so the message keeps its queue state.
        if (!target.empty()) DeleteMessageFile(target);
        settled_ = false;
        Display(text::Format(text::kStaysQueued, messageFile_, recipient_));
        return;
    }
    Display(text::Format(text::kUnreadableSetAside, messageFile_, target));
}

void SmtpClientWnd::TransferCompleted() {
    SetProtocolState(1);
    if (!client_) return;
    // The engine learns the data is sent before it reads the replies that piled up during
    // streaming, so it takes them as the answer to the message.
    client_->DataSent();
    if (!ReceiveBuffer().empty()) {
        std::string bytes;
        bytes.swap(ReceiveBuffer());
        client_->Feed(bytes);
    }
    CarryActions();
    // Reading paused while the buffer was full; it resumes only after the buffered replies are
    // consumed.
    ResumeReading();
}

void SmtpClientWnd::TlsEstablished() {
    TcpWnd::TlsEstablished();
    if (!client_) return;
    client_->TlsStarted();
    CarryActions();
}

void SmtpClientWnd::TlsFailed(const std::string&) {
    if (IsClosing()) return;
    // Opportunistic mode gets one retry without TLS to the same address and port; a second
    // failure, or required mode, ends the session and DisConnect records a failed attempt.
    if (!clearRetry_ && Context().setup.GetOutboundTls() == Setup::OutboundTls::kOpportunistic) {
        clearRetry_ = true;
        UpdateSessionLog(text::kOutboundTlsRetryClear);
        client_.reset();
        ResolveAndConnect(GetPeerAddressText(), GetPeerAddress().GetIpPort());
        return;
    }
    // The message stays queued for a later run.
    SetFinished(true);
    DisConnect();
}

// ---- several messages over one connection ------------------------------------------------------

bool SmtpClientWnd::AddMessage(const std::string& hopKey, const std::string& path,
                               const std::string& sender, const std::string& recipient) {
    // A follower must name the same non-empty hop key, and messagesTaken_ counts followers only
    // against the limit.
    if (IsClosing() || hopKey.empty() || hopKey != hopKey_ ||
        messagesTaken_ >= kMaxMessagesPerConnection)
        return false;
    if (client_ && (client_->IsEnded() || client_->GetOutcome() == SmtpClient::Outcome::kReturned))
        return false;
    Follower f{path, MessageLockName(path), sender, recipient};
    if (!WriteMessageLock(f.lock)) return false;
    // The lock is written first; if the engine refuses the message the lock is deleted so a later
    // run can take it.
    if (client_ && !client_->AddMessage(sender, recipient)) {
        DeleteFile(f.lock);
        return false;
    }
    followers_.push_back(std::move(f));
    ++messagesTaken_;
    return true;
}

void SmtpClientWnd::TakeNextFollower() {
    // The finished message's marker and lock end before the follower takes its place; the
    // follower's lock was already written in AddMessage, so locked_ is set without writing.
    if (attemptMarked_) AttemptMarker(messageFile_).End();
    UnlockMessage();
    Follower f = std::move(followers_.front());
    followers_.pop_front();
    messageFile_ = f.path;
    lockFile_ = f.lock;
    locked_ = true;
    attemptMarked_ = AttemptMarker(messageFile_).Begin();
    // Reset so each message is settled on its own outcome, not the previous one's.
    settled_ = false;
    readFailed_ = false;
    TcpWnd::SetSender(f.sender);
    recipient_ = f.recipient;
    SetRecipients({f.recipient});
}

void SmtpClientWnd::ReleaseFollowers(bool hostFailed, const std::string& reason) {
    const std::int64_t now = static_cast<std::int64_t>(Now());
    RetrySchedule schedule;
    schedule.minutes = Context().setup.GetRetryMinutes();
    for (Follower& f : followers_) {
        // A host failure counts an attempt for each follower file still present and schedules its
        // next try, starting its queued time at now when it has none.
        if (hostFailed && FileExists(f.path)) {
            QueueState state = QueueState::Load(f.path).value_or(QueueState{});
            if (state.queued == 0) state.queued = now;
            ++state.attempts;
            state.lastError = reason;
            state.nextAttempt = schedule.NextAttempt(state.attempts, now);
            state.Save(f.path);
        }
        DeleteFile(f.lock);
    }
    followers_.clear();
}

// ---- the next hops ------------------------------------------------------------------------------

bool SmtpClientWnd::ConnectNextHop() {
    if (IsClosing() || nextHop_ >= hops_.size()) return false;
    // Post-increment: with hops {a, b} the first call uses a, the second b, the third returns
    // false.
    const std::size_t hop = nextHop_++;
    client_.reset();
    clearRetry_ = false;
    // Addresses looked up in advance are used when present; otherwise the host name is resolved
    // now.
    if (hop < hopAddresses_.size() && hopAddresses_[hop]) {
        ConnectToAddresses(hops_[hop], *hopAddresses_[hop], Context().setup.GetRemoteSmtpPort());
    } else {
        ResolveAndConnect(hops_[hop], Context().setup.GetRemoteSmtpPort());
    }
    return true;
}

void SmtpClientWnd::HostFailed(const std::string& reason) {
    if (IsClosing()) return;
    lastHopFailure_ = GetHostName() + ": " + reason;
    UpdateSessionLog(lastHopFailure_ + "\r\n");
    // Falls through to TryLater only when no hop is left.
    if (ConnectNextHop()) return;
    TryLater(lastHopFailure_);
}

void SmtpClientWnd::TryLater(const std::string& reason) {
    if (IsClosing()) return;
    tryLaterReason_ = reason;
    SetFinished(true);
    DisConnect();
}

std::time_t SmtpClientWnd::Now() {
    // A clock in the context replaces the system time where one is set.
    return Context().clock ? Context().clock() : std::time(nullptr);
}

void SmtpClientWnd::RecordFailedAttempt(const std::string& reason) {
    const Setup& setup = Context().setup;
    RetrySchedule schedule;
    schedule.minutes = setup.GetRetryMinutes();
    schedule.maxQueueDays = setup.GetMaxQueueDays();
    schedule.delayNoticeHours = setup.GetDelayNoticeHours();
    const std::int64_t now = static_cast<std::int64_t>(Now());
    QueueState state = QueueState::Load(messageFile_).value_or(QueueState{});
    if (state.queued == 0) {
        // First failure: the message has been queued since its file was written.
        namespace fs = std::filesystem;
        std::error_code ec;
        const auto written = fs::last_write_time(messageFile_, ec);
        const auto age = fs::file_time_type::clock::now() - written;
        state.queued =
            ec ? now : now - std::chrono::duration_cast<std::chrono::seconds>(age).count();
    }
    // An expired message is returned to its sender instead of retried, and its queue state goes
    // only if the return settled it.
    if (schedule.Expired(state.queued, now)) {
        UpdateSessionLog(text::Format(text::kQueuedTooLong, schedule.maxQueueDays));
        RouteBack();
        if (settled_) QueueState::Remove(messageFile_);
        return;
    }
    ++state.attempts;
    state.lastError = reason;
    state.nextAttempt = schedule.NextAttempt(state.attempts, now);
    // The notice goes out once per message, since delayNoticeSent is saved with the state.
    if (schedule.DelayNoticeDue(state.queued, now, state.delayNoticeSent)) {
        SendDelayNotice(reason, schedule.delayNoticeHours);
        state.delayNoticeSent = true;
    }
    state.Save(messageFile_);
    Display(text::Format(text::kStaysQueued, messageFile_.c_str(), recipient_.c_str()));
}

void SmtpClientWnd::SendDelayNotice(const std::string& reason, int hours) {
    // A notice never goes to an empty sender or to the server's own account.
    if (IsServerAccountSender(GetSender()) || GetSender().empty()) return;
    const Setup& setup = Context().setup;
    StagedFile out;
    const std::string rawDir = setup.GetRawFilePath();
    if (rawDir.empty() || !out.Open(rawDir, ".TMP")) return;
    const std::string from = "Korvane@" + setup.GetDomainName();
    bool ok = Daemon::WriteRawHeader(out, from, BareAddress(GetSender()), text::kDelaySubject) &&
              out.WriteLine("") &&
              out.WriteLine(text::Format(text::kDelayNotice1, recipient_.c_str(), hours)) &&
              out.WriteLine(text::kDelayNotice2) && out.WriteLine("") &&
              out.WriteLine(text::Format(text::kDelayLastError, reason.c_str()));
    // Committed only when every header and line was written.
    if (ok) Daemon::CommitReply(out);
}

// ---- the end ------------------------------------------------------------------------------------

bool SmtpClientWnd::QueuedTooLong() const {
    return korvane::QueuedTooLong(messageFile_);
}

void SmtpClientWnd::RouteBack() {
    if (settled_ || messageFile_.empty()) return;
    std::vector<std::string> transcript = GetTranscript();
    // The lock is passed on only while this session still holds it.
    if (!returns_.Return(messageFile_, locked_ ? lockFile_ : std::string(), GetSender(),
                         transcript))
        return;  // the message stays queued; the lock goes with the session
    settled_ = true;
    locked_ = false;  // the return removes the lock once it is settled
}

void SmtpClientWnd::DisConnect() {
    if (IsClosing()) return;
    const SmtpClient::Outcome outcome = GetOutcome();
    // Checked in this order: an unreadable file is set aside, a returned outcome goes back to the
    // sender, and anything not delivered records a failed attempt; a delivered file was already
    // deleted when the peer accepted it.
    if (!settled_ && !messageFile_.empty()) {
        if (readFailed_ && FileExists(messageFile_)) {
            SetAsideUnreadable();
        } else if (outcome == SmtpClient::Outcome::kReturned) {
            RouteBack();
        } else if (outcome != SmtpClient::Outcome::kDelivered && FileExists(messageFile_)) {
            std::string reason = client_ ? client_->GetDecidingReply() : std::string();
            if (reason.empty()) reason = tryLaterReason_;
            if (reason.empty()) reason = lastHopFailure_;
            // The reason falls back from the engine's deciding reply to the try-later reason, the
            // last hop failure, then a plain note on the connection.
            if (reason.empty()) reason = IsConnected() ? "the connection ended" : "no connection";
            RecordFailedAttempt(reason);
        }
    }
    // Delivered or returned: the message has no queue state left.
    if (settled_ && !messageFile_.empty()) QueueState::Remove(messageFile_);
    // Messages that waited for this connection and never had their turn: when no message got
    // as far as MAIL the host failed them all.
    if (!followers_.empty()) {
        // No MAIL sent, or no engine at all, means the host failed every waiting follower.
        const bool hostFailed = !client_ || !client_->MailSent();
        std::string reason = tryLaterReason_.empty() ? lastHopFailure_ : tryLaterReason_;
        if (reason.empty() && client_) reason = client_->GetDecidingReply();
        ReleaseFollowers(hostFailed, reason.empty() ? "no connection" : reason);
    }
    // Successful means the peer took the message and said goodbye.
    const bool success = outcome == SmtpClient::Outcome::kDelivered && client_->QuitSeen();
    UpdateSessionLog(FormatReply(success ? text::kSmtpSessionDone : text::kSmtpSessionAborted, 0,
                                 GetTransferredBytes()));
    LogSessionTranscript();
    CloseWindow();
}

void SmtpClientWnd::DoTimeOutEvent(int) {
    UpdateSessionLog(text::kConnectionTimedOut);
    // A host that does not answer the connection: its next address, then the next host.
    if (!IsConnected() && IsWalkingAddresses()) {
        ConnectAttemptTimedOut();
        return;
    }
    // The hop list holds the gateway where the settings want it; a peer that stops answering
    // leaves the message for a later attempt.
    SetFinished(true);
    DisConnect();
}

void SmtpClientWnd::UpdateSessionLog(const std::string& text) {
    if (text.empty()) return;
    // Each transcript line is tagged with the socket handle.
    AppendTranscript(text::Format(text::kTranscriptLine, GetSocket().GetHandle(), text.c_str()));
}

}  // namespace korvane
