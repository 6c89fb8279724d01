#pragma once

#include <string>

#include "net/Transport.h"

typedef struct ssl_st SSL;
typedef struct bio_st BIO;

namespace korvane {

class TlsContext;

// TLS over a non-blocking socket, through two memory buffers: received bytes are read from the
// socket into OpenSSL, and the records OpenSSL makes are sent from here, so nothing ever waits
// and the socket's notifications stay armed the way the rest of the server arms them.
//
// The handshake runs on the reads: the server side answers the client's hello as it arrives, the
// client side sends its hello when made. Until the handshake is done, Write takes nothing
// (10035) and the session sends its queued bytes when TakeEstablished says it is done. A peer
// asking for a renegotiation is refused (OpenSSL's no-renegotiation option, and a second
// handshake on a connection ends it).
class TlsTransport : public Transport {
  public:
    // Records kept unsent before Write stops taking more.
    static constexpr std::size_t kBacklog = 64 * 1024;

    TlsTransport(platform::StreamSocket& socket, const TlsContext& context, bool server,
                 const std::string& serverName = {});
    ~TlsTransport() override;
    TlsTransport(const TlsTransport&) = delete;
    TlsTransport& operator=(const TlsTransport&) = delete;

    int Read(char* buffer, int& length) override;
    int Write(const char* buffer, int& length) override;
    int Flush() override;
    bool MayHaveMoreInput() const override { return true; }
    bool HasBufferedInput() const override;
    bool TakeEstablished() override;
    bool IsSecure() const override { return true; }
    bool IsHandshaking() const override { return !established_ && !failed_; }
    std::string Version() const override;
    std::string ErrorText() const override { return error_; }
    void Close() override;

    // Starts the handshake from this side (the client's hello); 0 or an error code.
    int Start();
    // Handshakes completed on this connection (1 after the first; more would be renegotiation).
    int HandshakeCount() const { return handshakes_; }
    bool PeerClosed() const { return peerClosed_; }

  private:
    static void InfoCallback(const SSL* ssl, int where, int ret);
    int Handshake();
    // Received bytes from the socket into OpenSSL: the byte count, 0 for none now, or -1
    // with the code in pullError_.
    int Pull();
    int Fail(const std::string& why);

    platform::StreamSocket& socket_;
    SSL* ssl_ = nullptr;
    BIO* in_ = nullptr;   // what was received, for OpenSSL to read
    BIO* out_ = nullptr;  // what OpenSSL wrote, to be sent
    std::string unsent_;
    std::string error_;
    int pullError_ = 0;
    int handshakes_ = 0;
    bool server_;
    bool established_ = false;
    bool announced_ = false;
    bool failed_ = false;
    bool peerClosed_ = false;
    bool renegotiating_ = false;
};

}  // namespace korvane
