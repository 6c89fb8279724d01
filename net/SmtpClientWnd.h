#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/ReturnedMail.h"
#include "net/TcpWnd.h"
#include "protocol/SmtpClient.h"

namespace korvane {

class ReturnedMail;

// An SMTP session in the client role: it carries one queued message to one recipient at
// another host (or the gateway host). The router gives it the sender, the message file (which
// it locks) and the recipient, and Outbound gives it the hosts to try (NextHops, the gateway
// among them where the settings want it), which it walks; the session then answers the peer through
// its SmtpClient, streams the message file dot-stuffed on write readiness, and settles the message
// by the outcome:
//   delivered  the peer's 250 to the data removes the message file;
//   returned   a permanent refusal (5xx) returns the message to its sender (ReturnedMail);
//   try later  anything else (4xx, a time-out, a dropped connection, a peer that makes no
//              sense) leaves it queued, unlocked, for a later run; once the message has waited
//              kMaxQueueDays it is returned instead;
//   unreadable the message file cannot be read to be sent: it is moved to the bad message
//              directory with a line, never tried again and again.
// The lock goes when the session is destroyed (unless a return took it over).
class SmtpClientWnd : public TcpWnd {
  public:
    static constexpr int kMaxQueueDays = korvane::kMaxQueueDays;

    SmtpClientWnd(SessionContext& context, int number, ReturnedMail& returns);
    ~SmtpClientWnd() override;

    // ---- set-up by the router ---------------------------------------------------------------
    void SetState(int state) { SetProtocolState(state); }
    void SetSender(const std::string& sender);
    void SetRecipient(const std::string& address);
    // Stores the message file, derives its lock file name and locks it, and marks the attempt
    // begun (AttemptMarker, removed when the session goes); false when the lock cannot be
    // written.
    bool SetMessageFile(const std::string& path);
    bool LockMessage();
    void UnlockMessage();
    const std::string& GetMessageFile() const { return messageFile_; }
    const std::string& GetLockFile() const { return lockFile_; }

    // ---- the session ------------------------------------------------------------------------
    void DisConnect() override;
    void ServerProcessing() override {}
    void ClientProcessing() override;
    void SendGreeting() override {}
    void UpdateSessionLog(const std::string& text) override;
    // Returns the message to its sender now (the transcript so far goes with it).
    void RouteBack() override;
    void DoTimeOutEvent(int timerId) override;

    // ---- the next hops ---------------------------------------------------------------------
    // The hosts to try, in order; each host's addresses are tried in turn (at most
    // kAddressesPerHost of them): those given beside it, else what DNS gives when its turn comes
    // (ResolveAndConnect). A host that cannot be reached, or that refuses before the message's
    // transaction began, gives way to the next one.
    void SetHops(std::vector<std::string> hosts,
                 std::vector<std::optional<platform::HostAddresses>> addresses = {}) {
        hops_ = std::move(hosts);
        hopAddresses_ = std::move(addresses);
        nextHop_ = 0;
    }
    // Connects to the next host of the list; false when none is left.
    bool ConnectNextHop();
    // Nothing can be tried now: the message waits for its next attempt, reason noted.
    void TryLater(const std::string& reason);
    // ---- several messages over one connection ----------------------------------------------
    static constexpr int kMaxMessagesPerConnection = 20;
    // Another message for the same next hop (hopKey), sent after the current one over the same
    // connection (RSET between). The message is locked here; false (and nothing locked) when the
    // session takes no more: another hop, ending, or kMaxMessagesPerConnection reached.
    bool AddMessage(const std::string& hopKey, const std::string& path, const std::string& sender,
                    const std::string& recipient);
    void SetHopKey(std::string key) { hopKey_ = std::move(key); }
    const std::string& GetHopKey() const { return hopKey_; }

    // Runs when the session is destroyed (a look-up made for it is cancelled).
    void SetOnDestroyed(std::function<void()> fn) { onDestroyed_ = std::move(fn); }

    SmtpClient::Outcome GetOutcome() const;
    // Appends a line of the server's own to the transcript (why a message goes back).
    void Note(const std::string& text) { UpdateSessionLog(text); }

  protected:
    void TransferCompleted() override;
    void TransferReadFailed() override;
    void TlsEstablished() override;
    // A failed handshake tries the host once more in clear when OutboundTls is Opportunistic;
    // otherwise the message stays queued.
    void TlsFailed(const std::string& reason) override;
    // Every address of the current host failed: the next host, or the message waits.
    void HostFailed(const std::string& reason) override;

  private:
    SmtpClient& Client();
    void CarryActions();
    void StartData();
    bool QueuedTooLong() const;
    // The attempt failed and the message stays: its queue state counts the attempt and says
    // when the next one is due, its sender hears once of the delay, and a message past its
    // queue lifetime goes back instead.
    void RecordFailedAttempt(const std::string& reason);
    // The time now, as the session context tells it.
    std::time_t Now();
    void SendDelayNotice(const std::string& reason, int hours);
    // The message cannot be read: moved to the bad message directory with a line.
    void SetAsideUnreadable();

    ReturnedMail& returns_;
    std::unique_ptr<SmtpClient> client_;
    std::string messageFile_;
    std::string lockFile_;
    std::string recipient_;
    bool locked_ = false;
    bool attemptMarked_ = false;
    bool readFailed_ = false;
    bool settled_ = false;  // delivered, returned or deleted: the message is no longer ours
    bool inActions_ = false;
    bool clearRetry_ = false;  // this connection is the retry without TLS
    std::vector<std::string> hops_;
    std::vector<std::optional<platform::HostAddresses>> hopAddresses_;
    std::size_t nextHop_ = 0;
    std::string lastHopFailure_;
    std::string tryLaterReason_;
    std::function<void()> onDestroyed_;
    // Messages waiting for their turn on this connection, locked; each is marked as an attempt
    // only when its turn comes, so a stop of the server counts against the message being sent,
    // never against those still waiting.
    struct Follower {
        std::string path, lock, sender, recipient;
    };
    // The accepted message is settled; the next follower becomes the current message.
    void TakeNextFollower();
    // The session ends with followers never begun: unlocked, and counted as a failed attempt
    // when the host failed them all.
    void ReleaseFollowers(bool hostFailed, const std::string& reason);
    std::deque<Follower> followers_;
    std::string hopKey_;
    int messagesTaken_ = 1;
};

}  // namespace korvane
