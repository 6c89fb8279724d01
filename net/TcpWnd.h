#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/ServerContext.h"
#include "net/SessionAdmission.h"
#include "platform/DnsMessage.h"
#include "platform/HostInfoManager.h"
#include "platform/Socket.h"
#include "platform/SocketAddress.h"

namespace korvane {

namespace platform {
class MessageWindow;
class OperatorConsole;
}  // namespace platform

class Setup;
class SessionRegistry;
class SessionView;
class SessionViewFactory;
class TlsContext;
class LoginThrottle;
class TlsCredentials;

namespace platform {
class DnsResolver;
class FlushWorker;
}  // namespace platform
class TransferEncoder;
class Transport;

enum class SessionService { Smtp, Pop };

// What every session needs from the engine; the owner of the listeners fills it in once.
struct SessionContext {
    ServerContext server;  // the program directory, the configuration, event lines
    Setup& setup;          // the configuration
    platform::OperatorConsole& console;
    SessionRegistry& registry;
    SessionViewFactory* views = nullptr;
    TlsCredentials* tls = nullptr;         // the certificate and key; null: no TLS
    LoginThrottle* logins = nullptr;       // failed logins per client address
    platform::DnsResolver* dns = nullptr;  // look-ups of outbound sessions; null: the system's
    // The time failed attempts and the retry schedule are held against; null: the system's.
    std::function<std::time_t()> clock = nullptr;
    // The period of every session's tick, in milliseconds (0: a second, TcpWnd::kTickMs). Tests
    // that tick sessions by hand set a long one, so no tick of the clock comes between theirs.
    int tickMs = 0;
    // Removes the messages a POP3 session deleted, durably and off the loop (a directory flush
    // waits for the disk, an unlink can take a millisecond on a disk that discards freed
    // blocks), and hands out the spare files received mail is written over; null: removed
    // right there, and every copy is a new file.
    platform::FlushWorker* flushWorker = nullptr;
};

// How the connection came in: which listener accepted it.
enum class SessionEntry { kPlain, kImplicitTls, kSubmission };

// One TCP connection, accepted or opened, and the base of the protocol sessions. It owns the
// socket, the receive buffer, the outgoing queue, the file being transferred, the host look-up
// and the inactivity time-out, and turns socket events into calls of the operations each
// protocol supplies.
//
// Every byte goes through the session's Transport (plain, or TLS after STARTTLS or on an
// implicit-TLS port); the session never reads or writes its socket itself.
//
// Receiving: each read takes at most 4096 bytes into a receive buffer of at most 8192 bytes,
// kept as bytes (NULs included), and hands it to ServerProcessing (role 1) or ClientProcessing.
// The protocol takes what it has handled out of the buffer; while the buffer is full, or while
// the peer leaves more than 64 KiB of what was sent to it unread, reading pauses (the rest
// waits in the system) and resumes when there is room again.
//
// Sending: lines (SendData(text)) and files (StartTransfer) go out in the order they were
// given; what the socket does not take at once is kept and sent on write readiness, so no
// reply is ever dropped and no reply is mixed into a file being sent. A file goes out in chunks
// of at most 4096 bytes through its TransferEncoder. Past 16 MiB unsent the session ends.
//
// Time: a tick every second counts the seconds without progress (a complete command line that
// is not one of a run of commands that change nothing, or kProgressBytes moved either way) and
// the session's lifetime. An idle session ends at the limit its SessionAdmission gives it: five
// minutes, but for an inbound session that has not got going (TLS handshake, no command yet,
// no transaction or login) much less while the inbound places are nearly all taken. Progress
// only resets a counter: nothing is re-armed per command.
//
// Life: the session counts in its SessionRegistry from construction to destruction. It ends
// through DisConnect, which the protocol implements and which finishes with CloseWindow: from
// then on no callback reaches it, and the registry destroys it on a later turn of the loop.
// The operator may end it by closing its window (OperatorClose).
class TcpWnd : public platform::SocketEventTarget {
  public:
    static constexpr int kRoleServer = 1;
    static constexpr int kRoleClient = 2;
    // One tick a second; the usual inactivity time-out is 300 of them.
    static constexpr int kTickMs = 1000;
    static constexpr int kTimeoutTicks = SessionAdmission::kIdleSeconds;
    // The inactivity time-out starts again only on progress: a complete command line, or this
    // many bytes moved (either way) since it last started. A peer that sends a byte now and
    // then cannot hold its session for ever.
    static constexpr std::size_t kProgressBytes = 512;
    // Whatever the traffic, a session ends after this many ticks (3 hours): a 50 MB message
    // still passes over a link of 40 kbit/s.
    static constexpr int kLifetimeTicks = 3 * 3600;
    static constexpr std::size_t kReceiveBufferSize = 8192;
    static constexpr std::size_t kReadSize = 4096;
    static constexpr std::size_t kChunkSize = 4096;
    static constexpr std::size_t kOutputPauseLimit = 64 * 1024;
    static constexpr std::size_t kOutputLimit = 16 * 1024 * 1024;
    // What one session's transcript gives the log: its first 64 KiB, then one line saying how
    // much was left out, then its last lines (up to 4 KiB); a client that talks for hours
    // cannot flush the log away.
    static constexpr std::size_t kSessionLogLimit = 64 * 1024;
    static constexpr std::size_t kSessionLogTail = 4 * 1024;
    // Results of SendData(): the transfer completed, or there was nothing to send.
    static constexpr int kTransferDone = 2;
    static constexpr int kNothingToSend = 3;

    // timerId is the session's window number (1 to 1000).
    TcpWnd(SessionContext& context, int timerId, SessionService service);
    ~TcpWnd() override;
    TcpWnd(const TcpWnd&) = delete;
    TcpWnd& operator=(const TcpWnd&) = delete;

    // ---- what each protocol supplies ------------------------------------------------------
    // Ends the session: the summary and transcript to the log, then CloseWindow().
    virtual void DisConnect() = 0;
    // Received bytes are waiting in ReceiveBuffer().
    virtual void ServerProcessing() = 0;
    virtual void ClientProcessing() = 0;
    virtual void SendGreeting() = 0;
    // Appends a text to the transcript, in the protocol's own form ("[%d] %s").
    virtual void UpdateSessionLog(const std::string& text) = 0;
    virtual void RouteBack() {}
    // The reason text of the code and then the text (when not empty) to the transcript; a
    // fatal error sets the finished flag and calls DisConnect.
    virtual void HandleError(int code, const std::string& text, bool fatal);
    virtual void DoTimeOutEvent(int timerId) = 0;
    // True while the peer sends message data rather than command lines: a line end then is no
    // progress by itself.
    virtual bool ReceivingData() const { return false; }
    // True once the peer has a mail transaction open or has logged in: the session has got
    // going and keeps the usual time-out however busy the server is.
    virtual bool IsEngaged() const { return true; }
    // How many commands that change nothing (NOOP, RSET, HELP, VRFY, ...) the peer has sent in a
    // row, the last line included: past SessionAdmission::kIdleCommandsAllowed they are no
    // progress.
    virtual int IdleCommandsInARow() const { return 0; }

    // ---- connections -----------------------------------------------------------------------
    // Takes over an accepted connection (the accepted socket is left without a handle) and
    // asks the firewall; 1 when the session may greet the peer, 0 when it must be closed.
    int ConnectWithThis(platform::StreamSocket& accepted);
    // Connects to a host given by name or dotted address (the POP3 collector); 1 while under
    // way, 0 on failure. A host that cannot be found or reached ends the session.
    int ConnectToHost(const std::string& host, int port);
    // Resolves the host (its AAAA and A records through the DNS resolver of the context; an
    // address answers itself) and connects to its addresses in turn, IPv6 first, until one
    // takes the connection; when none does, or the host has none, HostFailed(reason) tells the
    // protocol. Nothing else is tried here: which host comes next is the protocol's choice.
    // At most kAddressesPerHost addresses of a host are tried (PickAddresses).
    void ResolveAndConnect(const std::string& host, int port);
    // The same with the host's addresses known already.
    void ConnectToAddresses(const std::string& host, const platform::HostAddresses& addresses,
                            int port);
    static constexpr std::size_t kAddressesPerHost = 2;
    // The addresses of a host to try, in order: the first IPv6 and the first IPv4 address where
    // it has both, else its first two; a host with hundreds of addresses costs no more.
    static std::vector<std::string> PickAddresses(const platform::HostAddresses& addresses);
    // Creates, arms, binds and connects the socket to the peer address; 1 or 0.
    int Connect();

    // ---- data --------------------------------------------------------------------------------
    void ReadData();
    // Queues one protocol text and sends what the socket takes now; the bytes sent at once.
    int SendData(std::string_view text);
    // Sends what is queued: kNothingToSend, kTransferDone, 10035 (waiting for the socket) or
    // the error code that ended the session.
    int SendData();
    // Queues the file at path to be sent through the encoder, after everything queued before;
    // false when the file cannot be opened.
    bool StartTransfer(const std::string& path, std::unique_ptr<TransferEncoder> encoder);

    // ---- the operator ------------------------------------------------------------------------
    // The operator closes the session's window (the registry calls this on a turn of the loop
    // of its own). A session that has not ended asks the operator whether to end it; yes ends
    // it as any end does (DisConnect, with the finished flag set), no keeps it. The question
    // lets the loop run, so the session may end, or be gone, before the answer comes; then
    // nothing more happens. A session saving received mail ends right after the save has been
    // answered.
    void OperatorClose();

    // ---- TLS -------------------------------------------------------------------------------
    // Puts TLS under the session once everything queued so far has gone out in clear (the
    // reply that allowed it); nothing is read until then. A client starts the handshake at
    // once; TlsEstablished follows when it completes, TlsFailed when it fails.
    bool StartTls(const TlsContext& context, bool server, const std::string& serverName = {});
    bool IsSecure() const;
    // "TLSv1.3"; empty for a plain connection.
    std::string GetTlsVersion() const;
    Transport& GetTransport() { return *transport_; }
    void SetEntry(SessionEntry entry) { entry_ = entry; }
    SessionEntry GetEntry() const { return entry_; }
    // The peer is on this machine (127.0.0.0/8).
    bool IsLoopbackPeer() const;

    // Calls fn once after ms on the loop, unless the session ends first (one at a time: a new
    // call replaces the pending one).
    void After(int ms, std::function<void()> fn);

    // ---- events ------------------------------------------------------------------------------
    // The tick: the seconds without progress against the session's limit, and its lifetime.
    void EvTimer(int timerId);
    int DoSocketNotification(int handle, int event, int error) override;
    void DoHostNotification(int request, int error);

    // ---- state -------------------------------------------------------------------------------
    int GetTimerId() const { return timerId_; }
    // Unique among the sessions of the registry's life: tells this session from a later holder
    // of its number.
    std::uintptr_t GetSerial() const { return serial_; }
    // True while mail received by the session is being made durable (its answer still to come).
    virtual bool IsSaving() const { return false; }
    SessionService GetService() const { return service_; }
    int GetRole() const { return role_; }
    void SetRole(int role) { role_ = role; }
    // The ticks left before the inactivity time-out, at the limit that holds now.
    int GetInactivityTicks() const { return IdleLimit() - idleTicks_; }
    // How far an inbound session has got, and the seconds without progress it may have now.
    SessionAdmission::Stage GetStage() const;
    int IdleLimit() const;
    int GetLifetimeTicks() const { return lifeTicks_; }
    const std::string& GetHostName() const { return hostName_; }
    std::string GetPeerAddressText() const;
    const platform::INetSocketAddress& GetPeerAddress() const { return peer_; }
    bool IsConnected() const { return connected_; }
    bool IsFinished() const { return finished_; }
    void SetFinished(bool finished) { finished_ = finished; }
    bool IsClosing() const { return closing_; }
    bool IsReadingPaused() const { return readPaused_; }
    int GetTransferPhase() const { return transferPhase_; }
    int GetProtocolState() const { return protocolState_; }
    void SetProtocolState(int state) { protocolState_ = state; }
    long GetTransferredBytes() const { return transferredBytes_; }
    std::size_t GetPendingOutput() const { return outBytes_; }
    int GetHostRequest() const { return hostRequest_; }
    const std::string& GetSender() const { return sender_; }
    const std::vector<std::string>& GetRecipients() const { return recipients_; }
    const std::vector<std::string>& GetTranscript() const { return transcript_; }
    platform::StreamSocket& GetSocket() { return socket_; }
    const platform::StreamSocket& GetSocket() const { return socket_; }

  protected:
    // The bytes received and not yet taken by the protocol.
    std::string& ReceiveBuffer() { return received_; }
    // Takes n bytes off the front of the receive buffer.
    void ConsumeReceived(std::size_t n);
    // Reads again after a pause, once the protocol has made room outside a read event.
    void ResumeReading();

    // The transcript as the console shows it and the log receives it (within the limits above).
    void AppendTranscript(const std::string& line);
    // An empty line, then each non-empty transcript line, to the server log; where lines were
    // left out, one line saying how many.
    void LogSessionTranscript();
    // A log line this session's client caused (a failed login, a refused relay). It is written
    // at once, but counts against the session's share of the log with its transcript
    // (kSessionLogLimit); past it, lines are only counted. A refusal is written at most once a
    // second: those in between are counted, and the count is written before the next one that
    // is, or as the session ends. So pipelined commands cannot flush the log away.
    void LogCaused(const std::string& line);
    void LogRefusal(const std::string& line);

    void SetTitle(const std::string& title);
    void SetSender(const std::string& sender);
    void SetRecipients(std::vector<std::string> recipients);
    void AddTransferredBytes(long bytes);
    void Display(const std::string& text);
    SessionContext& Context() { return context_; }
    // The console's view of this session; null when there is none.
    SessionView* GetView() const { return view_.get(); }

    // Closes the connection and gives the session back to the registry: the last call of
    // DisConnect. What is queued and the socket takes at once still goes out.
    void CloseWindow();
    // Called once a transferred file has gone out whole (after "Transfer Complete.").
    virtual void TransferCompleted() {}
    // Called when a file being transferred cannot be read on (just before the session ends).
    virtual void TransferReadFailed() {}
    // The protocol calls this once a save has been answered: when the operator closed the
    // window meanwhile, the session ends now. True when it did.
    bool EndAfterSave();
    // The TLS handshake has completed; the default writes the version to the transcript.
    virtual void TlsEstablished();
    // The transport failed (a TLS handshake or record error): the reason is in the transcript
    // already; the default ends the session.
    virtual void TlsFailed(const std::string& reason);
    // No address of the host given to ResolveAndConnect took the connection. The default ends
    // the session.
    virtual void HostFailed(const std::string& reason);
    // True while ResolveAndConnect is still working through the host's addresses.
    bool IsWalkingAddresses() const { return walking_; }
    // The connection being made to the current address has taken too long: the next one.
    void ConnectAttemptTimedOut();

  private:
    struct FileCloser {
        void operator()(std::FILE* f) const {
            if (f) std::fclose(f);
        }
    };
    struct Transfer {
        std::unique_ptr<std::FILE, FileCloser> file;
        std::string path;
        std::unique_ptr<TransferEncoder> encoder;
        bool exhausted = false;
    };
    struct Outgoing {
        std::string bytes;
        std::size_t sent = 0;
        std::unique_ptr<Transfer> transfer;   // set: bytes hold its current chunk
        std::unique_ptr<Transport> switchTo;  // set: the transport from here on
    };

    void Queue(Outgoing item);
    int Pump(bool closing);
    bool NextChunk(Outgoing& item);
    void FinishTransfer();
    void AfterSending();
    // Bytes moved; restarts the inactivity time-out once they amount to kProgressBytes, or at
    // once for a complete command line.
    void NoteProgress(std::size_t bytes, bool commandLine = false);
    void SwitchTransport(std::unique_ptr<Transport> next);
    void TransportFailed();
    void CheckEstablished();
    void ShowPeer();
    void ShowBytes();
    SessionView* View() const { return view_.get(); }

    SessionContext& context_;
    int timerId_;
    std::uintptr_t serial_;
    int idleTicks_ = 0;  // ticks since the last progress
    int lifeTicks_ = 0;
    bool commandSeen_ = false;  // a complete command line has arrived
    std::size_t progress_ = 0;  // bytes moved since the time-out last started
    std::string hostName_;
    int role_ = 0;
    SessionService service_;
    int transferPhase_ = 1;
    int protocolState_ = 0;
    long transferredBytes_ = 0;
    platform::StreamSocket socket_;
    std::unique_ptr<Transport> transport_;
    bool switchPending_ = false;
    bool closeDeferred_ = false;  // the peer closed while decrypted input still waited
    SessionEntry entry_ = SessionEntry::kPlain;
    std::function<void()> delayed_;
    platform::INetSocketAddress peer_;
    platform::HostInfoManager hostInfo_;
    int hostRequest_ = 0;  // the look-up this session waits for
    // ResolveAndConnect: the host's addresses, the next one to try, the look-ups still out.
    void TryNextAddress();
    void CancelLookUps();
    void StartWalking(const std::string& host, int port);
    void WalkAddresses(const platform::HostAddresses& addresses);
    bool walking_ = false;
    std::vector<std::string> addresses_;
    std::size_t nextAddress_ = 0;
    std::vector<int> lookUps_;
    std::string lastConnectError_;
    int connectPort_ = 0;
    bool connected_ = false;
    bool finished_ = false;
    bool closing_ = false;
    bool asking_ = false;        // the operator is being asked whether to end the session
    bool endAfterSave_ = false;  // the operator ended it while it was saving
    bool readPaused_ = false;
    bool inRead_ = false;
    std::string received_;
    std::deque<Outgoing> out_;
    std::size_t outBytes_ = 0;
    std::string sender_;
    std::vector<std::string> recipients_;
    std::vector<std::string> transcript_;  // the first kSessionLogLimit bytes
    std::size_t transcriptBytes_ = 0;
    std::deque<std::string> transcriptTail_;  // the last lines after that
    std::size_t tailBytes_ = 0;
    std::size_t omittedBytes_ = 0;  // between the two
    std::size_t omittedLines_ = 0;
    std::size_t causedBytes_ = 0;         // written by LogCaused and LogRefusal
    long long lastRefusalMs_ = -1000000;  // when a refusal was last written
    int heldLines_ = 0;                   // caused lines not written, to be counted
    void WriteHeldCount();
    long long NowMs() const;
    std::unique_ptr<SessionView> view_;
    std::unique_ptr<platform::MessageWindow> window_;
};

}  // namespace korvane
