#pragma once

#include <string>

namespace korvane {

namespace platform {
class StreamSocket;
}

// What a session reads from and writes to: the connection's bytes as the protocol sees them.
// A session never calls its socket for data; it goes through its transport, plain or TLS, so
// STARTTLS is "swap the transport and reset the protocol state".
//
// Results follow the socket layer's convention: 0 with the byte count in length (0 bytes: nothing
// now, and the socket's notification is armed again), or a socket error code. Write gives 10035
// when it can take nothing now; a write notification follows once the socket can send.
class Transport {
  public:
    // An error of the transport itself (TLS), not of the socket; ErrorText tells why.
    static constexpr int kTransportFailure = -2;

    virtual ~Transport() = default;

    virtual int Read(char* buffer, int& length) = 0;
    virtual int Write(const char* buffer, int& length) = 0;
    // Sends what the transport holds itself; 0 once all is out, 10035 while waiting, or an error.
    virtual int Flush() { return 0; }
    // Whether another Read may give bytes without a new read notification (decrypted or
    // undecrypted data kept inside the transport).
    virtual bool MayHaveMoreInput() const { return false; }
    virtual bool HasBufferedInput() const { return false; }
    // True once, right after a TLS handshake has completed.
    virtual bool TakeEstablished() { return false; }
    virtual bool IsSecure() const { return false; }
    virtual bool IsHandshaking() const { return false; }
    // The protocol version in use ("TLSv1.3"); empty for a plain connection.
    virtual std::string Version() const { return {}; }
    // Why the last kTransportFailure happened.
    virtual std::string ErrorText() const { return {}; }
    // Says goodbye at the transport's level (TLS close_notify), as far as the socket takes it now.
    virtual void Close() {}
};

// The bytes of the socket as they are.
class PlainTransport : public Transport {
  public:
    explicit PlainTransport(platform::StreamSocket& socket) : socket_(socket) {}
    int Read(char* buffer, int& length) override;
    int Write(const char* buffer, int& length) override;

  private:
    platform::StreamSocket& socket_;
};

}  // namespace korvane
