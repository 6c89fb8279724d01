#pragma once

#include <cstdint>
#include <memory>

#include "platform/SocketAddress.h"

namespace korvane::platform {

// Notification events, as numbered by the server's socket interface.
inline constexpr int kFdRead = 1;
inline constexpr int kFdWrite = 2;
inline constexpr int kFdOob = 4;
inline constexpr int kFdAccept = 8;
inline constexpr int kFdConnect = 16;
inline constexpr int kFdClose = 32;
inline constexpr int kFdAllEvents = 63;
inline constexpr int kFdRegularEvents = 55;  // read, write, out-of-band, connect, close

inline constexpr int kInvalidSocket = -1;
// The listen backlog the system allows at most (SOMAXCONN): connections that arrive together
// wait in the kernel instead of being dropped.
extern const int kMaxListenBacklog;

// Socket error codes the callers test for by number.
inline constexpr int kWsaEInval = 10022;
inline constexpr int kWsaEMFile = 10024;
inline constexpr int kWsaEWouldBlock = 10035;
inline constexpr int kWsaEConnAborted = 10053;
inline constexpr int kWsaEAddrNotAvail = 10049;
inline constexpr int kWsaENoBufs = 10055;
inline constexpr int kWsaHostNotFound = 11001;
inline constexpr int kWsaTryAgain = 11002;
inline constexpr int kWsaNoData = 11004;

// The server's socket error code for a system errno value (EWOULDBLOCK gives 10035,
// ECONNREFUSED 10061, ...); 0 for 0.
int SocketErrorFromErrno(int err);

// Whoever a socket forwards its notifications to (the owning session, or the listeners' owner).
class SocketEventTarget {
  public:
    virtual ~SocketEventTarget() = default;
    virtual int DoSocketNotification(int handle, int event, int error) = 0;
};

// A non-blocking socket whose readiness arrives on the event loop as notifications
// (event, error). Each armed event is reported once and armed again the way the server's
// socket interface arms it: read by the next Read, write by a send that would block (or by
// arming a mask with write again), accept by the next Accept, out-of-band by arming again;
// connect and close are reported once. A notification goes to the forward target when one is
// set and the event is in the forward mask, else to the matching hook. Destroying or closing
// the socket inside one of its own notifications is safe: nothing more is delivered for it.
//
// Operations return 0 on success and -1 on failure, keeping the error code as the last error.
class Socket {
  public:
    Socket();
    virtual ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    virtual int CloseSocket();
    // Shuts the connection down in the given direction(s) and releases the handle.
    virtual int ShutDownSocket(int how);
    virtual void SetForwardMask(int mask);
    virtual void SetForwardWindow(SocketEventTarget* target);
    virtual int CreateSocket();
    virtual int BindSocket(const SocketAddress& address);
    virtual int BindSocket();
    virtual void SetMyAddress(const SocketAddress& address);
    virtual void SetPeerSocketAddress(const SocketAddress& address);
    virtual void SetSocketStyle(int family, int type, int protocol);
    virtual int StartAcceptNotification();
    virtual int StartRegularNotification();
    virtual int StartCustomNotification(int mask);
    virtual int CancelNotification();
    // "tcp" or none gives 6, "udp" 17, anything else 0.
    virtual int ConvertProtocol(const char* name);
    // Bytes waiting to be read; 0 on failure.
    virtual long GetDriverWaitingSize();
    virtual long GetTotalWaitingSize();
    virtual int GetMyAddress(SocketAddress& out);
    virtual const SocketAddress& GetMyAddress() const { return myAddress_; }
    virtual int GetPeerAddress(SocketAddress& out);
    virtual const SocketAddress& GetPeerAddress() const { return peerAddress_; }
    // A value of 0 or less is ignored.
    virtual void SetMaxReadBufferSize(int size);

    // Notification hooks; the base does nothing and returns 0.
    virtual int DoReadNotification(int handle, int error);
    virtual int DoWriteNotification(int handle, int error);
    virtual int DoOOBNotification(int handle, int error);
    virtual int DoAcceptNotification(int handle, int error);
    virtual int DoConnectNotification(int handle, int error);
    virtual int DoCloseNotification(int handle, int error);

    // The socket window's message handler: a notification for another handle is ignored
    // (result 0); one of the six events is forwarded or given to its hook; result 1.
    int Dispatch(int handle, int event, int error);

    int GetHandle() const { return handle_; }
    bool IsBound() const { return bound_; }
    int GetLastError() const { return lastError_; }
    int GetMaxReadBufferSize() const { return maxReadBufferSize_; }
    int GetEventMask() const;
    int GetForwardMask() const { return forwardMask_; }
    SocketEventTarget* GetForwardWindow() const { return forward_; }
    // While set, destroying the object leaves the handle open.
    void SetBorrowedHandle(bool borrowed) { borrowed_ = borrowed; }
    bool IsBorrowedHandle() const { return borrowed_; }

    // Socket options at the socket level, a getter and a setter each; the getters give -1 on
    // failure.
    int GetBroadcast();
    int SetBroadcast(bool on);
    int GetDebug();
    int SetDebug(bool on);
    int GetLinger(int* seconds = nullptr);
    int SetLinger(bool on, int seconds);
    // Routing on means SO_DONTROUTE off.
    int GetRoute();
    int SetRoute(bool on);
    int GetKeepAlive();
    int SetKeepAlive(bool on);
    int GetOobInline();
    int SetOobInline(bool on);
    int GetReceiveBufferSize();
    int SetReceiveBufferSize(int size);
    int GetSendBufferSize();
    int SetSendBufferSize(int size);
    int GetReuseAddress();
    int SetReuseAddress(bool on);
    // Sends small writes at once instead of holding them until the peer acknowledges the
    // last one (a reply followed by message data would otherwise wait for a delayed ack).
    int SetNoDelay(bool on);
    // An IPv6 socket takes IPv6 peers only (IPv4 ones go to a listener of their own).
    int SetV6Only(bool on);
    int GetFamily() const { return family_; }

  protected:
    // Result helpers: store the error of the failed call (or the code given) and return -1.
    int Fail();
    int Fail(int code);
    // Takes over another socket's handle, addresses and style; the other is left without one.
    void TakeHandle(Socket& from);
    void AttachHandle(int fd);
    // Called once a handle exists that is connected (accepted or connect completed).
    void MarkConnected();
    void MarkConnectIssued();
    void RearmRead();
    void RearmWrite();
    void RearmAccept();

    int handle_ = kInvalidSocket;
    bool bound_ = false;
    SocketAddress myAddress_;
    SocketAddress peerAddress_;
    int family_ = 2;
    int type_ = 1;
    int protocol_ = 0;
    int lastError_ = 0;
    int maxReadBufferSize_ = 8192;
    bool borrowed_ = false;
    SocketEventTarget* forward_ = nullptr;
    int forwardMask_ = kFdAllEvents;

  private:
    int GetOption(int name);
    int SetOption(int name, int value);

    class Notifier;
    Notifier* notifier_;  // lives on until the loop has no more events for it
};

// A TCP socket: connection state 0 not connected, 1 connect issued and completed at once,
// 2 connected, 3 listening.
class StreamSocket : public Socket {
  public:
    static constexpr int kNotConnected = 0;
    static constexpr int kConnectedAtOnce = 1;
    static constexpr int kConnected = 2;
    static constexpr int kListening = 3;

    int Listen(int backlog);
    // Stores the peer address and connects; on a non-blocking socket the usual result is -1
    // with 10035, meaning "in progress": the outcome arrives as a connect notification.
    int Connect(const SocketAddress& address);
    // Accepts into the given socket, which then holds the handle and the peer address.
    int Accept(StreamSocket& into);
    // On success length becomes the byte count (0 when nothing is waiting: 10035 is no
    // failure); on failure it becomes 0.
    int Read(char* buffer, int& length);
    int Write(const char* buffer, int& length, int flags = 0);
    int ReadOOB(char* buffer, int& length);
    int WriteOOB(const char* buffer, int& length);
    // Sends; returns 0 with the byte count, or the error code itself (10035 included) with
    // length 0, without storing it.
    int MyWriteRoutine(const char* buffer, int& length, int flags = 0);
    // Takes over an accepted connection: its handle, addresses, style and state.
    void AdoptConnection(StreamSocket& accepted);

    int GetState() const { return state_; }

    int CloseSocket() override;
    int DoReadNotification(int handle, int error) override;
    int DoWriteNotification(int handle, int error) override;
    int DoOOBNotification(int handle, int error) override;
    int DoAcceptNotification(int handle, int error) override;
    int DoConnectNotification(int handle, int error) override;
    int DoCloseNotification(int handle, int error) override;

  private:
    int Receive(char* buffer, int& length, int flags);
    int Send(const char* buffer, int& length, int flags);
    int state_ = kNotConnected;
};

}  // namespace korvane::platform
