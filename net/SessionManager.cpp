#include "net/SessionManager.h"

#include <chrono>

#include "base/SocketError.h"
#include "base/Strings.h"
#include "config/Setup.h"
#include "net/TlsContext.h"
#include "net/TlsCredentials.h"
#include "platform/OperatorConsole.h"
#include "platform/SocketAddress.h"
#include "platform/SocketManager.h"

namespace korvane {

using platform::INetSocketAddress;
using platform::StreamSocket;

// One listening socket with the texts of its steps.
struct SessionManager::Listener {
    SessionService service;
    SessionEntry entry;
    int (Setup::*port)() const;  // the setting that gives the port; 0 leaves it closed
    const char* opening;
    const char* readyUsing;
    const char* routed;
    const char* listening;
    const char* createError;
    const char* bindError;
    const char* listenError;
    const char* acceptError;
    const char* noChild;
    StreamSocket socket;
};

SessionManager::SessionManager(Setup& setup, std::string programDir,
                               std::function<void(const std::string&)> display,
                               platform::OperatorConsole& console)
    : setup_(setup),
      display_(display),
      console_(console),
      context_{ServerContext{std::move(programDir), &setup, std::move(display)}, setup, console,
               registry_, nullptr},
      tls_(std::make_unique<TlsCredentials>(setup, display_)),
      smtp_(new Listener{SessionService::Smtp,
                         SessionEntry::kPlain,
                         &Setup::GetSmtpPort,
                         text::kOpeningSmtpPort,
                         text::kReadyUsingSmtp,
                         text::kSmtpEventsRouted,
                         text::kListeningOnSmtp,
                         text::kSmtpCreateSocketError,
                         text::kSmtpBindError,
                         text::kSmtpListenError,
                         text::kSmtpAcceptError,
                         text::kNoSmtpChild,
                         {}}),
      pop_(new Listener{SessionService::Pop,
                        SessionEntry::kPlain,
                        &Setup::GetPopPort,
                        text::kOpeningPopPort,
                        text::kReadyUsingPop,
                        text::kPopEventsRouted,
                        text::kListeningOnPop,
                        text::kPopCreateSocketError,
                        text::kPopBindError,
                        text::kPopListenError,
                        text::kPopAcceptError,
                        text::kNoPopChild,
                        {}}),
      smtps_(new Listener{SessionService::Smtp,
                          SessionEntry::kImplicitTls,
                          &Setup::GetSmtpsPort,
                          text::kOpeningSmtpsPort,
                          text::kReadyUsingSmtps,
                          text::kSmtpsEventsRouted,
                          text::kListeningOnSmtps,
                          text::kSmtpsCreateSocketError,
                          text::kSmtpsBindError,
                          text::kSmtpsListenError,
                          text::kSmtpAcceptError,
                          text::kNoSmtpChild,
                          {}}),
      pop3s_(new Listener{SessionService::Pop,
                          SessionEntry::kImplicitTls,
                          &Setup::GetPop3sPort,
                          text::kOpeningPop3sPort,
                          text::kReadyUsingPop3s,
                          text::kPop3sEventsRouted,
                          text::kListeningOnPop3s,
                          text::kPop3sCreateSocketError,
                          text::kPop3sBindError,
                          text::kPop3sListenError,
                          text::kPopAcceptError,
                          text::kNoPopChild,
                          {}}),
      submission_(new Listener{SessionService::Smtp,
                               SessionEntry::kSubmission,
                               &Setup::GetSubmissionPort,
                               text::kOpeningSubmissionPort,
                               text::kReadyUsingSubmission,
                               text::kSubmissionEventsRouted,
                               text::kListeningOnSubmission,
                               text::kSubmissionCreateSocketError,
                               text::kSubmissionBindError,
                               text::kSubmissionListenError,
                               text::kSmtpAcceptError,
                               text::kNoSmtpChild,
                               {}}) {
    context_.tls = tls_.get();
    context_.logins = &logins_;
    // A session gone frees a handle: a listener that ran out of them accepts again.
    registry_.SetOnSessionGone([this]() {
        for (Listener* l : All()) {
            if (l->socket.GetState() == StreamSocket::kListening)
                l->socket.StartAcceptNotification();
        }
        if (onGone_) onGone_();
    });
}

SessionManager::~SessionManager() {
    // Sessions first: they reach the context and the registry while they are destroyed.
    registry_.SetOnSessionGone(nullptr);
    registry_.DestroyAll();
    smtp_.reset();
    pop_.reset();
    smtps_.reset();
    pop3s_.reset();
    submission_.reset();
    sockets_.reset();
}

void SessionManager::Show(const std::string& text) {
    if (display_) display_(text);
}

bool SessionManager::InitWinsock() {
    if (!sockets_) sockets_ = std::make_unique<platform::SocketManager>(1, 1);
    if (sockets_->Startup() != 0) {
        Show(text::kNetworkFailure);
        sockets_.reset();
        return false;
    }
    Show(text::Format(text::kReadyUsingLine, sockets_->GetSocketInfo().description.c_str()));
    return true;
}

std::vector<SessionManager::Listener*> SessionManager::All() const {
    return {smtp_.get(), pop_.get(), smtps_.get(), pop3s_.get(), submission_.get()};
}

bool SessionManager::InitSockets() {
    ReadLimits();
    for (Listener* l : All()) {
        if (l->socket.GetState() == StreamSocket::kListening) {
            l->socket.StartAcceptNotification();
            continue;
        }
        bool optional = l->entry != SessionEntry::kPlain;
        if (optional && (setup_.*(l->port))() == 0) continue;
        // The TLS listeners are no use without a certificate: said once, at opening.
        if (l->entry == SessionEntry::kImplicitTls && !tls_->Server()) continue;
        if (!OpenListener(*l) && !optional) return false;
    }
    return true;
}

bool SessionManager::OpenListener(Listener& l) {
    StreamSocket& s = l.socket;
    Show(l.opening);
    s.SetForwardWindow(this);
    if (s.CreateSocket() != 0) return FailStep(l, l.createError, s.GetLastError());
    Show(l.readyUsing);
    if (s.StartAcceptNotification() != 0) return FailStep(l, l.createError, s.GetLastError());
    s.SetForwardWindow(this);
    Show(l.routed);

    // A restart must not wait for old connections of the last run to time out.
    s.SetReuseAddress(true);
    int port = (setup_.*(l.port))();
    std::string listenAddress = setup_.GetListenAddress();
    std::uint32_t address = 0;  // all local addresses
    if (!listenAddress.empty()) {
        if (!INetSocketAddress::IsAddressDottedDecimal(listenAddress))
            return FailStep(l, l.bindError, platform::kWsaEAddrNotAvail);
        address = INetSocketAddress::ConvertAddress(listenAddress);
    }
    INetSocketAddress local(static_cast<std::uint16_t>(port), address);
    if (s.BindSocket(local) != 0) return FailStep(l, l.bindError, s.GetLastError());
    if (s.Listen(platform::kMaxListenBacklog) != 0)
        return FailStep(l, l.listenError, s.GetLastError());
    Show(l.listening);
    return true;
}

bool SessionManager::FailStep(Listener& l, const char* step, int code) {
    l.socket.CloseSocket();
    console_.ShowMessage(platform::kTitleError, SocketError(code).AppendError(step));
    return false;
}

SessionManager::Listener& SessionManager::ListenerFor(SessionService service) {
    return service == SessionService::Smtp ? *smtp_ : *pop_;
}

bool SessionManager::IsListening(SessionService service) const {
    const Listener& l = service == SessionService::Smtp ? *smtp_ : *pop_;
    return l.socket.GetState() == StreamSocket::kListening;
}

int SessionManager::GetListeningPort(SessionService service) {
    return GetListeningPort(SessionEntry::kPlain, service);
}

int SessionManager::GetListeningPort(SessionEntry entry, SessionService service) {
    Listener* found = nullptr;
    for (Listener* l : All()) {
        if (l->entry == entry && l->service == service) found = l;
    }
    if (!found || found->socket.GetState() != StreamSocket::kListening) return 0;
    Listener& l = *found;
    INetSocketAddress bound;
    if (l.socket.GetMyAddress(bound) != 0) return 0;
    return bound.GetPort();
}

// ---- accepting --------------------------------------------------------------------------------

void SessionManager::ReadLimits() {
    registry_.Admission().SetLimits({setup_.GetMaxSessions(), setup_.GetMaxSessionsPerAddress()});
}

int SessionManager::DoSocketNotification(int handle, int event, int) {
    Listener* l = nullptr;
    for (Listener* each : All()) {
        if (handle == each->socket.GetHandle()) l = each;
    }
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

void SessionManager::Admit(Listener& l, StreamSocket& accepted) {
    // Nothing serves the protocol yet, or a limit is reached: the peer gets no reply at all.
    if (!FactoryFor(l.service)) {
        accepted.CloseSocket();
        return;
    }
    INetSocketAddress peer;
    static_cast<platform::SocketAddress&>(peer) = accepted.GetPeerAddress();
    const std::string address = INetSocketAddress::ConvertAddress(peer.GetNetworkAddress());
    SessionAdmission::Verdict verdict = registry_.Admission().Check(address);
    if (verdict != SessionAdmission::Verdict::kAdmitted) {
        accepted.CloseSocket();
        Refuse(address, verdict);
        return;
    }
    TcpWnd* child = CreateChild(l.service);
    if (!child) {
        accepted.CloseSocket();
        return;
    }
    registry_.Admission().SetAddress(child->GetTimerId(), address);
    HandOver(l, *child, accepted);
}

void SessionManager::Refuse(const std::string& address, SessionAdmission::Verdict verdict) {
    SessionAdmission& admission = registry_.Admission();
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
    if (!admission.ShouldReport(address, now)) return;
    if (verdict == SessionAdmission::Verdict::kSessionLimit) {
        Show(text::Format(text::kRefusedSessionLimit, address.c_str(), admission.Held()));
    } else {
        Show(text::Format(text::kRefusedAddressLimit, address.c_str(), admission.HeldBy(address)));
    }
}

void SessionManager::ShowAcceptError(Listener& l, int code) {
    console_.ShowMessage(platform::kTitleError, SocketError(code).AppendError(l.acceptError));
}

TcpWnd* SessionManager::CreateSmtpChild() {
    return CreateChild(SessionService::Smtp);
}

TcpWnd* SessionManager::CreatePopChild() {
    return CreateChild(SessionService::Pop);
}

TcpWnd* SessionManager::CreateChild(SessionService service) {
    int number = registry_.NextNumber();
    const Factory& factory = FactoryFor(service);
    std::unique_ptr<TcpWnd> session = factory ? factory(service, number) : nullptr;
    if (!session) {
        console_.ShowMessage(platform::kTitleSeriousError, ListenerFor(service).noChild);
        return nullptr;
    }
    return registry_.Adopt(std::move(session));
}

void SessionManager::ConnectNewSmtpChild(TcpWnd& child) {
    ConnectNewChild(*smtp_, child);
}

void SessionManager::ConnectNewPopChild(TcpWnd& child) {
    ConnectNewChild(*pop_, child);
}

void SessionManager::ConnectNewChild(Listener& l, TcpWnd& child) {
    StreamSocket accepted;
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
    if (onAccepted_) onAccepted_(l.service);
    child.SetEntry(l.entry);
    if (child.ConnectWithThis(accepted) == 0) {
        child.DisConnect();
        return;
    }
    if (l.entry == SessionEntry::kImplicitTls) {
        // The greeting waits in the session until the handshake is done.
        const TlsContext* context = tls_->Server();
        if (!context || !child.StartTls(*context, true)) {
            child.SetFinished(true);
            child.DisConnect();
            return;
        }
    }
    child.SendGreeting();
}

}  // namespace korvane
