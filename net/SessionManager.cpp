/*
 * Opens listening sockets for each kind in kKinds on each configured address, accepts their
 * connections and turns them into sessions held by the registry. InitSockets rebuilds the listener
 * list from the settings, keeps sockets that still match and opens the rest through OpenListener,
 * which reports failures via FailStep. An accept notification reaches DoSocketNotification, which
 * drains the queue through Admit: the admission check, CreateChild through the registered factory,
 * then HandOver, which connects the socket, starts TLS for implicit-TLS kinds and sends the
 * greeting. The registry's session-gone callback re-arms accept notification on each listening
 * socket.
 */
#include "net/SessionManager.h"

#include <algorithm>
#include <chrono>

#include "base/SocketError.h"
#include "base/Strings.h"
#include "config/Setup.h"
#include "net/TlsContext.h"
#include "net/TlsCredentials.h"
#include "platform/InterfaceAddresses.h"
#include "platform/OperatorConsole.h"
#include "platform/SocketAddress.h"
#include "platform/SocketManager.h"

namespace korvane {

using platform::StreamSocket;

// One kind of listener with the texts of its steps.
struct SessionManager::Kind {
    // The protocol a connection of this kind is handed to; SmtpAddressesAt and FirstListener pick
    // listeners by it.
    SessionService service;
    // Plain, implicit TLS or submission: it decides whether a port of 0 leaves the kind out,
    // whether a certificate is needed, and which entry the session is given in HandOver.
    SessionEntry entry;
    int (Setup::*port)() const;  // the setting that gives the port; 0 leaves it closed
    const char* name;            // in the log: "SMTP", "POP3", ...
    // The texts from here on are shown in turn as OpenListener passes each step, or passed to
    // FailStep for the step that failed.
    const char* opening;
    const char* readyUsing;
    const char* routed;
    const char* listening;
    const char* createError;
    const char* bindError;
    const char* listenError;
    // Shown in a console box when an accept fails for a reason other than would-block or a peer
    // that aborted.
    const char* acceptError;
    const char* noChild;
};

namespace {

// The implicit-TLS and submission rows reuse the accept and no-child texts of their protocol's
// plain row.
const SessionManager::Kind kKinds[] = {
    {SessionService::Smtp, SessionEntry::kPlain, &Setup::GetSmtpPort, "SMTP",
     text::kOpeningSmtpPort, text::kReadyUsingSmtp, text::kSmtpEventsRouted, text::kListeningOnSmtp,
     text::kSmtpCreateSocketError, text::kSmtpBindError, text::kSmtpListenError,
     text::kSmtpAcceptError, text::kNoSmtpChild},
    {SessionService::Pop, SessionEntry::kPlain, &Setup::GetPopPort, "POP3", text::kOpeningPopPort,
     text::kReadyUsingPop, text::kPopEventsRouted, text::kListeningOnPop,
     text::kPopCreateSocketError, text::kPopBindError, text::kPopListenError, text::kPopAcceptError,
     text::kNoPopChild},
    {SessionService::Smtp, SessionEntry::kImplicitTls, &Setup::GetSmtpsPort, "SMTPS",
     text::kOpeningSmtpsPort, text::kReadyUsingSmtps, text::kSmtpsEventsRouted,
     text::kListeningOnSmtps, text::kSmtpsCreateSocketError, text::kSmtpsBindError,
     text::kSmtpsListenError, text::kSmtpAcceptError, text::kNoSmtpChild},
    {SessionService::Pop, SessionEntry::kImplicitTls, &Setup::GetPop3sPort, "POP3S",
     text::kOpeningPop3sPort, text::kReadyUsingPop3s, text::kPop3sEventsRouted,
     text::kListeningOnPop3s, text::kPop3sCreateSocketError, text::kPop3sBindError,
     text::kPop3sListenError, text::kPopAcceptError, text::kNoPopChild},
    {SessionService::Smtp, SessionEntry::kSubmission, &Setup::GetSubmissionPort, "Submission",
     text::kOpeningSubmissionPort, text::kReadyUsingSubmission, text::kSubmissionEventsRouted,
     text::kListeningOnSubmission, text::kSubmissionCreateSocketError, text::kSubmissionBindError,
     text::kSubmissionListenError, text::kSmtpAcceptError, text::kNoSmtpChild},
};

}  // namespace

// One listening socket: a kind of listener on one address and port.
struct SessionManager::Listener {
    // Points into kKinds; InitSockets matches existing listeners by this pointer together with
    // address and port.
    const Kind* kind;
    std::string address;  // an IP text
    int port = 0;
    std::string error;  // why it is not open; empty when it is (or was not tried yet)
    StreamSocket socket;
    SessionService service() const { return kind->service; }
    SessionEntry entry() const { return kind->entry; }
};

SessionManager::SessionManager(Setup& setup, std::string programDir,
                               std::function<void(const std::string&)> display,
                               platform::OperatorConsole& console, platform::FileCache* files)
    : setup_(setup),
      display_(display),
      console_(console),
      context_{ServerContext{std::move(programDir), &setup, std::move(display), files}, setup,
               console, registry_, nullptr},
      tls_(std::make_unique<TlsCredentials>(setup, display_)) {
    // context_ is built with a null TLS pointer in the initialiser list; it gets the credentials
    // here, once tls_ holds them.
    context_.tls = tls_.get();
    context_.logins = &logins_;
    // A session gone frees a handle: a listener that ran out of them accepts again.
    registry_.SetOnSessionGone([this]() {
        for (Listener* l : All()) {
            // Only sockets still listening are re-armed; closed or failed ones wait for the next
            // InitSockets.
            if (l->socket.GetState() == StreamSocket::kListening)
                l->socket.StartAcceptNotification();
        }
        if (onGone_) onGone_();
    });
}

SessionManager::~SessionManager() {
    // Sessions first: they reach the context and the registry while they are destroyed.
    registry_.SetOnSessionGone(nullptr);
    // With the callback already cleared, destroying the sessions does not re-arm listeners that
    // are about to go.
    registry_.DestroyAll();
    listeners_.clear();
    // The socket manager goes last, after all listener sockets have been destroyed.
    sockets_.reset();
}

void SessionManager::Show(const std::string& text) {
    if (display_) display_(text);
}

bool SessionManager::InitWinsock() {
    if (!sockets_) sockets_ = std::make_unique<platform::SocketManager>(1, 1);
    if (sockets_->Startup() != 0) {
        Show(text::kNetworkFailure);
        // On a failed startup the manager is dropped, so a later call builds a fresh one.
        sockets_.reset();
        return false;
    }
    Show(text::Format(text::kReadyUsingLine, sockets_->GetSocketInfo().description.c_str()));
    return true;
}

// The pointers stay valid only until listeners_ is replaced in InitSockets.
std::vector<SessionManager::Listener*> SessionManager::All() const {
    std::vector<Listener*> all;
    for (const auto& l : listeners_) all.push_back(l.get());
    return all;
}

std::vector<std::string> SessionManager::ListenAddresses(std::vector<ListenerState>* unresolved) {
    std::vector<std::string> entries = setup_.GetListenAddresses();
    std::vector<std::string> ips;
    // Duplicates are dropped, so two entries naming the same IP give one listener per kind.
    auto add = [&ips](const std::string& ip) {
        if (std::find(ips.begin(), ips.end(), ip) == ips.end()) ips.push_back(ip);
    };
    // No configured address means both wildcards, IPv4 and IPv6.
    if (entries.empty()) {
        add("0.0.0.0");
        add("::");
        return ips;
    }
    for (const std::string& entry : entries) {
        platform::SocketAddress literal;
        if (platform::SocketAddress::FromText(entry, 0, literal)) {
            add(literal.GetIpText());
            continue;
        }
        // A host name: its addresses at the start of the network (the hosts file first).
        std::string why;
        std::vector<std::string> found = platform::LookUpAddressesNow(entry, &why);
        // A name that resolves to nothing is reported once as SMTP and once as POP3, with port 0,
        // and adds no listener.
        if (found.empty() && unresolved) {
            for (const char* name : {"SMTP", "POP3"})
                unresolved->push_back({name, entry, 0, "cannot be resolved: " + why});
        }
        for (const std::string& ip : found) add(ip);
    }
    return ips;
}

bool SessionManager::InitSockets() {
    ReadLimits();
    // The listeners the settings ask for now: every address, for each kind with a port.
    std::vector<ListenerState> unresolved;
    const std::vector<std::string> ips = ListenAddresses(&unresolved);
    const bool everywhere = setup_.GetListenAddresses().empty();
    // The everywhere line is shown only when the setting turns to no addresses, not on every call.
    if (everywhere && !saidEverywhere_) Show(text::kListeningEverywhere);
    saidEverywhere_ = everywhere;
    for (const ListenerState& u : unresolved) {
        const std::string line =
            text::Format(text::kListenNameUnresolved, u.address.c_str(), u.error.c_str());
        // said_ keeps every unresolved line already shown, so the same line is not shown again on
        // later calls.
        if (said_.insert(line).second) Show(line);
    }
    unresolved_ = unresolved;

    std::vector<std::unique_ptr<Listener>> wanted;
    for (const Kind& kind : kKinds) {
        const int port = (setup_.*(kind.port))();
        // Only non-plain kinds are left out for port 0; SMTP and POP3 listeners are built whatever
        // their port.
        if (kind.entry != SessionEntry::kPlain && port == 0) continue;
        // The TLS listeners are no use without a certificate: said once, at opening.
        if (kind.entry == SessionEntry::kImplicitTls && !tls_->Server()) continue;
        for (const std::string& ip : ips) {
            // One already there (open or not) is kept as it is.
            auto same = std::find_if(listeners_.begin(), listeners_.end(), [&](const auto& l) {
                // The null test is needed: a listener already moved into wanted leaves an empty
                // pointer behind in listeners_.
                return l && l->kind == &kind && l->address == ip && l->port == port;
            });
            if (same != listeners_.end()) {
                wanted.push_back(std::move(*same));
            } else {
                auto l = std::make_unique<Listener>();
                l->kind = &kind;
                l->address = ip;
                l->port = port;
                wanted.push_back(std::move(l));
            }
        }
    }
    listeners_ = std::move(wanted);  // those no longer asked for close here

    // Each listener on its own: one that cannot open leaves the others open.
    bool all = unresolved.empty();
    // Listeners already open only get accept notification re-armed; the rest are opened anew.
    for (Listener* l : All()) {
        if (l->socket.GetState() == StreamSocket::kListening) {
            l->socket.StartAcceptNotification();
            continue;
        }
        // The result stays true when only TLS or submission listeners fail, or when the IPv6
        // wildcard cannot open while listening everywhere; any unresolved name makes it false.
        const bool optional = l->entry() != SessionEntry::kPlain;
        // Listening everywhere on a host without IPv6 is listening everywhere there is.
        if (!OpenListener(*l) && !optional && !(everywhere && l->address == "::")) all = false;
    }
    return all;
}

bool SessionManager::OpenListener(Listener& l) {
    StreamSocket& s = l.socket;
    const Kind& k = *l.kind;
    platform::SocketAddress local;
    platform::SocketAddress::FromText(l.address, static_cast<std::uint16_t>(l.port), local);
    Show(k.opening);
    s.SetForwardWindow(this);
    s.SetSocketStyle(local.GetFamily(), 1, 0);
    // Each failing step returns through FailStep, which closes the socket, so the listener is left
    // closed and a later InitSockets tries it again.
    if (s.CreateSocket() != 0) return FailStep(l, k.createError, s.GetLastError());
    Show(k.readyUsing);
    if (s.StartAcceptNotification() != 0) return FailStep(l, k.createError, s.GetLastError());
    s.SetForwardWindow(this);
    Show(k.routed);

    // A restart must not wait for old connections of the last run to time out.
    s.SetReuseAddress(true);
    // An IPv6 listener takes IPv6 only: IPv4 has listeners of its own.
    if (local.IsInet6()) s.SetV6Only(true);
    // Address reuse and IPv6-only are set before binding, because the socket options only affect a
    // bind that comes after them.
    if (s.BindSocket(local) != 0) return FailStep(l, k.bindError, s.GetLastError());
    if (s.Listen(platform::kMaxListenBacklog) != 0)
        return FailStep(l, k.listenError, s.GetLastError());
    // Clearing the error lets FailStep log a later failure even when its reason is the same as
    // before.
    l.error.clear();
    Show(k.listening);
    // The TLS text is added only for implicit-TLS listeners.
    Show(text::Format(text::kListenerOpenAt, k.name, l.address, l.port,
                      l.entry() == SessionEntry::kImplicitTls ? text::kListenerOpenTls : ""));
    return true;
}

bool SessionManager::FailStep(Listener& l, const char* step, int code) {
    l.socket.CloseSocket();
    const SocketError error(code);
    // The log line is written only when the reason differs from the one stored; the console box
    // appears on every failure.
    const std::string why = error.GetReasonString();
    // The log names the port and the reason, once for each new reason.
    if (l.error != why) {
        Show(text::Format(text::kListenerFailed, l.kind->name, l.address.c_str(), l.port,
                          why.c_str()));
    }
    l.error = why;
    console_.ShowMessage(platform::kTitleError, error.AppendError(step));
    return false;
}

std::vector<ListenerState> SessionManager::ListenerStates() const {
    std::vector<ListenerState> out = unresolved_;
    for (const Listener* l : All()) {
        std::string error = l->error;
        // A listener with no stored error that is not listening is reported as not open.
        if (error.empty() && l->socket.GetState() != StreamSocket::kListening) error = "not open";
        out.push_back({l->kind->name, l->address, l->port, error});
    }
    return out;
}

std::vector<std::string> SessionManager::SmtpAddressesAt(int port) const {
    std::vector<std::string> out;
    std::vector<std::string> interfaces;
    bool listed = false;
    auto add = [&out](const std::string& ip) {
        if (std::find(out.begin(), out.end(), ip) == out.end()) out.push_back(ip);
    };
    for (const Listener* l : All()) {
        if (l->service() != SessionService::Smtp || l->port != port ||
            l->socket.GetState() != StreamSocket::kListening)
            continue;
        const bool anyV4 = l->address == "0.0.0.0";
        const bool anyV6 = l->address == "::";
        if (!anyV4 && !anyV6) {
            add(l->address);
            continue;
        }
        // The interface list is fetched at most once, at the first wildcard.
        if (!listed) interfaces = platform::InterfaceAddressList();
        listed = true;
        if (anyV4) add("127.0.0.0/8");
        for (const std::string& ip : interfaces) {
            // The family is told by a colon in the address text.
            if ((ip.find(':') != std::string::npos) == anyV6) add(ip);
        }
    }
    return out;
}

SessionManager::Listener* SessionManager::FirstListener(SessionEntry entry,
                                                        SessionService service) const {
    Listener* first = nullptr;
    for (Listener* l : All()) {
        if (l->entry() != entry || l->service() != service) continue;
        // A listening one is preferred; otherwise the first of its entry and service, open or not,
        // or null when there is none.
        if (l->socket.GetState() == StreamSocket::kListening) return l;
        if (!first) first = l;
    }
    return first;
}

bool SessionManager::IsListening(SessionService service) const {
    Listener* l = FirstListener(SessionEntry::kPlain, service);
    return l && l->socket.GetState() == StreamSocket::kListening;
}

int SessionManager::GetListeningPort(SessionService service) {
    return GetListeningPort(SessionEntry::kPlain, service);
}

int SessionManager::GetListeningPort(SessionEntry entry, SessionService service) {
    Listener* l = FirstListener(entry, service);
    if (!l || l->socket.GetState() != StreamSocket::kListening) return 0;
    platform::SocketAddress bound;
    // The port is read back from the bound socket, so it is the port actually in use rather than
    // the setting; 0 stands for not listening or unreadable.
    if (l->socket.GetMyAddress(bound) != 0) return 0;
    return bound.GetIpPort();
}

// ---- accepting --------------------------------------------------------------------------------

void SessionManager::ReadLimits() {
    // Read again before each accept batch and each InitSockets, so changed settings apply to the
    // next connection.
    registry_.Admission().SetLimits({setup_.GetMaxSessions(), setup_.GetMaxSessionsPerAddress(),
                                     setup_.GetMaxOutboundSessions()});
}

int SessionManager::DoSocketNotification(int handle, int event, int) {
    Listener* l = nullptr;
    for (Listener* each : All()) {
        if (handle == each->socket.GetHandle()) l = each;
    }
    // Events on a handle of no listener return 0; all events of a listener return 1, accept or
    // not.
    if (!l || handle == platform::kInvalidSocket) return 0;
    if (event != platform::kFdAccept) return 1;
    ReadLimits();
    // Every connection waiting in the queue is taken now, until the socket has none left.
    while (l->socket.GetState() == StreamSocket::kListening) {
        StreamSocket accepted;
        if (l->socket.Accept(accepted) != 0) {
            int code = l->socket.GetLastError();
            if (code == platform::kWsaEConnAborted) continue;  // the peer gave up meanwhile
            if (code != platform::kWsaEWouldBlock) ShowAcceptError(*l, code);
            break;
        }
        Admit(*l, accepted);
    }
    return 1;
}

// The checks run in order: a factory for the protocol, then the admission verdict, then a session
// number and a session. Each refusal closes the socket without a byte sent.
void SessionManager::Admit(Listener& l, StreamSocket& accepted) {
    // Nothing serves the protocol yet, or a limit is reached: the peer gets no reply at all.
    if (!FactoryFor(l.service())) {
        accepted.CloseSocket();
        return;
    }
    const std::string address = accepted.GetPeerAddress().GetIpText();
    SessionAdmission::Verdict verdict = registry_.Admission().Check(address);
    if (verdict != SessionAdmission::Verdict::kAdmitted) {
        accepted.CloseSocket();
        Refuse(address, verdict);
        return;
    }
    TcpWnd* child = CreateChild(l.service());
    if (!child) {
        accepted.CloseSocket();
        return;
    }
    // The session's timer id serves as its place id; SetAddress counts the peer only for an id
    // that already holds an inbound place.
    registry_.Admission().SetAddress(child->GetTimerId(), address);
    HandOver(l, *child, accepted);
}

void SessionManager::Refuse(const std::string& address, SessionAdmission::Verdict verdict) {
    SessionAdmission& admission = registry_.Admission();
    // The steady clock keeps the once-a-minute rule independent of changes to the wall clock.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
    if (!admission.ShouldReport(address, now)) return;
    // The line gives the inbound places held for a session-limit refusal, or the places this
    // address holds otherwise.
    if (verdict == SessionAdmission::Verdict::kSessionLimit) {
        Show(text::Format(text::kRefusedSessionLimit, address.c_str(),
                          admission.Held(SessionAdmission::Pool::kInbound)));
    } else {
        Show(text::Format(text::kRefusedAddressLimit, address.c_str(), admission.HeldBy(address)));
    }
}

void SessionManager::ShowAcceptError(Listener& l, int code) {
    console_.ShowMessage(platform::kTitleError, SocketError(code).AppendError(l.kind->acceptError));
}

TcpWnd* SessionManager::CreateSmtpChild() {
    return CreateChild(SessionService::Smtp);
}

TcpWnd* SessionManager::CreatePopChild() {
    return CreateChild(SessionService::Pop);
}

TcpWnd* SessionManager::CreateChild(SessionService service) {
    int number = registry_.NextNumber();
    // No console box is shown when the numbers run out.
    if (number == 0) return nullptr;  // every window number is taken: no room
    const Factory& factory = FactoryFor(service);
    // A missing factory and a factory that builds nothing are both reported as a serious error.
    std::unique_ptr<TcpWnd> session = factory ? factory(service, number) : nullptr;
    if (!session) {
        console_.ShowMessage(platform::kTitleSeriousError, service == SessionService::Smtp
                                                               ? text::kNoSmtpChild
                                                               : text::kNoPopChild);
        return nullptr;
    }
    // The registry takes ownership; the pointer returned is the one the caller works with.
    return registry_.Adopt(std::move(session));
}

void SessionManager::ConnectNewSmtpChild(TcpWnd& child) {
    // Nothing happens when there is no plain SMTP listener at all; FirstListener prefers one that
    // is listening.
    if (Listener* l = FirstListener(SessionEntry::kPlain, SessionService::Smtp))
        ConnectNewChild(*l, child);
}

void SessionManager::ConnectNewPopChild(TcpWnd& child) {
    if (Listener* l = FirstListener(SessionEntry::kPlain, SessionService::Pop))
        ConnectNewChild(*l, child);
}

void SessionManager::ConnectNewChild(Listener& l, TcpWnd& child) {
    StreamSocket accepted;
    // Only one connection is accepted here, for the session the caller made.
    if (l.socket.Accept(accepted) != 0) {
        int code = l.socket.GetLastError();
        // A peer that gave up before it was accepted is no error worth a box.
        if (code != platform::kWsaEWouldBlock && code != platform::kWsaEConnAborted)
            ShowAcceptError(l, code);
        // The session has no connection: it goes now instead of holding a place until its
        // time-out.
        registry_.Release(child);
        return;
    }
    HandOver(l, child, accepted);
}

void SessionManager::HandOver(Listener& l, TcpWnd& child, StreamSocket& accepted) {
    // onAccepted_ hears of each connection handed over, even one whose connect then fails.
    if (onAccepted_) onAccepted_(l.service());
    // The session is given its entry before it gets the socket.
    child.SetEntry(l.entry());
    // On a result of 0 the session is disconnected and gets no greeting.
    if (child.ConnectWithThis(accepted) == 0) {
        child.DisConnect();
        return;
    }
    if (l.entry() == SessionEntry::kImplicitTls) {
        // The greeting waits in the session until the handshake is done.
        const TlsContext* context = tls_->Server();
        // Without a server certificate, or when TLS cannot start, the session is marked finished
        // before it disconnects.
        if (!context || !child.StartTls(*context, true)) {
            child.SetFinished(true);
            child.DisConnect();
            return;
        }
    }
    child.SendGreeting();
}

}  // namespace korvane
