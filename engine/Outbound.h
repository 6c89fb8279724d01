#pragma once

#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/NextHops.h"
#include "platform/DnsResolver.h"

namespace korvane {

namespace platform {
class DnsResolver;
}
class Setup;
class Rfc822;
class ReturnedMail;
class SessionManager;
class SmtpClientWnd;

// Mail for other hosts, from the routing pass to the outbound sessions: whether a message is
// due (its retry schedule, QueueState), whether it is in a relay loop (returned), which open
// session to the same next hop takes it after its own, and otherwise a session of its own in
// one of the outbound places ([Network] MaxOutboundSessions, apart from the inbound places);
// a message met while every outbound place is taken waits, in the order met, and is started as
// soon as a place is free.
//
// A session is given the hosts to try in order (NextHops, the one place where that is
// decided, with the domain's mail exchangers asked of DNS); the session walks them
// (SmtpClientWnd), each host's addresses in turn (TcpWnd). A domain that does not exist, or
// takes no mail, returns the message at once with the reason; one that cannot be found now
// leaves it for its next attempt.
class Outbound {
  public:
    // started runs for each session started (the router counts them); clock gives the time
    // the retry schedule is held against (null: the system's).
    Outbound(const Setup& setup, platform::DnsResolver& dns, SessionManager& network,
             ReturnedMail& returns, std::function<void()> started = {},
             std::function<std::time_t()> clock = {});
    // Look-ups still out are cancelled: no answer reaches a destroyed Outbound.
    ~Outbound();
    Outbound(const Outbound&) = delete;
    Outbound& operator=(const Outbound&) = delete;

    // What became of a remote message: handed to a session (or returned), or left for later
    // (not due, waiting for a place, or its lock taken).
    enum class Result { kHandled, kLeft };
    Result Route(Rfc822& message, const std::string& path);

    // Starts sessions for the waiting messages while there are places (run whenever a session
    // has gone); true when none waits any more.
    bool StartWaiting();
    // Outbound SMTP sessions open now, remote messages waiting for a place, and whether an
    // outbound place is free now.
    int Sessions() const;
    std::size_t Waiting() const { return waiting_.size(); }
    bool HasRoom() const;

    // Starts the session (set up with its message) towards the recipient's domain. The look-up
    // made for it is cancelled should the session, or this, go first.
    void Start(SmtpClientWnd& session, const std::string& domain);

    // What NextHops needs of the settings now; ownNames are the names this server answers to
    // besides its domain name.
    NextHopSettings Settings() const;
    void SetOwnNames(std::vector<std::string> names) { ownNames_ = std::move(names); }

  private:
    // Carries the decision out: asks for the exchangers' addresses first where it needs them,
    // then gives the session its hosts, returns the message or leaves it for later.
    void Carry(SmtpClientWnd& session, const std::string& domain, NextHopList hops);
    // Asks DNS the questions at once; then runs with the answers in the same order once the
    // last is in. Cancelled should the session go first.
    void Ask(SmtpClientWnd& session,
             std::vector<std::pair<std::string, platform::DnsType>> questions,
             std::function<void(SmtpClientWnd&, std::vector<platform::DnsAnswer>)> then);
    // Where a connection to the remote SMTP port reaches this server: its SMTP listeners on
    // that port (every interface address for one on every address), and DomainIp with them.
    std::vector<std::string> OwnAddresses() const;
    // What messages going to the same next hops share: the gateway, or the domain.
    std::string HopKey(const Rfc822& message) const;
    // True (and the message returned) when it has passed this server too often.
    bool RelayLoop(const Rfc822& message, const std::string& path);
    SmtpClientWnd* NewSession();
    void Show(const std::string& text) const;
    std::time_t Now() const;

    const Setup& setup_;
    platform::DnsResolver& dns_;
    SessionManager& network_;
    ReturnedMail& returns_;
    std::function<void()> started_;
    std::function<std::time_t()> clock_;
    std::mt19937 random_;
    std::vector<std::string> ownNames_;
    // Remote messages met while every outbound place was taken, in the order met.
    std::deque<std::string> waiting_;
    std::set<std::string> waitingSet_;
    // The outbound session last opened for each next hop (by its number), which may take more.
    std::map<std::string, int> openHops_;
    bool saidNoGateway_ = false;  // an empty GatewayName with SpoolAllMail is said once
    // Look-ups out (MX, the exchangers' addresses), by id, with the session waiting for each.
    std::map<int, SmtpClientWnd*> lookups_;
};

}  // namespace korvane
