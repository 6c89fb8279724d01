// PopWnd in the client role: collection from a remote POP3 mailbox.
#include <algorithm>
#include <fstream>
#include <utility>

#include "base/DateStamp.h"
#include "base/FileHelpers.h"
#include "base/Strings.h"
#include "config/Setup.h"
#include "message/AddressList.h"
#include "message/HeaderEntry.h"
#include "message/MessageCopy.h"
#include "message/MessageLines.h"
#include "message/Rfc822.h"
#include "net/DataFileSource.h"
#include "net/PopWnd.h"
#include "net/SessionView.h"
#include "net/SpoolCommitter.h"
#include "platform/AtomicFile.h"
#include "protocol/PopClient.h"
#include "queue/MessageFileName.h"

namespace korvane {

namespace {
constexpr const char* kPrefix = "KV";
constexpr std::size_t kMaxRememberedIds = 200000;

std::string MailboxKey(const CollectionParms& parms) {
    return parms.userName + "@" + parms.host;
}
}  // namespace

void PopWnd::SetClientParms(const std::string& host) {
    if (GetView()) GetView()->SetHostName(host);
    SetSender(text::Format(text::kCollectionSender, Context().setup.GetDomainName().c_str()));
    SetTitle(text::Format(text::kPopSessionTitle, parms_.userName.c_str()));
}

bool PopWnd::LockClientSession(const std::string& lockPath) {
    if (!WriteTextFile(lockPath, text::kCollectionLockText)) {
        Display(text::Format(text::kCollectionLockFailed, lockPath.c_str()));
        return false;
    }
    indexFile_ = lockPath;  // removed with the session, like a mailbox lock
    return true;
}

bool PopWnd::StartCollection(const CollectionParms& parms, SpoolCommitter& spool) {
    parms_ = parms;
    spool_ = &spool;
    collected_ = ReadCollectedIds(parms_.idsFile, MailboxKey(parms_));
    client_ = std::make_unique<PopClient>(parms_.userName, parms_.password, parms_.removeMail,
                                          collected_);
    SetRole(kRoleClient);
    SetClientParms(parms_.host);
    return ConnectToHost(parms_.host, parms_.port) == 1;
}

std::set<std::string> PopWnd::ReadCollectedIds(const std::string& path,
                                               const std::string& mailbox) {
    std::set<std::string> ids;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line)) return ids;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Ids of another mailbox say nothing about this one.
    if (line != mailbox) return ids;
    while (ids.size() < kMaxRememberedIds && std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.size() <= PopClient::kMaxUniqueId) ids.insert(line);
    }
    return ids;
}

// ---- driving the client ---------------------------------------------------------------------

void PopWnd::ClientProcessing() {
    DriveClient();
}

void PopWnd::DriveClient() {
    if (driving_ || !client_) return;
    driving_ = true;
    while (!IsClosing()) {
        std::vector<PopClientAction> actions = client_->TakeActions();
        if (!actions.empty()) {
            for (PopClientAction& action : actions) {
                if (IsClosing()) break;
                CarryOutClient(action);
            }
            continue;
        }
        // While a message is being stored, what arrives stays in the receive buffer (reading
        // pauses once it is full).
        std::string& received = ReceiveBuffer();
        if (received.empty() || client_->IsEnded() || client_->IsWaiting()) break;
        std::string bytes;
        bytes.swap(received);
        client_->Feed(bytes);
    }
    driving_ = false;
    if (!IsClosing()) ResumeReading();
}

void PopWnd::CarryOutClient(PopClientAction& action) {
    switch (action.kind) {
        case PopClientAction::Kind::kSend:
            UpdateSessionLog(action.transcript);
            SendData(action.text);
            break;
        case PopClientAction::Kind::kTranscript:
            UpdateSessionLog(action.transcript);
            break;
        case PopClientAction::Kind::kOpenMessage:
            OpenMessage();
            break;
        case PopClientAction::Kind::kWriteData:
            AddTransferredBytes(static_cast<long>(action.text.size()));
            // A failed write is remembered: the message is then not stored and stays remote.
            if (!dataFailed_ && !data_.Write(action.text)) dataFailed_ = true;
            break;
        case PopClientAction::Kind::kStoreMessage:
            StoreMessage(action);
            break;
        case PopClientAction::Kind::kClose:
            DisConnect();
            break;
    }
}

void PopWnd::OpenMessage() {
    AbandonMessage();
    dataPath_ = GenMessageFileName(Context().setup.GetSmtpInboundQueue(), kPrefix, ".TMP");
    data_ = File::Open(dataPath_, "wb");
    dataFailed_ = !data_;
    SetProtocolState(2);
}

// The message is complete: it becomes one spool file per local recipient (or one file in the
// bad message directory), all flushed in one commit before the host may delete it.
void PopWnd::StoreMessage(const PopClientAction& action) {
    SetProtocolState(1);
    auto refuse = [&](const char* reason) {
        Display(text::Format(text::kCollectedNotStored, action.number, reason));
        AbandonMessage();
        client_->MessageStored(false);
    };
    if (dataPath_.empty() || dataFailed_ || !data_.Close())
        return refuse(text::kCollectedNotWritten);
    if (FileSize(dataPath_) != action.size) return refuse(text::kCollectedSizeMismatch);

    const Setup& setup = Context().setup;
    const std::string domain = setup.GetDomainName();
    std::vector<std::string> local;
    std::string replyTo;
    {
        FileLines lines(dataPath_);
        for (std::string& address : HeaderAddresses(lines, {"To", "Cc"})) {
            if (Rfc822::IsRemote(address, domain)) {
                // Collected mail never goes out again: that makes duplicates and loops.
                Display(text::Format(text::kCollectedNotLocal, action.number, address.c_str()));
            } else {
                local.push_back(std::move(address));
            }
        }
        lines.Rewind();
        HeaderBlock header(lines);
        if (!header.Find("Reply-To: ", replyTo)) header.Find("From: ", replyTo);
        replyTo = AddressWithoutComments(replyTo);
    }

    std::vector<SpoolCommitter::Copy> copies;
    bool ok = true;
    if (!local.empty() && !replyTo.empty()) {
        const std::string spool = setup.GetMailSpoolPath();
        std::string trace = FormatTraceLine(GetHostName(), GetPeerAddressText(), domain,
                                            setup.GetDomainIp(), GetDateStamp());
        for (const std::string& recipient : local) {
            SpoolCommitter::Copy copy;
            copy.staged = SpoolCommitter::StagedName(spool);
            File out = File::Open(copy.staged, "wbx");
            DataFileSource source(dataPath_);
            FileByteSink sink(out);
            bool written = out && source.IsOpen() &&
                           CreateRfc822Message(source, sink, trace, recipient, replyTo, nullptr);
            written = out.Close() && written && !source.Failed();
            copy.name = ReservedName(spool, kPrefix, ".MSG");
            copies.push_back(std::move(copy));
            if (!written) {
                ok = false;
                break;
            }
        }
    } else {
        // No local recipient, or no sender to answer: kept whole for the operator.
        const std::string bad = setup.GetBadMessagePath();
        SpoolCommitter::Copy copy;
        copy.staged = SpoolCommitter::StagedName(bad);
        File out = File::Open(copy.staged, "wbx");
        DataFileSource source(dataPath_);
        std::string piece;
        bool written = out && source.IsOpen();
        while (written && source.ReadLine(piece)) written = out.Write(piece);
        written = out.Close() && written && !source.Failed();
        copy.name = ReservedName(bad, kPrefix, ".MSG");
        if (written) {
            Display(text::Format(text::kCollectedToBad, action.number, copy.name.Path().c_str()));
        }
        copies.push_back(std::move(copy));
        ok = written;
    }
    if (!ok) {
        for (SpoolCommitter::Copy& copy : copies) std::remove(copy.staged.c_str());
        return refuse(text::kCollectedNotWritten);
    }
    const int stored = static_cast<int>(local.empty() ? 0 : copies.size());
    // The ids file, with this message's id, is replaced in the same commit as the copies (after
    // them): a crash never keeps the copies without the id, so the message is not collected
    // twice, nor the id without the copies, so it is never skipped unstored.
    std::string uidl = action.uidl;
    if (!uidl.empty() && !parms_.idsFile.empty()) {
        SpoolCommitter::Copy ids;
        ids.staged = platform::AtomicFile::Prepare(parms_.idsFile, CollectedIdsText(uidl));
        if (!ids.staged.empty()) {
            ids.replaces = platform::AtomicFile::Target(parms_.idsFile);
            copies.push_back(std::move(ids));
        } else if (!parms_.removeMail) {
            // Mail left on the host would be collected again at every run.
            Display(
                text::Format(text::kCollectedIdsNotWritten, parms_.idsFile.c_str(), action.number));
            for (SpoolCommitter::Copy& copy : copies) std::remove(copy.staged.c_str());
            AbandonMessage();
            client_->MessageStored(false);
            return;
        } else {
            uidl.clear();  // deleted on the host at once: the id matters no more
        }
    }
    UpdateSessionLog(text::Format(text::kCollectedStored, action.number, stored));
    ticket_ = spool_->Submit(std::move(copies), std::exchange(dataPath_, {}),
                             [this, uidl](bool saved) { Stored(saved, uidl); });
}

void PopWnd::Stored(bool ok, const std::string& uidl) {
    ticket_ = 0;
    if (IsClosing() || !client_) return;
    if (!ok) {
        Display(text::Format(text::kCollectedNotStored, client_->GetCurrent(),
                             text::kCollectedNotFlushed));
    } else if (!uidl.empty()) {
        collected_.insert(uidl);
    }
    client_->MessageStored(ok);
    // Ended by the operator meanwhile: the message is stored and remembered, and it leaves the
    // host at a later collection.
    if (EndAfterSave()) return;
    DriveClient();
}

// The ids file as it is to be with uidl: the mailbox, then the ids still on the host and uidl.
std::string PopWnd::CollectedIdsText(const std::string& uidl) const {
    const std::map<int, std::string>& listed = client_->GetListedIds();
    std::set<std::string> onHost;
    for (const auto& [number, id] : listed) onHost.insert(id);
    std::set<std::string> ids = collected_;
    ids.insert(uidl);
    std::string text = MailboxKey(parms_) + "\r\n";
    for (const std::string& id : ids) {
        if (!onHost.empty() && onHost.count(id) == 0) continue;  // gone from the host
        text += id + "\r\n";
    }
    return text;
}

void PopWnd::AbandonMessage() {
    if (ticket_ != 0 && spool_) spool_->Forget(ticket_);
    ticket_ = 0;
    data_.Close();
    if (!dataPath_.empty()) {
        // A message broken off stays on the host; its partial copy is of no use.
        DeleteMessageFile(dataPath_);
        dataPath_.clear();
    }
}

}  // namespace korvane
