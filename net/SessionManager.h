#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "net/LoginThrottle.h"
#include "net/SessionRegistry.h"
#include "net/TcpWnd.h"
#include "platform/Socket.h"

namespace korvane {

namespace platform {
class OperatorConsole;
class SocketManager;
}  // namespace platform

class Setup;
class TlsCredentials;

// One listener as the server has it: which service, where, and why it is not open (empty
// when it is).
struct ListenerState {
    std::string service;  // "SMTP", "POP3", "SMTPS", ...
    std::string address;
    int port = 0;
    std::string error;
};

// The listening side of the server: starts the socket system, opens the SMTP and POP3
// listeners on the [Network] settings (and, when their ports are set in [Security], the
// implicit-TLS SMTP and POP3 listeners and the submission listener), accepts connections
// within the session limits (SessionAdmission: [Network] MaxSessions and
// MaxSessionsPerAddress; the server's own connections have places of their own,
// MaxOutboundSessions) and makes a session for each through the factory the router installs.
// It holds what the sessions share: the TLS certificate and the login throttle. The router
// owns it.
//
// The listeners queue as many connections as the system allows, and each accept notification
// takes every waiting connection, so clients that connect together are never dropped by the
// kernel. A connection over a limit is closed at once without a reply, and the log says which
// limit refused it (at most once a minute for each address).
class SessionManager : public platform::SocketEventTarget {
  public:
    // Makes the session of an accepted connection, numbered as given; null when it cannot.
    using Factory = std::function<std::unique_ptr<TcpWnd>(SessionService, int number)>;

    // files: the cache the sessions read their tables through (null: read at each use).
    SessionManager(Setup& setup, std::string programDir,
                   std::function<void(const std::string&)> display,
                   platform::OperatorConsole& console, platform::FileCache* files = nullptr);
    ~SessionManager() override;
    SessionManager(const SessionManager&) = delete;
    SessionManager& operator=(const SessionManager&) = delete;

    // Starts the socket system: "Ready Using: ..." or the failure line. True on success.
    bool InitWinsock();
    // Opens the listeners not yet open, SMTP first, one for each address of ListenAddress (or
    // every interface, IPv4 and IPv6, when it is empty). A listener that fails shows an
    // "Error" box naming the step and the socket error, and a log line naming its port and
    // the reason; the others open all the same. True when every SMTP and POP3 listener is
    // open; the failed ones are tried again at the next call.
    bool InitSockets();

    // Without a factory an accepted connection is closed at once, without a reply. The first
    // form serves both protocols, the second one of them.
    void SetFactory(Factory factory) {
        smtpFactory_ = factory;
        popFactory_ = std::move(factory);
    }
    void SetFactory(SessionService service, Factory factory) {
        (service == SessionService::Smtp ? smtpFactory_ : popFactory_) = std::move(factory);
    }
    // Counts each connection handed to a new session (the status counters).
    void SetAcceptedCounter(std::function<void(SessionService)> count) {
        onAccepted_ = std::move(count);
    }
    void SetSessionViews(SessionViewFactory* views) { context_.views = views; }
    // Called on the loop after a session was destroyed: a place is free again.
    void SetOnSessionGone(std::function<void()> gone) { onGone_ = std::move(gone); }

    SessionContext& Context() { return context_; }
    TlsCredentials& Tls() { return *tls_; }
    SessionRegistry& Registry() { return registry_; }

    // The listeners' notifications.
    int DoSocketNotification(int handle, int event, int error) override;
    // Reads [Network] MaxSessions, MaxSessionsPerAddress and MaxOutboundSessions into the
    // registry's admission
    // (done at every accept notification and network start).
    void ReadLimits();

    // A new session of each kind, numbered; null (after a "Serious Error" box) when the
    // factory makes none.
    TcpWnd* CreateSmtpChild();
    TcpWnd* CreatePopChild();
    // Accepts the waiting connection into the new session and lets it greet, or ends it.
    void ConnectNewSmtpChild(TcpWnd& child);
    void ConnectNewPopChild(TcpWnd& child);

    bool IsListening(SessionService service) const;
    // The port a listener is bound to; 0 when it is not open.
    int GetListeningPort(SessionService service);
    int GetListeningPort(SessionEntry entry, SessionService service);
    const platform::SocketManager* GetSocketManager() const { return sockets_.get(); }
    // Every listener the settings ask for, open or not (with the reason of its failure).
    std::vector<ListenerState> ListenerStates() const;
    // Where a connection to port reaches one of this server's open SMTP listeners: each one's
    // address, and for one on every address ("0.0.0.0", "::") every interface address of its
    // family (and the whole IPv4 loopback network). Empty when none listens on that port.
    std::vector<std::string> SmtpAddressesAt(int port) const;

    struct Kind;

  private:
    struct Listener;
    bool OpenListener(Listener& listener);
    bool FailStep(Listener& listener, const char* step, int code);
    TcpWnd* CreateChild(SessionService service);
    void ConnectNewChild(Listener& listener, TcpWnd& child);
    void HandOver(Listener& listener, TcpWnd& child, platform::StreamSocket& accepted);
    // Decides on one accepted connection: a session for it, or closed without a word.
    void Admit(Listener& listener, platform::StreamSocket& accepted);
    void Refuse(const std::string& address, SessionAdmission::Verdict verdict);
    void ShowAcceptError(Listener& listener, int code);
    std::vector<Listener*> All() const;
    // The addresses to listen on: ListenAddress's entries (names resolved now), or every
    // interface of both families. Names that give no address go to unresolved.
    std::vector<std::string> ListenAddresses(std::vector<ListenerState>* unresolved);
    // The first open listener of a kind, else its first one; null when there is none.
    Listener* FirstListener(SessionEntry entry, SessionService service) const;
    const Factory& FactoryFor(SessionService service) const {
        return service == SessionService::Smtp ? smtpFactory_ : popFactory_;
    }
    void Show(const std::string& text);

    Setup& setup_;
    std::function<void(const std::string&)> display_;
    platform::OperatorConsole& console_;
    SessionRegistry registry_;
    SessionContext context_;
    Factory smtpFactory_;
    Factory popFactory_;
    std::function<void(SessionService)> onAccepted_;
    std::function<void()> onGone_;
    std::unique_ptr<platform::SocketManager> sockets_;
    std::unique_ptr<TlsCredentials> tls_;
    LoginThrottle logins_;
    std::vector<std::unique_ptr<Listener>> listeners_;
    std::vector<ListenerState> unresolved_;
    std::set<std::string> said_;  // lines about names that give no address, said once
    bool saidEverywhere_ = false;
};

}  // namespace korvane
