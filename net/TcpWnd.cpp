/*
 * Runs one TCP session over a socket, accepted or connected out, with a replaceable transport that
 * starts plain and may switch to TLS. Socket events come in through DoSocketNotification: reads
 * are appended to received_ and handed to ServerProcessing or ClientProcessing by role, and write
 * readiness drains the out_ queue of byte items, file transfers and transport switches in order. A
 * per-session timer counts idle and lifetime ticks against admission limits. Every event entry
 * checks closing_, and CloseWindow sets it first, flushes what the socket will take and releases
 * the session from the registry.
 */
#include "net/TcpWnd.h"

#include "platform/DnsResolver.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "base/SocketError.h"
#include "base/StringHelpers.h"
#include "base/Strings.h"
#include "config/Setup.h"
#include "net/SessionRegistry.h"
#include "net/SessionView.h"
#include "net/TlsTransport.h"
#include "net/TransferEncoder.h"
#include "net/Transport.h"
#include "platform/MessageWindow.h"
#include "platform/OperatorConsole.h"
#include "platform/TextCase.h"
#include "tables/FirewallEditor.h"

namespace korvane {

using platform::INetSocketAddress;

namespace {
// Host names are cut to this many characters before they are logged or shown.
constexpr std::size_t kHostNameLength = 254;
// After() uses this id on the same window as the tick timer, whose id is timerId_, so the timer
// handler tells the two apart by id alone.
constexpr int kDelayTimer = 0x7fff0001;  // never a session number
}  // namespace

// Takes a serial from the registry that Leave() in the destructor pairs with, and starts with a
// plain transport over the session's own socket.
TcpWnd::TcpWnd(SessionContext& context, int timerId, SessionService service)
    : context_(context),
      timerId_(timerId),
      serial_(context.registry.Enter()),
      service_(service),
      transport_(std::make_unique<PlainTransport>(socket_)) {
    socket_.SetSocketStyle(2, 1, 0);
    // Socket notifications of every kind come to this session; DoSocketNotification drops those
    // for a socket it no longer holds.
    socket_.SetForwardWindow(this);
    socket_.SetForwardMask(platform::kFdAllEvents);
    if (context_.views) view_ = context_.views->CreateSessionView(timerId_);
    if (view_) {
        SessionRegistry& registry = context_.registry;
        // Captures the number and serial rather than this, so a close request from the view goes
        // through the registry lookup and not through a pointer to a session that may be gone.
        view_->SetCloseRequest([&registry, number = timerId_, serial = serial_] {
            registry.RequestOperatorClose(number, serial);
        });
    }
    // The delay timer fires once: it is killed, and the function is moved out of delayed_ before
    // it runs, so a function that calls After() again sets a new delayed_ that is not then wiped.
    window_ = std::make_unique<platform::MessageWindow>(nullptr, [this](int id) {
        if (id != kDelayTimer) {
            EvTimer(id);
            return;
        }
        window_->KillTimer(kDelayTimer);
        std::function<void()> fn = std::move(delayed_);
        delayed_ = nullptr;
        if (fn && !closing_) fn();
    });
    // The tick period comes from the context when it is set above zero, otherwise kTickMs.
    window_->SetTimer(timerId_, context_.tickMs > 0 ? context_.tickMs : kTickMs);
    SetTitle(service_ == SessionService::Smtp ? text::kSmtpWindowTitle : text::kPopWindowTitle);
}

TcpWnd::~TcpWnd() {
    window_.reset();  // the timer first: nothing ticks into a half-destroyed session
    hostInfo_.CancelHostRequest();
    CancelLookUps();
    out_.clear();
    transport_.reset();
    view_.reset();
    // Pairs with the Enter() that gave this session its serial.
    context_.registry.Leave();
}

// ---- the protocol's defaults --------------------------------------------------------------

void TcpWnd::HandleError(int code, const std::string& text, bool fatal) {
    // Logs the error code's reason string and then any extra text; only a fatal error marks the
    // session finished and calls the virtual DisConnect.
    UpdateSessionLog(SocketError(code).GetReasonString() + "\r\n");
    if (!text.empty()) UpdateSessionLog(text);
    if (fatal) {
        finished_ = true;
        DisConnect();
    }
}

// ---- connections ----------------------------------------------------------------------------

int TcpWnd::ConnectWithThis(platform::StreamSocket& accepted) {
    // Returns 1 once the accepted connection is adopted and allowed; 0 when notifications cannot
    // start or the firewall refuses the peer, in the second case with finished_ set but without
    // DisConnect here.
    socket_.AdoptConnection(accepted);
    static_cast<platform::SocketAddress&>(peer_) = socket_.GetPeerAddress();
    socket_.SetForwardWindow(this);
    if (socket_.StartRegularNotification() != 0) {
        HandleError(socket_.GetLastError(), "", true);
        return 0;
    }
    std::string ip = GetPeerAddressText();
    ShowPeer();
    if (!FirewallEditor::AllowConnection(context_.server, ip)) {
        UpdateSessionLog(text::Format(text::kFirewallAlert, ip.c_str()));
        finished_ = true;
        return 0;
    }
    UpdateSessionLog(text::Format(text::kAcceptingFrom, ip.c_str()));
    // The server role sends reads to ServerProcessing and makes IdleLimit ask the admission rules
    // instead of using the plain time-out.
    role_ = kRoleServer;
    connected_ = true;
    return 1;
}

int TcpWnd::ConnectToHost(const std::string& host, int port) {
    // An earlier look-up is cancelled so that its late answer, carrying the old id, is ignored by
    // DoHostNotification.
    if (hostRequest_ != 0) hostInfo_.CancelHostRequest(hostRequest_);
    hostRequest_ = 0;
    peer_.SetPort(static_cast<std::uint16_t>(port));
    hostName_ = host;
    CutTo(hostName_, kHostNameLength);
    if (View()) View()->SetHostName(hostName_);
    UpdateSessionLog(text::Format(text::kAttemptingConnection, hostName_.c_str()));
    // A dotted-decimal host connects at once; a name starts an asynchronous look-up and returns 1
    // while it is pending, the connection itself following in DoHostNotification.
    if (!INetSocketAddress::IsAddressDottedDecimal(host)) {
        UpdateSessionLog(text::Format(text::kDnsInProgress, hostName_.c_str()));
        hostRequest_ = hostInfo_.GetHostInfoAsync(
            host, [this](int id, int error) { DoHostNotification(id, error); });
        // A request id of -1 means the look-up could not be started, which ends the session.
        if (hostRequest_ == -1) {
            hostRequest_ = 0;
            socket_.CloseSocket();
            HandleError(hostInfo_.GetLastError(), text::kHostNotResolved, true);
            return 0;
        }
        return 1;
    }
    peer_.SetNetworkAddress(host);
    return Connect();
}

// With both families present it picks one of each, IPv6 first; otherwise up to kAddressesPerHost
// of the one family. For example six {a, b} and four {c} give {a, c}; six empty and four {c, d}
// give {c, d} if that count allows two; both empty give none.
std::vector<std::string> TcpWnd::PickAddresses(const platform::HostAddresses& addresses) {
    std::vector<std::string> picked;
    if (!addresses.six.empty() && !addresses.four.empty()) {
        picked = {addresses.six.front(), addresses.four.front()};
    } else {
        const std::vector<std::string>& one =
            addresses.six.empty() ? addresses.four : addresses.six;
        picked.assign(one.begin(), one.begin() + std::min(one.size(), kAddressesPerHost));
    }
    return picked;
}

// Resets the walk over a host's addresses; while walking_ is set, a failed connection attempt
// moves on to the next address instead of ending the session.
void TcpWnd::StartWalking(const std::string& host, int port) {
    CancelLookUps();
    if (hostRequest_ != 0) hostInfo_.CancelHostRequest(hostRequest_);
    hostRequest_ = 0;
    walking_ = true;
    addresses_.clear();
    nextAddress_ = 0;
    lastConnectError_.clear();
    connectPort_ = port;
    hostName_ = host;
    CutTo(hostName_, kHostNameLength);
    if (View()) View()->SetHostName(hostName_);
    UpdateSessionLog(text::Format(text::kAttemptingConnection, hostName_.c_str()));
}

// An empty pick ends the session with the resolver's first error, or "no address" when every
// answer was empty without error.
void TcpWnd::WalkAddresses(const platform::HostAddresses& addresses) {
    addresses_ = PickAddresses(addresses);
    if (addresses_.empty()) {
        walking_ = false;
        UpdateSessionLog(text::Format(text::kHostNotResolvedNamed, hostName_.c_str()));
        HostFailed(addresses.error.empty() ? "no address" : addresses.error);
        return;
    }
    TryNextAddress();
}

void TcpWnd::ConnectToAddresses(const std::string& host, const platform::HostAddresses& addresses,
                                int port) {
    StartWalking(host, port);
    WalkAddresses(addresses);
}

void TcpWnd::ResolveAndConnect(const std::string& host, int port) {
    StartWalking(host, port);
    platform::SocketAddress literal;
    // A literal address, or any host when there is no resolver, becomes the only entry; when the
    // text does not parse, the host text itself is that entry.
    if (platform::SocketAddress::FromText(host, 0, literal) || !context_.dns) {
        addresses_.push_back(literal.GetIpText().empty() ? host : literal.GetIpText());
        TryNextAddress();
        return;
    }
    UpdateSessionLog(text::Format(text::kDnsInProgress, hostName_.c_str()));
    // Both questions at once; the addresses are tried once both are answered.
    auto answers = std::make_shared<platform::HostAddresses>();
    // Both queries share the answers and a count of two; each callback fills its family, and only
    // the second to arrive clears lookUps_ and starts the walk.
    auto asked = std::make_shared<int>(2);
    for (platform::DnsType type : {platform::DnsType::kAaaa, platform::DnsType::kA}) {
        const bool six = type == platform::DnsType::kAaaa;
        lookUps_.push_back(context_.dns->Query(
            host, type, [this, six, answers, asked](const platform::DnsAnswer& answer) {
                (six ? answers->six : answers->four) = answer.addresses;
                // Only the first failing status is kept as the error; kNoData counts as an empty
                // answer, not as a failure.
                if (answer.status != platform::DnsStatus::kOk &&
                    answer.status != platform::DnsStatus::kNoData && answers->error.empty())
                    answers->error = answer.reason.empty() ? "no answer" : answer.reason;
                if (--*asked > 0) return;
                lookUps_.clear();
                WalkAddresses(*answers);
            }));
    }
}

// Lambdas in pending queries capture this, so the destructor and CloseWindow both cancel them
// through here.
void TcpWnd::CancelLookUps() {
    if (context_.dns) {
        for (int id : lookUps_) context_.dns->Cancel(id);
    }
    lookUps_.clear();
}

// Addresses that do not parse for the port are skipped; a Connect() that returns 1 is pending, and
// its outcome arrives as kFdConnect, which either ends the walk or calls back here.
void TcpWnd::TryNextAddress() {
    while (nextAddress_ < addresses_.size()) {
        const std::string ip = addresses_[nextAddress_++];
        platform::SocketAddress to;
        if (!platform::SocketAddress::FromText(ip, static_cast<std::uint16_t>(connectPort_), to))
            continue;
        static_cast<platform::SocketAddress&>(peer_) = to;
        if (ip != hostName_)
            UpdateSessionLog(text::Format(text::kHostResolvedTo, hostName_.c_str(), ip.c_str()));
        ShowPeer();
        idleTicks_ = 0;  // each address has the whole time-out to answer
        if (Connect()) return;
        // Connect() has said why; the next address is tried at once.
        if (closing_) return;
    }
    // Reached only when every address has been used up without a pending connection.
    walking_ = false;
    HostFailed(lastConnectError_.empty() ? "connection failed" : lastConnectError_);
}

// Acts only during a walk: the attempt's socket is dropped, its reason kept as the last error, and
// the next address gets a fresh idle count.
void TcpWnd::ConnectAttemptTimedOut() {
    if (!walking_ || closing_) return;
    lastConnectError_ = SocketError(10060).GetReasonString();
    UpdateSessionLog(lastConnectError_ + "\r\n");
    socket_.CloseSocket();
    idleTicks_ = 0;
    TryNextAddress();
}

void TcpWnd::HostFailed(const std::string& reason) {
    UpdateSessionLog(reason + "\r\n");
    finished_ = true;
    DisConnect();
}

// Returns 1 when the connection is made or still under way (would-block), 0 after a failure; every
// per-connection state is reset first, so a retry on the next address starts clean.
int TcpWnd::Connect() {
    // A new connection starts in clear, with nothing of an earlier attempt left over.
    transport_ = std::make_unique<PlainTransport>(socket_);
    switchPending_ = false;
    closeDeferred_ = false;
    out_.clear();
    outBytes_ = 0;
    received_.clear();
    connected_ = false;
    // While walking a host's addresses a failure here moves on to the next address.
    auto fail = [this](const char* step) {
        const int code = socket_.GetLastError();
        if (walking_) {
            lastConnectError_ = SocketError(code).GetReasonString();
            UpdateSessionLog(lastConnectError_ + "\r\n");
            if (step && *step) UpdateSessionLog(step);
            socket_.CloseSocket();
        } else {
            HandleError(code, step ? step : "", true);
        }
        return 0;
    };
    // A socket left from an earlier attempt is closed by CreateSocket.
    socket_.SetSocketStyle(peer_.GetFamily() == platform::kAddressFamilyInet6
                               ? platform::kAddressFamilyInet6
                               : platform::kAddressFamilyInet,
                           1, 0);
    if (socket_.CreateSocket() != 0) return fail("");
    socket_.SetForwardWindow(this);
    if (socket_.StartRegularNotification() != 0) return fail("");
    const platform::SocketAddress any = platform::SocketAddress::Any(
        peer_.IsInet6() ? platform::kAddressFamilyInet6 : platform::kAddressFamilyInet, 0);
    if (socket_.BindSocket(any) != 0) return fail(text::kErrorBinding);
    // A non-blocking connect normally reports would-block; that is not a failure, and the result
    // comes later as kFdConnect.
    if (socket_.Connect(peer_) != 0 && socket_.GetLastError() != platform::kWsaEWouldBlock)
        return fail(text::kErrorConnecting);
    return 1;
}

// ---- events -----------------------------------------------------------------------------------

void TcpWnd::DoHostNotification(int request, int error) {
    // Only the answer to the look-up this session is waiting for counts, and only once.
    if (closing_ || request == 0 || request != hostRequest_) return;
    // Clearing the id first makes a second notification for the same request fall through the
    // check above.
    hostRequest_ = 0;
    if (!hostInfo_.IsCompleted()) hostInfo_.CancelHostRequest(request);
    // Where else mail might go is the outbound hop list's business, not the connection's: a
    // session here connects to the host it was given, or ends.
    if (error == 0) {
        // Only the first IPv4 address of the entry is used, and the official name replaces the
        // name that was asked for.
        const platform::HostEntry& entry = hostInfo_.GetHostEntry();
        std::uint32_t address = entry.GetNthINetAddress(0);
        peer_.SetNetworkAddress(address);
        std::string dotted = INetSocketAddress::ConvertAddress(address);
        std::string official = entry.officialName;
        CutTo(official, kHostNameLength);
        UpdateSessionLog(text::Format(text::kHostResolvedTo, official.c_str(), dotted.c_str()));
        hostName_ = official;
        ShowPeer();
        if (View()) View()->SetHostName(hostName_);
        Connect();  // a failed Connect() has ended the session already
        return;
    }
    // Unknown-host answers are logged by name; POP sessions then end without an error report,
    // while others report that there is no host for the mail.
    if (error == platform::kWsaHostNotFound || error == platform::kWsaTryAgain ||
        error == platform::kWsaNoData) {
        UpdateSessionLog(text::Format(text::kHostNotResolvedNamed, hostName_.c_str()));
        if (service_ == SessionService::Pop) {
            finished_ = true;
            DisConnect();
            return;
        }
        HandleError(error, text::kNoHostForMail, true);
        return;
    }
    HandleError(error, "", true);
}

int TcpWnd::DoSocketNotification(int handle, int event, int error) {
    // Events for a handle that is no longer the socket's, such as one closed during a walk, are
    // ignored; the return value is always 1.
    if (closing_ || handle != socket_.GetHandle()) return 1;
    switch (event) {
        case platform::kFdConnect:
            if (error == 0) {
                ShowPeer();
                connected_ = true;
                walking_ = false;
            } else if (walking_) {
                // This address refused or cannot be reached: the next one, then the protocol.
                lastConnectError_ = SocketError(error).GetReasonString();
                UpdateSessionLog(lastConnectError_ + "\r\n");
                socket_.CloseSocket();
                TryNextAddress();
            } else {
                // Nothing else to try here, so the session ends now rather than at its
                // time-out (an outbound session's next hop is chosen by its owner).
                HandleError(error, text::kErrorAttemptingConnect, true);
            }
            break;
        case platform::kFdRead:
            if (error != 0) {
                HandleError(error, text::kErrorReading, true);
            } else {
                ReadData();
            }
            break;
        case platform::kFdWrite:
            if (error != 0) {
                HandleError(error, text::kErrorWriting, true);
            } else {
                // After writing, AfterSending restarts reading that was paused for output once the
                // queue has drained below the pause limit.
                SendData();
                AfterSending();
            }
            break;
        case platform::kFdClose:
            if (error != 0) {
                HandleError(error, text::kErrorClosing, true);
            } else if (readPaused_ && transport_->HasBufferedInput()) {
                // What the peer sent before it closed is still being read: the end comes
                // once it has been handled.
                closeDeferred_ = true;
            } else {
                Display(text::Format(text::kClosedByRemote, handle));
                finished_ = true;
                DisConnect();
            }
            break;
        default:
            break;  // out-of-band data is not used
    }
    return 1;
}

void TcpWnd::EvTimer(int timerId) {
    if (closing_) return;
    // The lifetime cap ends any session, however busy; the idle check follows.
    if (++lifeTicks_ >= kLifetimeTicks) {
        UpdateSessionLog(text::kLifetimeReached);
        DoTimeOutEvent(timerId);
        return;
    }
    ++idleTicks_;
    // The limit holds as it is now: a session idle for a minute when the places fill up goes
    // at once if it has not got going.
    const int limit = IdleLimit();
    // The countdown shows the remaining ticks split by 60, for example 75 left shows 1 and 15.
    const long left = std::max(0, limit - idleTicks_);
    if (View()) View()->SetCountdown(text::Format(text::kInactivityTimeout, left / 60, left % 60));
    if (idleTicks_ < limit) return;
    // When the admission limit is below the usual time-out, the log says the session was dropped
    // for idling while places were short.
    if (limit < kTimeoutTicks) UpdateSessionLog(text::Format(text::kIdleWhileBusy, idleTicks_));
    DoTimeOutEvent(timerId);
}

SessionAdmission::Stage TcpWnd::GetStage() const {
    using Stage = SessionAdmission::Stage;
    // Checked in this order: handshake (or a pending switch to TLS), then no command line yet,
    // then whether the protocol is engaged.
    if (switchPending_ || transport_->IsHandshaking()) return Stage::kHandshake;
    if (!commandSeen_) return Stage::kNoCommand;
    return IsEngaged() ? Stage::kEngaged : Stage::kNoTransaction;
}

int TcpWnd::IdleLimit() const {
    // The server's own connections keep the usual time-out: their places are their own.
    if (role_ != kRoleServer) return kTimeoutTicks;
    return context_.registry.Admission().IdleLimit(GetStage());
}

// ---- receiving ----------------------------------------------------------------------------------

void TcpWnd::ReadData() {
    // Does nothing once closing or without a socket; subclasses may also call it again through
    // ResumeReading.
    if (closing_ || socket_.GetHandle() == platform::kInvalidSocket) return;
    if (switchPending_) {
        // Nothing is read between STARTTLS's reply and the handshake.
        readPaused_ = true;
        return;
    }
    // A TLS transport may hold more than one read's worth; it is read until it has no more.
    for (;;) {
        // Room is what is left of kReceiveBufferSize; a full buffer, or too much output waiting
        // for the peer, pauses reading until room or output drains.
        std::size_t room = kReceiveBufferSize - std::min(received_.size(), kReceiveBufferSize);
        if (room == 0 || outBytes_ >= kOutputPauseLimit) {
            // Not reading leaves read notifications unarmed: nothing spins while paused.
            readPaused_ = true;
            return;
        }
        readPaused_ = false;
        char chunk[kReadSize];
        // Read takes the room as the length and replaces it with the number of bytes read, while
        // the return value carries the error.
        int length = static_cast<int>(std::min(room, kReadSize));
        int code = transport_->Read(chunk, length);
        if (code == Transport::kTransportFailure) {
            TransportFailed();
            return;
        }
        if (code != 0) {
            HandleError(code, text::kErrorReading, true);
            return;
        }
        CheckEstablished();
        if (closing_) return;
        // No bytes: either nothing more is available now, or, after a deferred close, the peer's
        // end, which now ends the session.
        if (length <= 0) {
            if (closeDeferred_) {
                Display(text::Format(text::kClosedByRemote, socket_.GetHandle()));
                finished_ = true;
                DisConnect();
            }
            return;
        }
        const std::size_t n = static_cast<std::size_t>(length);
        // Only a chunk holding a line end while not in message data counts as a command line;
        // commandSeen_ then moves GetStage past kNoCommand.
        const bool commandLine = !ReceivingData() && std::memchr(chunk, '\n', n) != nullptr;
        if (commandLine) commandSeen_ = true;
        received_.append(chunk, n);
        // inRead_ keeps ResumeReading and SwitchTransport from entering ReadData again while the
        // protocol processes this chunk.
        inRead_ = true;
        if (role_ == kRoleServer) {
            ServerProcessing();
        } else {
            ClientProcessing();
        }
        inRead_ = false;
        // Counted once the protocol has seen the lines: whether they changed anything.
        NoteProgress(n, commandLine);
        // Goes round again only while the transport may still hold input, which a TLS transport
        // can after one socket read.
        if (closing_ || switchPending_ || !transport_->MayHaveMoreInput()) return;
    }
}

// Clamps to what is held; for example with 10 bytes held, ConsumeReceived(25) empties received_.
void TcpWnd::ConsumeReceived(std::size_t n) {
    received_.erase(0, std::min(n, received_.size()));
}

void TcpWnd::ResumeReading() {
    if (readPaused_ && !inRead_ && !closing_) ReadData();
}

// ---- sending ------------------------------------------------------------------------------------

int TcpWnd::SendData(std::string_view text) {
    // Returns how much of the text left during this call, capped at its size. With nothing queued,
    // 100 bytes and 60 written give 60; with 50 queued before and 120 written give min(100, 120) =
    // 100.
    if (closing_ || text.empty()) return 0;
    // Queued text past kOutputLimit means the peer is not reading; the session ends rather than
    // growing without bound.
    if (outBytes_ + text.size() > kOutputLimit) {
        HandleError(platform::kWsaENoBufs, text::kPeerNotReading, true);
        return 0;
    }
    std::size_t before = outBytes_ + text.size();
    Outgoing item;
    item.bytes.assign(text);
    Queue(std::move(item));
    Pump(false);
    return static_cast<int>(std::min(text.size(), before - std::min(before, outBytes_)));
}

// The transfer item starts with no bytes, so Pump finds it "sent" and asks NextChunk for the first
// encoded chunk; transferPhase_ goes from 1 here to 2 in FinishTransfer.
bool TcpWnd::StartTransfer(const std::string& path, std::unique_ptr<TransferEncoder> encoder) {
    if (closing_ || !encoder) return false;
    auto transfer = std::make_unique<Transfer>();
    transfer->file.reset(std::fopen(path.c_str(), "rb"));
    if (!transfer->file) return false;
    transfer->path = path;
    transfer->encoder = std::move(encoder);
    transferPhase_ = 1;
    Outgoing item;
    item.transfer = std::move(transfer);
    Queue(std::move(item));
    Pump(false);
    return true;
}

int TcpWnd::SendData() {
    if (closing_) return kNothingToSend;
    return Pump(false);
}

// outBytes_ counts only literal bytes queued; transfer chunks are never added, and Pump subtracts
// only for non-transfer items, so the two stay matched.
void TcpWnd::Queue(Outgoing item) {
    outBytes_ += item.bytes.size();
    out_.push_back(std::move(item));
}

// Bytes the transport still buffers are flushed first. With closing set no switch is made, no new
// chunk is read and errors are returned without ending the session; returns kTransferDone when a
// transfer ended during this call.
int TcpWnd::Pump(bool closing) {
    int flushed = transport_->Flush();
    if (flushed == platform::kWsaEWouldBlock) return flushed;
    if (flushed != 0) {
        if (closing) return flushed;
        if (flushed == Transport::kTransportFailure) {
            TransportFailed();
        } else {
            HandleError(flushed, text::kErrorWriting, true);
        }
        return flushed;
    }
    if (out_.empty()) return kNothingToSend;
    int result = kNothingToSend;
    while (!out_.empty()) {
        Outgoing& head = out_.front();
        // A switch sits at its place in the queue, so everything queued before it, such as the
        // STARTTLS reply, goes out over the old transport.
        if (head.switchTo) {
            if (closing) break;
            std::unique_ptr<Transport> next = std::move(head.switchTo);
            out_.pop_front();
            SwitchTransport(std::move(next));
            if (closing_) return kNothingToSend;
            continue;
        }
        if (head.sent == head.bytes.size()) {
            if (head.transfer && !head.transfer->exhausted) {
                if (closing) break;  // no new chunks once the session is closing
                if (!NextChunk(head)) return kNothingToSend;
                continue;
            }
            bool wasTransfer = head.transfer != nullptr;
            out_.pop_front();
            if (wasTransfer) {
                FinishTransfer();
                if (closing_) return kTransferDone;
                result = kTransferDone;
            }
            continue;
        }
        std::size_t remaining = head.bytes.size() - head.sent;
        // Each write is capped at 1 << 30 bytes so that the length fits in an int.
        int length = static_cast<int>(std::min<std::size_t>(remaining, 1u << 30));
        int code = transport_->Write(head.bytes.data() + head.sent, length);
        if (code == platform::kWsaEWouldBlock) return code;  // resumed on write readiness
        if (code != 0) {
            if (closing) return code;
            if (code == Transport::kTransportFailure) {
                TransportFailed();
            } else if (head.transfer) {
                UpdateSessionLog(text::kErrorWritingTransfer);
                finished_ = true;
                DisConnect();
            } else {
                HandleError(code, text::kErrorWriting, true);
            }
            return code;
        }
        // Write reports the count written through length; zero written is treated like would-block
        // and resumed on write readiness.
        if (length <= 0) return platform::kWsaEWouldBlock;
        head.sent += static_cast<std::size_t>(length);
        if (!closing) NoteProgress(static_cast<std::size_t>(length));
        if (head.transfer) {
            transferredBytes_ += length;
            ShowBytes();
        } else {
            outBytes_ -= static_cast<std::size_t>(length);
        }
    }
    return result;
}

// Reads one chunk and encodes it into the item's bytes; returns false only after a read error has
// ended the session.
bool TcpWnd::NextChunk(Outgoing& item) {
    Transfer& t = *item.transfer;
    char chunk[kChunkSize];
    std::size_t n = std::fread(chunk, 1, sizeof chunk, t.file.get());
    if (std::ferror(t.file.get())) {
        // Never end a message that was not read whole as if it were complete.
        UpdateSessionLog(text::Format(text::kTransferReadError, t.path.c_str()));
        TransferReadFailed();
        finished_ = true;
        DisConnect();
        return false;
    }
    item.bytes.clear();
    item.sent = 0;
    if (n > 0) t.encoder->Encode(std::string_view(chunk, n), item.bytes);
    // The end is known when a read comes back short, the next byte is the end of file, or the
    // encoder wants no more.
    int next = n < sizeof chunk || t.encoder->Done() ? EOF : std::fgetc(t.file.get());
    if (next == EOF) {
        t.exhausted = true;
        t.encoder->Finish(item.bytes);
    } else {
        std::ungetc(next, t.file.get());
    }
    return true;
}

// TransferCompleted is the hook that a subclass sees; it is not called once the session is
// closing.
void TcpWnd::FinishTransfer() {
    UpdateSessionLog(text::kTransferComplete);
    transferPhase_ = 2;
    if (!closing_) TransferCompleted();
}

// A command line counts as progress at once; other traffic only after kProgressBytes have built
// up, and then the counter starts again.
void TcpWnd::NoteProgress(std::size_t bytes, bool commandLine) {
    progress_ += bytes;
    if (!commandLine && progress_ < kProgressBytes) return;
    progress_ = 0;
    // A run of commands that change nothing, and the replies to them, are no progress.
    if (IdleCommandsInARow() > SessionAdmission::kIdleCommandsAllowed) return;
    idleTicks_ = 0;
}

void TcpWnd::AfterSending() {
    if (closing_) return;
    if (readPaused_ && outBytes_ < kOutputPauseLimit) ReadData();
}

// ---- TLS
// ------------------------------------------------------------------------------------------

bool TcpWnd::StartTls(const TlsContext& context, bool server, const std::string& serverName) {
    // Refused while closing, while a switch is pending or when already secure; a transport whose
    // ErrorText is set after construction could not be made.
    if (closing_ || switchPending_ || transport_->IsSecure()) return false;
    auto next = std::make_unique<TlsTransport>(socket_, context, server, serverName);
    if (!next->ErrorText().empty()) return false;
    // Bytes received after the command in the same read were sent in clear, before the
    // handshake: they are no part of the protected session.
    received_.clear();
    // switchPending_ pauses reading until Pump reaches the switch item, so nothing is read under
    // the old transport after the reply.
    switchPending_ = true;
    Outgoing item;
    item.switchTo = std::move(next);
    Queue(std::move(item));
    Pump(false);
    return true;
}

void TcpWnd::SwitchTransport(std::unique_ptr<Transport> next) {
    transport_ = std::move(next);
    switchPending_ = false;
    // In the client role this side opens the handshake; in the server role it waits for the peer's
    // hello, which may already be waiting to be read.
    if (role_ != kRoleServer) {
        int code = static_cast<TlsTransport&>(*transport_).Start();
        if (code == Transport::kTransportFailure) {
            TransportFailed();
            return;
        }
        if (code != 0) {
            HandleError(code, text::kErrorWriting, true);
            return;
        }
    }
    // The peer's hello may be waiting already.
    if (readPaused_ && !inRead_) ReadData();
}

void TcpWnd::CheckEstablished() {
    // TakeEstablished reports the handshake's end once; output queued during the handshake is
    // pumped once it is done.
    if (!transport_->TakeEstablished()) return;
    TlsEstablished();
    if (!closing_ && !out_.empty()) Pump(false);
}

void TcpWnd::TlsEstablished() {
    UpdateSessionLog(text::Format(text::kTlsEstablished, transport_->Version().c_str()));
}

void TcpWnd::TransportFailed() {
    std::string reason = transport_->ErrorText();
    UpdateSessionLog(reason + "\r\n");
    TlsFailed(reason);
}

// The default ends the session; subclasses may override it to do more with the reason.
void TcpWnd::TlsFailed(const std::string&) {
    finished_ = true;
    DisConnect();
}

bool TcpWnd::IsLoopbackPeer() const {
    const std::string ip = GetPeerAddressText();
    // Only the 127. prefix and ::1 are matched; an IPv4 address carried in IPv6 shows as IPv4
    // text, so it matches too.
    return ip.rfind("127.", 0) == 0 || ip == "::1";
}

// Holds one delayed function at a time: a second call replaces the first and restarts the timer.
// The delay is at least 1 ms, so After(0, f) runs f after 1 ms, never inside the call.
void TcpWnd::After(int ms, std::function<void()> fn) {
    if (closing_) return;
    delayed_ = std::move(fn);
    window_->SetTimer(kDelayTimer, std::max(1, ms));
}

bool TcpWnd::IsSecure() const {
    // Secure only once the handshake has ended, not merely while a TLS transport is in place.
    return transport_->IsSecure() && !transport_->IsHandshaking();
}

std::string TcpWnd::GetTlsVersion() const {
    return transport_->IsSecure() ? transport_->Version() : std::string();
}

// ---- ending
// ---------------------------------------------------------------------------------------

void TcpWnd::CloseWindow() {
    if (closing_) return;
    // Set first, so events and callbacks arriving during teardown return at once.
    closing_ = true;
    window_->KillTimer(timerId_);
    window_->KillTimer(kDelayTimer);
    delayed_ = nullptr;
    hostInfo_.CancelHostRequest();
    CancelLookUps();
    // Pump(true) flushes what the socket takes now without starting new chunks or switches; the
    // rest of the queue is then dropped.
    Pump(true);  // what the socket takes now still reaches the peer
    transport_->Close();
    out_.clear();
    outBytes_ = 0;
    socket_.CloseSocket();
    // Released last, after timers, look-ups, transport and socket are shut.
    context_.registry.Release(*this);
}

// ---- the operator ----------------------------------------------------------------------------

void TcpWnd::OperatorClose() {
    // The question runs the loop while it is open, so the number and serial are copied first and
    // the session is found again through the registry rather than through this.
    if (closing_ || asking_ || endAfterSave_) return;
    SessionRegistry& registry = context_.registry;
    const int number = timerId_;
    const std::uintptr_t serial = serial_;
    asking_ = true;
    const bool yes = context_.console.AskYesNo(platform::kTitleQuestion, text::kSmtpCloseQuestion);
    // The loop ran while the question was open: this session is used again only if it lives.
    TcpWnd* self = registry.Find(number, serial);
    if (!self) return;
    self->asking_ = false;
    if (!yes || self->closing_) return;
    self->UpdateSessionLog(text::kClosedByOperator);
    // A session saving a message is ended by EndAfterSave once the save is over, not now.
    if (self->IsSaving()) {
        self->endAfterSave_ = true;
        return;
    }
    self->finished_ = true;
    self->DisConnect();
}

// Returns true when an operator close was waiting and has now ended the session.
bool TcpWnd::EndAfterSave() {
    if (!endAfterSave_ || closing_) return false;
    finished_ = true;
    DisConnect();
    return true;
}

// ---- display ----------------------------------------------------------------------------------

std::string TcpWnd::GetPeerAddressText() const {
    // IPv4 or IPv6 (an IPv4 address carried in IPv6 as the IPv4 text).
    if (peer_.IsInet6()) return peer_.GetIpText();
    return INetSocketAddress::ConvertAddress(peer_.GetNetworkAddress());
}

void TcpWnd::ShowPeer() {
    if (View()) View()->SetPeerAddress(GetPeerAddressText());
}

void TcpWnd::ShowBytes() {
    if (View()) View()->SetBytes(transferredBytes_);
}

void TcpWnd::AppendTranscript(const std::string& line) {
    if (View()) View()->AppendTranscript(line);
    // The head of the transcript is kept until it and the caused lines reach kSessionLogLimit;
    // after that every line goes to the tail, even a short one that would still fit.
    if (transcriptTail_.empty() &&
        transcriptBytes_ + causedBytes_ + line.size() <= kSessionLogLimit) {
        transcript_.push_back(line);
        transcriptBytes_ += line.size();
        return;
    }
    // Past the limit only the last lines are kept; the others are counted.
    transcriptTail_.push_back(line);
    tailBytes_ += line.size();
    // The tail is trimmed from the front to kSessionLogTail bytes, but its last line always stays;
    // dropped lines are counted for the omitted marker.
    while (tailBytes_ > kSessionLogTail && transcriptTail_.size() > 1) {
        tailBytes_ -= transcriptTail_.front().size();
        omittedBytes_ += transcriptTail_.front().size();
        ++omittedLines_;
        transcriptTail_.pop_front();
    }
}

long long TcpWnd::NowMs() const {
    // The injected clock is taken as seconds and scaled to milliseconds.
    if (context_.clock) return static_cast<long long>(context_.clock()) * 1000;
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void TcpWnd::LogCaused(const std::string& line) {
    // Caused lines share kSessionLogLimit with the transcript; past it they are only counted for
    // WriteHeldCount.
    if (transcriptBytes_ + causedBytes_ + line.size() > kSessionLogLimit) {
        ++heldLines_;
        return;
    }
    causedBytes_ += line.size();
    Display(line);
}

void TcpWnd::LogRefusal(const std::string& line) {
    const long long now = NowMs();
    // At most one refusal line per second: refusals at 0, 400 and 1200 ms log the first, hold the
    // second and log the third after a held-count line of 1.
    if (now - lastRefusalMs_ < 1000) {
        ++heldLines_;
        return;
    }
    lastRefusalMs_ = now;
    WriteHeldCount();
    LogCaused(line);
}

void TcpWnd::WriteHeldCount() {
    if (heldLines_ == 0) return;
    // std::exchange reads the held count and resets it in one step, so each held line is reported
    // once.
    const std::string line =
        text::Format(text::kClientLinesLeftOut, std::exchange(heldLines_, 0), GetPeerAddressText());
    // Said even past the share: one short line stands for all that was left out.
    causedBytes_ += line.size();
    Display(line);
}

// Writes the held count, then the kept head, the omitted marker when lines were dropped, and the
// tail, in that order.
void TcpWnd::LogSessionTranscript() {
    WriteHeldCount();
    Display("\r\n");
    auto log = [this](const std::string& line) {
        if (line.empty()) return;
        // Each line once, ended by one line end (most transcript texts carry their own).
        bool ended = line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0;
        Display(ended ? line : line + "\r\n");
    };
    for (const std::string& line : transcript_) log(line);
    if (omittedLines_ > 0) {
        log(text::Format(
            text::kTranscriptLine, socket_.GetHandle(),
            text::Format(text::kTranscriptOmitted, std::to_string(omittedBytes_).c_str(),
                         std::to_string(omittedLines_).c_str())
                .c_str()));
    }
    for (const std::string& line : transcriptTail_) log(line);
}

void TcpWnd::SetTitle(const std::string& title) {
    if (View()) View()->SetTitle(title);
}

void TcpWnd::SetSender(const std::string& sender) {
    sender_ = sender;
    if (View()) View()->SetSender(sender_);
}

void TcpWnd::SetRecipients(std::vector<std::string> recipients) {
    recipients_ = std::move(recipients);
    if (View()) View()->SetRecipients(recipients_);
}

void TcpWnd::AddTransferredBytes(long bytes) {
    transferredBytes_ += bytes;
    ShowBytes();
}

void TcpWnd::Display(const std::string& text) {
    context_.server.Display(text);
}

}  // namespace korvane
