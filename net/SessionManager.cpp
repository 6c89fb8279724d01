#include "net/SessionManager.h"

#include <chrono>

#include "base/SocketError.h"
#include "base/Strings.h"
#include "config/Setup.h"
#include "platform/OperatorConsole.h"
#include "platform/SocketAddress.h"
#include "platform/SocketManager.h"

namespace korvane {

using platform::INetSocketAddress;
using platform::StreamSocket;

// One listening socket with the texts of its steps.
struct SessionManager::Listener {
    SessionService service;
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
      smtp_(new Listener{SessionService::Smtp,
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
                        text::kOpeningPopPort,
                        text::kReadyUsingPop,
                        text::kPopEventsRouted,
                        text::kListeningOnPop,
                        text::kPopCreateSocketError,
                        text::kPopBindError,
                        text::kPopListenError,
                        text::kPopAcceptError,
                        text::kNoPopChild,
                        {}}) {
    // A session gone frees a handle: a listener that ran out of them accepts again.
    registry_.SetOnSessionGone([this]() {
        for (Listener* l : {smtp_.get(), pop_.get()}) {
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

bool SessionManager::InitSockets() {
    ReadLimits();
    for (Listener* l : {smtp_.get(), pop_.get()}) {
        if (l->socket.GetState() == StreamSocket::kListening) {
            l->socket.StartAcceptNotification();
            continue;
        }
        if (!OpenListener(*l)) return false;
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
    int port = l.service == SessionService::Smtp ? setup_.GetSmtpPort() : setup_.GetPopPort();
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
    Listener& l = ListenerFor(service);
    if (!IsListening(service)) return 0;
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
    if (handle == smtp_->socket.GetHandle()) l = smtp_.get();
    if (handle == pop_->socket.GetHandle()) l = pop_.get();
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
    if (child.ConnectWithThis(accepted) == 0) {
        child.DisConnect();
    } else {
        child.SendGreeting();
    }
}

}  // namespace korvane
