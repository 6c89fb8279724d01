/*
 * Wraps a nonblocking socket handle and emulates one-shot, per-event notifications on the Qt event
 * loop. Socket owns the handle; its Notifier turns readiness into Dispatch calls, which go either
 * to a forwarding target or to the virtual Do*Notification handlers. StreamSocket adds listen,
 * connect, accept and the read and write calls that arm those notifications again. Each
 * notification disarms itself until the matching call (Receive, a Send that would block, Accept)
 * rearms it. After a handle is attached, nothing is reported until a Start*Notification call sets
 * the event mask. Errors are stored in lastError_ as codes from SocketErrorFromErrno.
 */
#include "platform/Socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>

namespace korvane::platform {

// The system's largest listen queue length.
const int kMaxListenBacklog = SOMAXCONN;

// Maps an errno value to the numeric code stored in lastError_ and passed with notifications. 0
// stays 0, several errno values share a code (EMFILE and ENFILE, for example), and any value not
// listed becomes kWsaEInval.
int SocketErrorFromErrno(int err) {
    switch (err) {
        case 0:
            return 0;
        case EINTR:
            return 10004;
        case EBADF:
            return 10009;
        case EACCES:
        case EPERM:
            return 10013;
        case EFAULT:
            return 10014;
        case EINVAL:
            return 10022;
        case EMFILE:
        case ENFILE:
            return 10024;
        case EWOULDBLOCK:
            return 10035;
        case EINPROGRESS:
            return 10036;
        case EALREADY:
            return 10037;
        case ENOTSOCK:
            return 10038;
        case EDESTADDRREQ:
            return 10039;
        case EMSGSIZE:
            return 10040;
        case EPROTOTYPE:
            return 10041;
        case ENOPROTOOPT:
            return 10042;
        case EPROTONOSUPPORT:
            return 10043;
        case ESOCKTNOSUPPORT:
            return 10044;
        case EOPNOTSUPP:
            return 10045;
        case EPFNOSUPPORT:
            return 10046;
        case EAFNOSUPPORT:
            return 10047;
        case EADDRINUSE:
            return 10048;
        case EADDRNOTAVAIL:
            return 10049;
        case ENETDOWN:
            return 10050;
        case ENETUNREACH:
            return 10051;
        case ENETRESET:
            return 10052;
        case ECONNABORTED:
            return 10053;
        case ECONNRESET:
            return 10054;
        case ENOBUFS:
        case ENOMEM:
            return 10055;
        case EISCONN:
            return 10056;
        case ENOTCONN:
            return 10057;
        case ESHUTDOWN:
        case EPIPE:
            return 10058;
        case ETOOMANYREFS:
            return 10059;
        case ETIMEDOUT:
            return 10060;
        case ECONNREFUSED:
            return 10061;
        case ELOOP:
            return 10062;
        case ENAMETOOLONG:
            return 10063;
        case EHOSTDOWN:
            return 10064;
        case EHOSTUNREACH:
            return 10065;
        case ENOTEMPTY:
            return 10066;
        case EUSERS:
            return 10068;
        case EDQUOT:
            return 10069;
        case ESTALE:
            return 10070;
        case EREMOTE:
            return 10071;
        default:
            return kWsaEInval;
    }
}

// Turns the loop's readiness of one handle into the socket's notifications, armed the way the
// server's socket interface arms them. It outlives its socket while a notification of its own
// is being delivered, so a socket destroyed or closed by its own handler is never touched again.
class Socket::Notifier : public QObject {
  public:
    // The notifier starts without a handle until Attach gives it one. ~Socket clears the owner
    // pointer while a delivery may still be running.
    explicit Notifier(Socket* owner) : owner_(owner) {}

    Socket* owner_;
    int fd_ = kInvalidSocket;
    unsigned generation_ = 0;  // changes whenever the handle does
    int depth_ = 0;            // notifications being delivered right now
    int mask_ = 0;
    bool connected_ = false;
    bool connectPending_ = false;
    bool readArmed_ = true;
    bool writeArmed_ = false;
    bool acceptArmed_ = true;
    bool oobArmed_ = true;
    bool closeReported_ = false;
    QSocketNotifier* read_ = nullptr;
    QSocketNotifier* write_ = nullptr;
    QSocketNotifier* exception_ = nullptr;

    // Attaching resets every flag and empties the event mask, so a fresh handle reports nothing
    // until notifications are started.
    void Attach(int fd) {
        Detach();
        fd_ = fd;
    }

    // Disables and removes the three QSocketNotifiers, bumps the generation and resets the state
    // to that of an unconnected socket with read, accept and out-of-band armed.
    void Detach() {
        for (QSocketNotifier** n : {&read_, &write_, &exception_}) {
            if (!*n) continue;
            (*n)->setEnabled(false);
            // One of them may be the sender of the notification running now.
            if (depth_ > 0) {
                (*n)->deleteLater();
            } else {
                delete *n;
            }
            *n = nullptr;
        }
        fd_ = kInvalidSocket;
        ++generation_;
        mask_ = 0;
        connected_ = connectPending_ = writeArmed_ = closeReported_ = false;
        readArmed_ = acceptArmed_ = oobArmed_ = true;
    }

    // Recomputes which notifiers are enabled. Read readiness serves accepts on a listening socket
    // and data or end of stream on a connected one. It is off while a connect is pending and after
    // a close was reported, so the close is reported only once. Write readiness is watched while a
    // connect is pending, because its completion shows as writability; otherwise it is watched
    // only when the socket is connected, armed and has write in its mask.
    void Update() {
        bool live = owner_ != nullptr && fd_ != kInvalidSocket && mask_ != 0;
        bool listening = (mask_ & kFdAccept) != 0;
        bool wantRead = live && !connectPending_ && !closeReported_ &&
                        ((listening && acceptArmed_) || (!listening && connected_ && readArmed_ &&
                                                         (mask_ & (kFdRead | kFdClose)) != 0));
        bool wantWrite = live && !listening &&
                         (connectPending_ || (connected_ && writeArmed_ && (mask_ & kFdWrite)));
        bool wantOob = live && !listening && connected_ && oobArmed_ && (mask_ & kFdOob) != 0;
        Set(read_, QSocketNotifier::Read, wantRead, &Notifier::OnRead);
        Set(write_, QSocketNotifier::Write, wantWrite, &Notifier::OnWrite);
        Set(exception_, QSocketNotifier::Exception, wantOob, &Notifier::OnException);
    }

    void OnRead() {
        if (!owner_ || fd_ == kInvalidSocket) return;
        // On a listening socket, readiness means a pending connection.
        if (mask_ & kFdAccept) {
            acceptArmed_ = false;  // armed again by the next Accept
            Update();
            Deliver(kFdAccept, 0);
            return;
        }
        char c;
        // Peeking one byte tells data from end of stream without consuming anything. A result
        // above 0 is data, 0 is an orderly close by the peer, and any error other than would-block
        // or EINTR is a failed connection.
        ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK);
        if (n > 0) {
            readArmed_ = false;  // armed again by the next Read
            Update();
            Deliver(kFdRead, 0);
            return;
        }
        // A wake-up with nothing to report: the notifier stays armed for the next one.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        // Nothing more will arrive: the peer closed (0 bytes) or the connection failed.
        int error = n == 0 ? 0 : SocketErrorFromErrno(errno);
        closeReported_ = true;
        Update();
        Deliver(kFdClose, error);
    }

    void OnWrite() {
        if (!owner_ || fd_ == kInvalidSocket) return;
        // A nonblocking connect has finished, and SO_ERROR holds its outcome. For example,
        // ECONNREFUSED gives a connect notification with the code mapped from it and leaves the
        // socket unconnected and not watched for writing.
        if (connectPending_) {
            int err = 0;
            socklen_t len = sizeof err;
            if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
            connectPending_ = false;
            if (err == 0) {
                connected_ = true;
                writeArmed_ = true;  // a connected socket reports that it can send
            }
            Update();
            Deliver(kFdConnect, SocketErrorFromErrno(err));
            return;
        }
        writeArmed_ = false;  // armed again by a send that would block
        Update();
        Deliver(kFdWrite, 0);
    }

    // Out-of-band readiness is reported once. Only StartCustomNotification or a new handle arms it
    // again.
    void OnException() {
        if (!owner_ || fd_ == kInvalidSocket) return;
        oobArmed_ = false;
        Update();
        Deliver(kFdOob, 0);
    }

  private:
    // Creates the QSocketNotifier on first need, parented to this object, and connects its
    // activation to the given handler. A notifier that is not wanted is only disabled, never
    // deleted here.
    void Set(QSocketNotifier*& n, QSocketNotifier::Type type, bool want, void (Notifier::*slot)()) {
        if (!want) {
            if (n) n->setEnabled(false);
            return;
        }
        if (!n) {
            n = new QSocketNotifier(fd_, type, this);
            QObject::connect(n, &QSocketNotifier::activated, this, slot);
        }
        n->setEnabled(true);
    }

    // Events outside the mask are dropped. depth_ counts deliveries on the stack, so Detach and
    // ~Socket defer deletions while a handler is running.
    void Deliver(int event, int error) {
        if ((mask_ & event) == 0) return;
        ++depth_;
        owner_->Dispatch(fd_, event, error);
        --depth_;
        // The socket went away inside its own notification: this object follows it later.
        if (!owner_ && depth_ == 0) deleteLater();
    }
};

// ---- Socket ----------------------------------------------------------------------------------

Socket::Socket() : notifier_(new Notifier(this)) {}

// A borrowed handle is left open. Linger is switched off before closing, so close does not wait
// for unsent data.
Socket::~Socket() {
    if (handle_ != kInvalidSocket && !borrowed_) {
        SetLinger(false, 60);
        ::close(handle_);
    }
    // If a delivery is on the stack, the notifier outlives the socket with a null owner. Its
    // handlers then return early, and Deliver deletes it once the outermost delivery unwinds.
    int depth = notifier_->depth_;
    notifier_->Detach();
    notifier_->owner_ = nullptr;
    if (depth == 0) delete notifier_;  // else it deletes itself once its delivery returns
}

// Both Fail overloads record the error code and return -1, the failure result used throughout this
// class.
int Socket::Fail() {
    lastError_ = SocketErrorFromErrno(errno);
    return -1;
}

int Socket::Fail(int code) {
    lastError_ = code;
    return -1;
}

// Notifications stop before the handle is closed. A failed close is reported, but the handle is
// still marked invalid.
int Socket::CloseSocket() {
    int result = 0;
    if (handle_ != kInvalidSocket) {
        notifier_->Detach();
        if (::close(handle_) != 0) result = Fail();
    }
    handle_ = kInvalidSocket;
    bound_ = false;
    return result;
}

int Socket::ShutDownSocket(int how) {
    if (handle_ == kInvalidSocket) return 0;
    int result = ::shutdown(handle_, how) == 0 ? 0 : Fail();
    // The handle is released as well, so it is never lost.
    int closed = CloseSocket();
    // An error from shutdown takes precedence over one from close.
    return result != 0 ? result : closed;
}

void Socket::SetForwardMask(int mask) {
    forwardMask_ = mask;
}

void Socket::SetForwardWindow(SocketEventTarget* target) {
    forward_ = target;
}

// Any previous handle is closed first. The new one is nonblocking and close-on-exec, and attaching
// it leaves the event mask empty.
int Socket::CreateSocket() {
    if (handle_ != kInvalidSocket) CloseSocket();
    int fd = ::socket(family_, type_ | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol_);
    if (fd < 0) return Fail();
    AttachHandle(fd);
    return 0;
}

int Socket::BindSocket(const SocketAddress& address) {
    // The address is stored even without a handle or after a failed bind, so BindSocket() can
    // retry with it. 10038 is the code SocketErrorFromErrno gives for ENOTSOCK.
    myAddress_ = address;
    if (handle_ == kInvalidSocket) return Fail(10038);
    sockaddr_storage record{};
    address.ToStorage(&record);
    if (::bind(handle_, reinterpret_cast<sockaddr*>(&record),
               static_cast<socklen_t>(address.RecordLength())) != 0)
        return Fail();
    bound_ = true;
    return 0;
}

int Socket::BindSocket() {
    // A copy is taken because BindSocket(address) assigns myAddress_ from its argument, which
    // would otherwise be myAddress_ itself.
    SocketAddress own = myAddress_;
    return BindSocket(own);
}

void Socket::SetMyAddress(const SocketAddress& address) {
    myAddress_ = address;
}

void Socket::SetPeerSocketAddress(const SocketAddress& address) {
    peerAddress_ = address;
}

void Socket::SetSocketStyle(int family, int type, int protocol) {
    family_ = family;
    type_ = type;
    protocol_ = protocol;
}

int Socket::StartAcceptNotification() {
    return StartCustomNotification(kFdAccept);
}

int Socket::StartRegularNotification() {
    return StartCustomNotification(kFdRegularEvents);
}

// Replaces the mask and rearms read, accept and out-of-band. Write is armed only for a connected
// socket whose mask asks for it, so such a socket gets a write notification at once.
int Socket::StartCustomNotification(int mask) {
    if (handle_ == kInvalidSocket) return Fail(10038);
    Notifier& n = *notifier_;
    n.mask_ = mask;
    n.readArmed_ = n.acceptArmed_ = n.oobArmed_ = true;
    if ((mask & kFdWrite) && n.connected_) n.writeArmed_ = true;
    n.Update();
    return 0;
}

// Clearing the mask disables all three notifiers; the arm flags are kept.
int Socket::CancelNotification() {
    if (handle_ == kInvalidSocket) return Fail(10038);
    notifier_->mask_ = 0;
    notifier_->Update();
    return 0;
}

int Socket::GetEventMask() const {
    return notifier_->mask_;
}

int Socket::ConvertProtocol(const char* name) {
    // A null name counts as TCP. The results are the IP protocol numbers for TCP and UDP, and 0
    // for any other name.
    if (name == nullptr || std::strcmp(name, "tcp") == 0) return 6;
    if (std::strcmp(name, "udp") == 0) return 17;
    return 0;
}

long Socket::GetDriverWaitingSize() {
    int waiting = 0;
    // Returns the bytes queued for reading, or 0 both when there is no handle and when the query
    // fails.
    if (handle_ == kInvalidSocket || ::ioctl(handle_, FIONREAD, &waiting) != 0) return 0;
    return waiting;
}

long Socket::GetTotalWaitingSize() {
    return GetDriverWaitingSize();
}

int Socket::GetMyAddress(SocketAddress& out) {
    sockaddr_storage record{};
    socklen_t len = sizeof record;
    if (::getsockname(handle_, reinterpret_cast<sockaddr*>(&record), &len) != 0) return Fail();
    out.FromStorage(&record, static_cast<int>(len));
    return 0;
}

int Socket::GetPeerAddress(SocketAddress& out) {
    sockaddr_storage record{};
    socklen_t len = sizeof record;
    if (::getpeername(handle_, reinterpret_cast<sockaddr*>(&record), &len) != 0) return Fail();
    out.FromStorage(&record, static_cast<int>(len));
    return 0;
}

void Socket::SetMaxReadBufferSize(int size) {
    if (size > 0) maxReadBufferSize_ = size;
}

// The base handlers do nothing; StreamSocket defines its own.
int Socket::DoReadNotification(int, int) {
    return 0;
}
int Socket::DoWriteNotification(int, int) {
    return 0;
}
int Socket::DoOOBNotification(int, int) {
    return 0;
}
int Socket::DoAcceptNotification(int, int) {
    return 0;
}
int Socket::DoConnectNotification(int, int) {
    return 0;
}
int Socket::DoCloseNotification(int, int) {
    return 0;
}

// Returns 0 when the notification is for a handle other than the current one, as after a close or
// a new handle. Unknown events are swallowed with 1. When a forward target is set and its mask
// holds the event, only the target handles it and its result is returned. Otherwise the matching
// virtual handler runs and its result is discarded.
int Socket::Dispatch(int handle, int event, int error) {
    if (handle == kInvalidSocket || handle != handle_) return 0;
    switch (event) {
        case kFdRead:
        case kFdWrite:
        case kFdOob:
        case kFdAccept:
        case kFdConnect:
        case kFdClose:
            break;
        default:
            return 1;
    }
    if (forward_ && (forwardMask_ & event))
        return forward_->DoSocketNotification(handle, event, error);
    switch (event) {
        case kFdRead:
            DoReadNotification(handle, error);
            break;
        case kFdWrite:
            DoWriteNotification(handle, error);
            break;
        case kFdOob:
            DoOOBNotification(handle, error);
            break;
        case kFdAccept:
            DoAcceptNotification(handle, error);
            break;
        case kFdConnect:
            DoConnectNotification(handle, error);
            break;
        case kFdClose:
            DoCloseNotification(handle, error);
            break;
    }
    return 1;
}

// Moves the handle, its addresses and its style here. The source is detached before it loses the
// handle, so its notifier stops watching it. This socket's notifier gets the handle with an empty
// mask, so notifications must be started again.
void Socket::TakeHandle(Socket& from) {
    if (&from == this) return;
    CloseSocket();
    handle_ = from.handle_;
    bound_ = from.bound_;
    myAddress_ = from.myAddress_;
    peerAddress_ = from.peerAddress_;
    family_ = from.family_;
    type_ = from.type_;
    protocol_ = from.protocol_;
    from.notifier_->Detach();
    from.handle_ = kInvalidSocket;
    from.bound_ = false;
    if (handle_ != kInvalidSocket) notifier_->Attach(handle_);
}

void Socket::AttachHandle(int fd) {
    handle_ = fd;
    notifier_->Attach(fd);
}

// MarkConnected and MarkConnectIssued set the connection flags that Update reads, then apply them
// at once.
void Socket::MarkConnected() {
    notifier_->connected_ = true;
    notifier_->connectPending_ = false;
    notifier_->Update();
}

void Socket::MarkConnectIssued() {
    notifier_->connected_ = false;
    notifier_->connectPending_ = true;
    notifier_->Update();
}

// Each Rearm call enables one event again after its notification disarmed it.
void Socket::RearmRead() {
    notifier_->readArmed_ = true;
    notifier_->Update();
}

void Socket::RearmWrite() {
    notifier_->writeArmed_ = true;
    notifier_->Update();
}

void Socket::RearmAccept() {
    notifier_->acceptArmed_ = true;
    notifier_->Update();
}

// ---- options ---------------------------------------------------------------------------------

int Socket::GetOption(int name) {
    // Returns -1 with lastError_ set when getsockopt fails, otherwise the option's value.
    int value = 0;
    socklen_t len = sizeof value;
    if (::getsockopt(handle_, SOL_SOCKET, name, &value, &len) != 0) {
        Fail();
        return -1;
    }
    return value;
}

int Socket::SetOption(int name, int value) {
    if (::setsockopt(handle_, SOL_SOCKET, name, &value, sizeof value) != 0) return Fail();
    return 0;
}

int Socket::GetBroadcast() {
    return GetOption(SO_BROADCAST);
}
int Socket::SetBroadcast(bool on) {
    return SetOption(SO_BROADCAST, on ? 1 : 0);
}
int Socket::GetDebug() {
    return GetOption(SO_DEBUG);
}
int Socket::SetDebug(bool on) {
    return SetOption(SO_DEBUG, on ? 1 : 0);
}

// Returns 1 or 0 for linger on or off, stores the timeout in seconds when a pointer is given, and
// returns -1 on failure.
int Socket::GetLinger(int* seconds) {
    linger l{};
    socklen_t len = sizeof l;
    if (::getsockopt(handle_, SOL_SOCKET, SO_LINGER, &l, &len) != 0) {
        Fail();
        return -1;
    }
    if (seconds) *seconds = l.l_linger;
    return l.l_onoff != 0 ? 1 : 0;
}

int Socket::SetLinger(bool on, int seconds) {
    linger l{};
    l.l_onoff = on ? 1 : 0;
    l.l_linger = seconds;
    if (::setsockopt(handle_, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0) return Fail();
    return 0;
}

int Socket::GetRoute() {
    // Routing is the inverse of SO_DONTROUTE: an option value of 0 reads as 1, and SetRoute(true)
    // stores 0.
    int dontRoute = GetOption(SO_DONTROUTE);
    return dontRoute < 0 ? -1 : (dontRoute == 0 ? 1 : 0);
}
int Socket::SetRoute(bool on) {
    return SetOption(SO_DONTROUTE, on ? 0 : 1);
}
int Socket::GetKeepAlive() {
    return GetOption(SO_KEEPALIVE);
}
int Socket::SetKeepAlive(bool on) {
    return SetOption(SO_KEEPALIVE, on ? 1 : 0);
}
int Socket::GetOobInline() {
    return GetOption(SO_OOBINLINE);
}
int Socket::SetOobInline(bool on) {
    return SetOption(SO_OOBINLINE, on ? 1 : 0);
}
int Socket::GetReceiveBufferSize() {
    return GetOption(SO_RCVBUF);
}
int Socket::SetReceiveBufferSize(int size) {
    return SetOption(SO_RCVBUF, size);
}
int Socket::GetSendBufferSize() {
    return GetOption(SO_SNDBUF);
}
int Socket::SetSendBufferSize(int size) {
    return SetOption(SO_SNDBUF, size);
}
int Socket::GetReuseAddress() {
    return GetOption(SO_REUSEADDR);
}
int Socket::SetReuseAddress(bool on) {
    return SetOption(SO_REUSEADDR, on ? 1 : 0);
}
int Socket::SetV6Only(bool on) {
    int value = on ? 1 : 0;
    if (::setsockopt(handle_, IPPROTO_IPV6, IPV6_V6ONLY, &value, sizeof value) != 0) return Fail();
    return 0;
}
int Socket::SetNoDelay(bool on) {
    int value = on ? 1 : 0;
    if (::setsockopt(handle_, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) != 0) return Fail();
    return 0;
}

// ---- StreamSocket ----------------------------------------------------------------------------

int StreamSocket::Listen(int backlog) {
    if (::listen(handle_, backlog) != 0) return Fail();
    state_ = kListening;
    return 0;
}

// The peer address is stored even on failure. Both an immediate success and EINPROGRESS mark the
// connect as issued, so the result always arrives as a connect notification through write
// readiness. EINPROGRESS returns -1 with the would-block code.
int StreamSocket::Connect(const SocketAddress& address) {
    peerAddress_ = address;
    sockaddr_storage record{};
    address.ToStorage(&record);
    if (::connect(handle_, reinterpret_cast<sockaddr*>(&record),
                  static_cast<socklen_t>(address.RecordLength())) == 0) {
        state_ = kConnectedAtOnce;
        MarkConnectIssued();  // the connect notification still follows
        return 0;
    }
    if (errno == EINPROGRESS) {
        MarkConnectIssued();
        return Fail(kWsaEWouldBlock);
    }
    return Fail();
}

int StreamSocket::Accept(StreamSocket& into) {
    sockaddr_storage record{};
    socklen_t len = sizeof record;
    int fd = ::accept4(handle_, reinterpret_cast<sockaddr*>(&record), &len,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        int code = SocketErrorFromErrno(errno);
        // Out of handles or memory: another accept notification now would only fail again;
        // the owner arms it anew once something was released.
        if (code != kWsaEMFile && code != kWsaENoBufs) RearmAccept();
        return Fail(code);
    }
    // The listening socket is armed again for its next pending connection before the new one is
    // set up.
    RearmAccept();
    // The target's old handle, if any, is closed. The new handle gets an empty mask, so it reports
    // nothing until its owner starts notifications, even though it is marked connected.
    into.CloseSocket();
    into.AttachHandle(fd);
    into.bound_ = true;
    into.peerAddress_.FromStorage(&record, static_cast<int>(len));
    into.GetMyAddress(into.myAddress_);
    into.family_ = family_;
    into.type_ = type_;
    into.protocol_ = protocol_;
    into.state_ = kConnected;
    into.MarkConnected();
    return 0;
}

int StreamSocket::Receive(char* buffer, int& length, int flags) {
    // The request is capped at maxReadBufferSize_: asking for 10000 bytes with a limit of 4096
    // reads at most 4096.
    int wanted = length < maxReadBufferSize_ ? length : maxReadBufferSize_;
    length = 0;
    if (handle_ == kInvalidSocket) return Fail(10038);
    if (wanted < 0) return Fail(kWsaEInval);
    ssize_t n = ::recv(handle_, buffer, static_cast<std::size_t>(wanted), flags);
    // Read is rearmed after every recv, whatever it returned, so the next arrival of data is
    // reported again.
    RearmRead();
    if (n >= 0) {
        length = static_cast<int>(n);
        return 0;
    }
    // Would-block and end of stream both return 0 with length 0; only would-block sets lastError_.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        lastError_ = kWsaEWouldBlock;
        return 0;
    }
    return Fail();
}

// A send that would block succeeds with length 0 and lastError_ set. MyWriteRoutine has already
// rearmed the write notification, so the caller can wait for it.
int StreamSocket::Send(const char* buffer, int& length, int flags) {
    int code = MyWriteRoutine(buffer, length, flags);
    if (code == 0) return 0;
    if (code == kWsaEWouldBlock) {
        lastError_ = code;
        return 0;
    }
    return Fail(code);
}

int StreamSocket::Read(char* buffer, int& length) {
    return Receive(buffer, length, 0);
}

int StreamSocket::Write(const char* buffer, int& length, int flags) {
    return Send(buffer, length, flags);
}

int StreamSocket::ReadOOB(char* buffer, int& length) {
    return Receive(buffer, length, MSG_OOB);
}

int StreamSocket::WriteOOB(const char* buffer, int& length) {
    return Send(buffer, length, MSG_OOB);
}

// Returns an error code instead of -1. length receives the bytes the kernel accepted, which may be
// fewer than asked for.
int StreamSocket::MyWriteRoutine(const char* buffer, int& length, int flags) {
    int wanted = length;
    length = 0;
    if (handle_ == kInvalidSocket) return 10038;
    if (wanted < 0) return kWsaEInval;
    // MSG_NOSIGNAL: a peer that has gone is an error result, never a signal.
    ssize_t n = ::send(handle_, buffer, static_cast<std::size_t>(wanted), flags | MSG_NOSIGNAL);
    if (n >= 0) {
        length = static_cast<int>(n);
        return 0;
    }
    int code = SocketErrorFromErrno(errno);
    if (code == kWsaEWouldBlock) RearmWrite();
    return code;
}

// Takes over a connection accepted into another StreamSocket, along with its state, and leaves the
// source not connected. The adopted handle still needs its notifications started.
void StreamSocket::AdoptConnection(StreamSocket& accepted) {
    TakeHandle(accepted);
    state_ = accepted.state_;
    accepted.state_ = kNotConnected;
    MarkConnected();
}

// The stream state is reset before the base class releases the handle.
int StreamSocket::CloseSocket() {
    state_ = kNotConnected;
    return Socket::CloseSocket();
}

// These handlers record a nonzero error in lastError_ and otherwise do nothing.
int StreamSocket::DoReadNotification(int, int error) {
    return error != 0 ? Fail(error) : 0;
}
int StreamSocket::DoWriteNotification(int, int error) {
    return error != 0 ? Fail(error) : 0;
}
int StreamSocket::DoOOBNotification(int, int error) {
    return error != 0 ? Fail(error) : 0;
}
int StreamSocket::DoAcceptNotification(int, int) {
    return 0;
}
// A successful connect moves the state to connected. A failed one moves it back to not connected
// and stores the error in lastError_.
int StreamSocket::DoConnectNotification(int, int error) {
    if (error == 0) {
        state_ = kConnected;
        return 0;
    }
    state_ = kNotConnected;
    return Fail(error);
}
int StreamSocket::DoCloseNotification(int, int error) {
    return error != 0 ? Fail(error) : 0;
}

}  // namespace korvane::platform
