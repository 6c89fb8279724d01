#include "net/SmtpWnd.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include <chrono>
#include "base/FileHelpers.h"

#include "base/LineReader.h"
#include "base/NetworkMask.h"
#include "base/Strings.h"
#include "config/Setup.h"
#include "message/LineSource.h"
#include "message/MessageCopy.h"
#include "net/DataFileSource.h"
#include "net/LoginThrottle.h"
#include "net/SpoolCommitter.h"
#include "net/TlsContext.h"
#include "net/TlsCredentials.h"
#include "net/Transport.h"
#include "platform/FlushWorker.h"
#include "platform/SpareFiles.h"
#include "protocol/Reply.h"
#include "queue/MessageFileName.h"

namespace korvane {

namespace {

constexpr const char* kPrefix = "KV";
constexpr std::size_t kNoticeLineLength = 254;

// The lines of a list notice file in the program directory; none when it is missing.
std::vector<std::string> ReadNotice(const std::string& path) {
    std::vector<std::string> lines;
    LineReader in(path);
    if (!in.IsOpen()) return lines;
    std::string line;
    while (in.ReadLine(line, kNoticeLineLength)) {
        if (!line.empty() && line.front() == '#') continue;
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

SmtpWnd::SmtpWnd(SessionContext& context, int number, SmtpLookups& lookups, SpoolCommitter& spool)
    : TcpWnd(context, number, SessionService::Smtp), lookups_(lookups), spool_(spool) {}

SmtpWnd::~SmtpWnd() {
    AbandonTransaction();
}

// ---- the session's life ----------------------------------------------------------------------

void SmtpWnd::SendGreeting() {
    const Setup& setup = Context().setup;
    ServerIdentity identity{setup.GetDomainName(), setup.GetDomainIp(), setup.GetProductId(),
                            GetPeerAddressText()};
    server_ = std::make_unique<SmtpServer>(lookups_, std::move(identity), MakePolicy());
    SetProtocolState(1);
    server_->Start();
    TakeActions();
}

SmtpPolicy SmtpWnd::MakePolicy() {
    const Setup& setup = Context().setup;
    SmtpPolicy policy;
    policy.extensions = true;
    policy.tlsActive = GetTransport().IsSecure();
    policy.tlsAvailable = !policy.tlsActive && Context().tls && Context().tls->Server();
    policy.loopback = IsLoopbackPeer();
    policy.authAvailable = true;
    policy.relayTrusted =
        NetworkList::Parse(setup.GetRelayNetworks()).Contains(GetPeerAddressText());
    policy.submission = GetEntry() == SessionEntry::kSubmission;
    policy.maxMessageSize = setup.GetMaxMessageSize();
    policy.refuseBareLineEnds = setup.RefuseBareLineEnds();
    return policy;
}

void SmtpWnd::TlsEstablished() {
    TcpWnd::TlsEstablished();
    if (server_) server_->TlsEstablished(GetTlsVersion());
}

void SmtpWnd::AnswerLogin(const SmtpAction& action) {
    int delay = 0;
    if (Context().logins) {
        LoginThrottle::Outcome outcome = Context().logins->Attempt(
            GetPeerAddressText(), action.text, action.ok, LoginThrottle::Clock::now());
        delay = outcome.delaySeconds;
        if (!action.ok) {
            std::string user = action.text;
            for (char& c : user) {
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
            }
            LogCaused(text::Format(text::kLoginFailedLog, user.c_str(),
                                   GetPeerAddressText().c_str(), outcome.failures,
                                   outcome.accountFailures, delay));
        }
    }
    auto answer = [this]() {
        if (IsClosing() || !server_) return;
        server_->LoginAnswered();
        TakeActions();
        if (!IsClosing()) ServerProcessing();
        if (!IsClosing()) ResumeReading();
    };
    if (delay <= 0) {
        server_->LoginAnswered();
        return;  // the loop in TakeActions picks up the reply
    }
    After(delay * 1000, answer);
}

void SmtpWnd::DisConnect() {
    if (IsClosing()) return;
    // Whoever ends the session has decided; the operator was asked before (OperatorClose).
    SetFinished(true);
    // A message not yet acknowledged is not kept half made: its data file goes, and copies not
    // yet at the flush worker go with it.
    AbandonTransaction();
    UpdateSessionLog(FormatReply(QuitSeen() ? text::kSmtpSessionDone : text::kSmtpSessionAborted, 0,
                                 GetTransferredBytes()));
    LogSessionTranscript();
    CloseWindow();
}

void SmtpWnd::DoTimeOutEvent(int) {
    UpdateSessionLog(text::kConnectionTimedOut);
    if (!IsConnected()) return;
    SetFinished(true);
    DisConnect();
}

void SmtpWnd::UpdateSessionLog(const std::string& text) {
    AppendTranscript(text::Format(text::kTranscriptLine, GetSocket().GetHandle(), text.c_str()));
}

// ---- receiving -------------------------------------------------------------------------------

void SmtpWnd::ServerProcessing() {
    if (!server_ || IsClosing() || inActions_) return;
    std::string& received = ReceiveBuffer();
    if (received.empty()) return;
    // While a message is being saved the server holds what arrives; once it holds a receive
    // buffer's worth, the rest stays here, the buffer fills and reading pauses.
    if (server_->IsWaiting() && server_->HeldBytes() >= kReceiveBufferSize) return;
    server_->Feed(received);
    ConsumeReceived(received.size());
    TakeActions();
}

void SmtpWnd::TakeActions() {
    inActions_ = true;
    for (;;) {
        std::vector<SmtpAction> actions = server_->TakeActions();
        if (actions.empty()) break;
        for (SmtpAction& action : actions) {
            if (IsClosing()) break;
            Carry(action);
        }
        if (IsClosing()) break;
    }
    inActions_ = false;
    if (!IsClosing()) ShowEnvelope();
}

void SmtpWnd::Carry(SmtpAction& action) {
    switch (action.kind) {
        case SmtpAction::Kind::kReply:
            SendData(action.text);
            if (!IsClosing()) UpdateSessionLog(action.text);
            break;
        case SmtpAction::Kind::kTranscript:
            UpdateSessionLog(action.text);
            break;
        case SmtpAction::Kind::kOpenDataFile:
            OpenDataFile();
            break;
        case SmtpAction::Kind::kWriteData:
            WriteData(action.text);
            break;
        case SmtpAction::Kind::kSpawnMessages:
            SpawnMessages(action);
            break;
        case SmtpAction::Kind::kClose:
            SetFinished(true);
            DisConnect();
            break;
        case SmtpAction::Kind::kStartTls: {
            const TlsContext* context = Context().tls ? Context().tls->Server() : nullptr;
            if (!context || !StartTls(*context, true)) {
                SetFinished(true);
                DisConnect();
            }
            break;
        }
        case SmtpAction::Kind::kDiscardData:
            SetProtocolState(1);
            AbandonTransaction();
            break;
        case SmtpAction::Kind::kLogin:
            AnswerLogin(action);
            break;
        case SmtpAction::Kind::kLog:
            LogRefusal(action.text);
            break;
    }
}

// ---- the message -----------------------------------------------------------------------------

void SmtpWnd::OpenDataFile() {
    AbandonTransaction();
    // The data starts in memory; the inbound queue must still be there for a message that
    // outgrows it.
    dataFailed_ = false;
    if (!DirExists(Context().setup.GetSmtpInboundQueue())) {
        server_->DataFileOpened(false);
        return;
    }
    inMemory_ = true;
    SetProtocolState(2);
    server_->DataFileOpened(true);
}

bool SmtpWnd::SpillData() {
    inMemory_ = false;
    dataPath_ = GenMessageFileName(Context().setup.GetSmtpInboundQueue(), kPrefix, ".TMP");
    // GenMessageFileName made the file empty; appending (not truncating) spares the file system
    // the forced write-back it does when a truncated file is closed.
    data_ = File::Open(dataPath_, "ab");
    bool ok = static_cast<bool>(data_) && data_.Write(body_);
    body_.clear();
    body_.shrink_to_fit();
    return ok;
}

void SmtpWnd::WriteData(const std::string& bytes) {
    AddTransferredBytes(static_cast<long>(bytes.size()));
    if (dataFailed_) return;
    if (inMemory_) {
        if (body_.size() + bytes.size() <= kInMemoryLimit) {
            body_ += bytes;
            return;
        }
        if (!SpillData()) {
            dataFailed_ = true;
            return;
        }
    }
    // A failed write is remembered; the message is then refused at its end, never saved short.
    if (!data_.Write(bytes)) dataFailed_ = true;
}

void SmtpWnd::SpawnMessages(const SmtpAction& action) {
    SetProtocolState(1);
    bool ok = !dataFailed_ && (inMemory_ || data_.Close());
    const Setup& setup = Context().setup;
    const std::string spool = setup.GetMailSpoolPath();
    std::vector<SpoolCommitter::Copy> copies;
    for (const MessageCopyPlan& plan : action.copies) {
        if (!ok) break;
        SpoolCommitter::Copy copy;
        if (!WriteCopy(plan, action.traceLine, spool, copy)) {
            if (!copy.staged.empty()) std::remove(copy.staged.c_str());
            ok = false;
            break;
        }
        copy.name = ReservedName(spool, kPrefix, ".MSG");
        copies.push_back(std::move(copy));
    }
    body_.clear();
    inMemory_ = false;
    if (!ok) {
        for (SpoolCommitter::Copy& copy : copies) {
            if (!copy.staged.empty()) std::remove(copy.staged.c_str());
        }
        copies.clear();
        if (!dataPath_.empty()) DeleteMessageFile(dataPath_);
        dataPath_.clear();
        server_->MessagesSaved(false);
        return;
    }
    ticket_ = spool_.Submit(std::move(copies), std::exchange(dataPath_, {}),
                            [this](bool saved) { Saved(saved); });
}

bool SmtpWnd::WriteCopy(const MessageCopyPlan& plan, const std::string& traceLine,
                        const std::string& spool, SpoolCommitter::Copy& copy) {
    ListNotice notice;
    const ListNotice* shown = nullptr;
    if (plan.notice != MessageCopyPlan::Notice::kNone) {
        const Setup& setup = Context().setup;
        std::string name = plan.notice == MessageCopyPlan::Notice::kList
                               ? setup.GetListWarnFileName()
                               : setup.GetModWarnFileName();
        notice.lines = ReadNotice(Context().server.programDir + name);
        notice.listName = plan.listName;
        notice.poster = plan.poster;
        shown = &notice;
    }

    if (inMemory_) {
        // A message held in memory is made whole in memory and written at once, into a file
        // without a name where the file system makes one (it gets its name at the commit).
        DataMemorySource source(body_);
        StringSink sink;
        sink.text.reserve(body_.size() + traceLine.size() + 1024);
        if (!CreateRfc822Message(source, sink, traceLine, plan.recipient, plan.replyTo, shown,
                                 plan.sender))
            return false;
        // A spare file (one freed from the queues) is written over first: it costs a rename,
        // where a new file costs the file system an inode.
        if (platform::FlushWorker* worker = Context().flushWorker) {
            std::string staged = SpoolCommitter::StagedName(spool);
            if (worker->Spares().TakeAs(staged)) {
                if (platform::SpareFiles::WriteOver(staged, sink.text)) {
                    copy.staged = staged;
                    return true;
                }
                std::remove(staged.c_str());  // a spare that failed: a new file then
            }
        }
        if (copy.unnamed.Create(spool)) return copy.unnamed.Write(sink.text);
        copy.staged = SpoolCommitter::StagedName(spool);
        File out = File::Open(copy.staged, "wbx");
        if (!out) return false;
        std::setvbuf(out.get(), nullptr, _IONBF, 0);  // one write: no stream buffer needed
        bool written = out.Write(sink.text);
        return out.Close() && written;
    }

    copy.staged = SpoolCommitter::StagedName(spool);
    File out = File::Open(copy.staged, "wbx");
    if (!out) return false;
    DataFileSource source(dataPath_);
    if (!source.IsOpen()) return false;
    FileByteSink sink(out);
    bool written = CreateRfc822Message(source, sink, traceLine, plan.recipient, plan.replyTo, shown,
                                       plan.sender);
    bool closed = out.Close();
    return written && closed && !source.Failed();
}

void SmtpWnd::Saved(bool ok) {
    ticket_ = 0;
    if (IsClosing() || !server_) return;
    server_->MessagesSaved(ok);
    TakeActions();
    if (EndAfterSave()) return;  // the operator closed the window meanwhile
    // What arrived while the message was saved is answered now.
    if (!IsClosing()) ServerProcessing();
    if (!IsClosing()) ResumeReading();
}

void SmtpWnd::AbandonTransaction() {
    if (ticket_ != 0) spool_.Forget(std::exchange(ticket_, 0u));
    body_.clear();
    inMemory_ = false;
    data_.Close();
    if (!dataPath_.empty()) DeleteMessageFile(std::exchange(dataPath_, {}));
}

void SmtpWnd::ShowEnvelope() {
    if (server_->GetPeerName() != shownPeer_) {
        shownPeer_ = server_->GetPeerName();
        SetTitle(text::Format(text::kSmtpWindowTitleNamed, shownPeer_.c_str()));
    }
    if (server_->GetSender() != shownSender_) {
        shownSender_ = server_->GetSender();
        SetSender(shownSender_);
    }
    if (server_->GetRecipients().size() != shownRecipients_) {
        shownRecipients_ = server_->GetRecipients().size();
        SetRecipients(server_->GetRecipients());
    }
}

}  // namespace korvane
