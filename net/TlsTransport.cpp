/*
 * Runs one OpenSSL connection over a socket through two memory BIOs. Pull reads socket bytes into
 * the input BIO, and Flush moves OpenSSL's output into unsent_ and writes it to the socket. Read
 * and Write drive the handshake and the records, and Fail makes any error permanent while keeping
 * its first reason. InfoCallback reaches this object through the SSL's app data, counts handshakes
 * and flags a renegotiation, which Read turns into a failure.
 */
#include "net/TlsTransport.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>

#include "net/TlsContext.h"
#include "platform/Socket.h"

namespace korvane {

namespace {
constexpr int kPullSize = 16 * 1024;
constexpr int kMaxRecordPlain = 16 * 1024;
}  // namespace

TlsTransport::TlsTransport(platform::StreamSocket& socket, const TlsContext& context, bool server,
                           const std::string& serverName)
    : socket_(socket), server_(server) {
    // When any allocation fails, both BIOs are freed here because SSL_set_bio has not taken them
    // yet. The destructor frees whatever ssl_ holds, and the transport starts out failed.
    ssl_ = SSL_new(context.Get());
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    if (!ssl_ || !in_ || !out_) {
        BIO_free(in_);
        BIO_free(out_);
        in_ = out_ = nullptr;
        Fail(TakeTlsErrors("out of memory"));
        return;
    }
    BIO_set_mem_eof_return(in_, -1);  // an empty buffer means "more later", not the end
    SSL_set_bio(ssl_, in_, out_);     // the connection owns both from here
    // InfoCallback has no other way to find this object's counters.
    SSL_set_app_data(ssl_, this);
    SSL_set_info_callback(ssl_, &TlsTransport::InfoCallback);
    if (server) {
        SSL_set_accept_state(ssl_);
    } else {
        SSL_set_connect_state(ssl_);
        if (!serverName.empty()) SSL_set_tlsext_host_name(ssl_, serverName.c_str());
    }
}

TlsTransport::~TlsTransport() {
    if (ssl_) SSL_free(ssl_);
}

void TlsTransport::InfoCallback(const SSL* ssl, int where, int) {
    auto* self = static_cast<TlsTransport*>(SSL_get_app_data(ssl));
    if (!self) return;
    // handshakes_ grows only on HANDSHAKE_DONE, so the first handshake starts while it is still 0
    // and is never flagged.
    if (where & SSL_CB_HANDSHAKE_START) {
        // A second handshake on a TLS 1.2 connection is a renegotiation: refused.
        if (self->handshakes_ > 0 && SSL_version(ssl) <= TLS1_2_VERSION)
            self->renegotiating_ = true;
    }
    if (where & SSL_CB_HANDSHAKE_DONE) ++self->handshakes_;
}

int TlsTransport::Fail(const std::string& why) {
    if (!failed_) error_ = why;
    failed_ = true;
    return kTransportFailure;
}

// Would-block only means the hello is queued or the peer has not answered yet, so it counts as
// success.
int TlsTransport::Start() {
    if (failed_) return kTransportFailure;
    int code = Handshake();
    return code == platform::kWsaEWouldBlock ? 0 : code;
}

int TlsTransport::Pull() {
    char buffer[kPullSize];
    int length = sizeof buffer;
    // length comes back as the number of bytes received. A socket error goes into pullError_
    // because -1 alone cannot carry it.
    if (socket_.Read(buffer, length) != 0) {
        pullError_ = socket_.GetLastError();
        return -1;
    }
    if (length > 0) BIO_write(in_, buffer, length);
    return length;
}

// Runs the handshake as far as the received bytes allow: 0 when done, 10035 while it waits for
// the peer, or a failure.
int TlsTransport::Handshake() {
    // Each pass flushes what the handshake produced before it looks at the result, so the last
    // flight is queued even on the pass that completes the handshake.
    for (;;) {
        ERR_clear_error();
        int r = SSL_do_handshake(ssl_);
        int flushed = Flush();
        if (flushed != 0 && flushed != platform::kWsaEWouldBlock) return flushed;
        if (r == 1) {
            established_ = true;
            return 0;
        }
        int e = SSL_get_error(ssl_, r);
        // Output goes into a growing memory buffer, so only WANT_READ means waiting. Every other
        // result fails the transport.
        if (e != SSL_ERROR_WANT_READ)
            return Fail("TLS handshake failed: " + TakeTlsErrors("the peer broke it off"));
        int got = Pull();
        if (got < 0) return pullError_;
        // The socket has nothing more now, so the handshake waits for the next read notification.
        if (got == 0) return platform::kWsaEWouldBlock;
    }
}

int TlsTransport::Read(char* buffer, int& length) {
    // A negative length counts as 0. length is reset so that every early return reports no bytes.
    int wanted = std::max(0, length);
    length = 0;
    if (failed_) return kTransportFailure;
    if (peerClosed_) return 0;
    if (!established_) {
        int code = Handshake();
        // Still handshaking after using what arrived is not an error; the caller just gets nothing
        // yet.
        if (code == platform::kWsaEWouldBlock) return 0;
        if (code != 0) return code;
    }
    for (;;) {
        ERR_clear_error();
        int r = SSL_read(ssl_, buffer, wanted);
        int flushed = Flush();  // TLS 1.3 sends tickets and key-update answers on reads
        // InfoCallback sets this flag during SSL_read, so it is checked after every call. Any data
        // from that call is dropped.
        if (renegotiating_) return Fail("TLS renegotiation refused");
        if (r > 0) {
            length = r;
            return 0;
        }
        int e = SSL_get_error(ssl_, r);
        if (e == SSL_ERROR_ZERO_RETURN) {
            peerClosed_ = true;  // close_notify: the socket's close follows
            return 0;
        }
        if (e != SSL_ERROR_WANT_READ) return Fail("TLS error: " + TakeTlsErrors("bad record"));
        // A flush error is reported only when this read gave no data.
        if (flushed != 0 && flushed != platform::kWsaEWouldBlock) return flushed;
        int got = Pull();
        if (got < 0) return pullError_;
        // Returning 0 with length 0 re-arms the read notification, as the transport convention
        // says.
        if (got == 0) return 0;
    }
}

int TlsTransport::Write(const char* buffer, int& length) {
    int wanted = std::max(0, length);
    length = 0;
    if (failed_) return kTransportFailure;
    if (!established_) return platform::kWsaEWouldBlock;  // sent once the handshake is done
    int flushed = Flush();
    if (flushed != 0 && flushed != platform::kWsaEWouldBlock) return flushed;
    // Once kBacklog bytes are queued, nothing new is encrypted until Flush drains them. The check
    // follows a flush attempt, so a buffer that has just drained takes data at once.
    if (unsent_.size() >= kBacklog) return platform::kWsaEWouldBlock;
    if (wanted == 0) return 0;
    ERR_clear_error();
    // At most one record's plaintext per call. For example, 40000 bytes offered gives length
    // 16384, and the caller offers the rest again.
    int r = SSL_write(ssl_, buffer, std::min(wanted, kMaxRecordPlain));
    if (r <= 0) {
        int e = SSL_get_error(ssl_, r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return platform::kWsaEWouldBlock;
        return Fail("TLS error: " + TakeTlsErrors("write refused"));
    }
    length = r;
    flushed = Flush();
    if (flushed != 0 && flushed != platform::kWsaEWouldBlock) return flushed;
    return 0;
}

int TlsTransport::Flush() {
    // Without an output BIO, which means construction failed, there is nothing to send.
    if (!out_) return failed_ ? kTransportFailure : 0;
    char chunk[kPullSize];
    int n;
    while ((n = BIO_read(out_, chunk, sizeof chunk)) > 0) unsent_.append(chunk, n);
    while (!unsent_.empty()) {
        // Capped at 2^30 so that the count fits in an int.
        int length = static_cast<int>(std::min<std::size_t>(unsent_.size(), 1u << 30));
        int code = socket_.MyWriteRoutine(unsent_.data(), length);
        if (code != 0) return code;  // 10035: sent on the next write notification
        // Zero bytes accepted is treated as would-block, so the loop cannot spin.
        if (length <= 0) return platform::kWsaEWouldBlock;
        unsent_.erase(0, static_cast<std::size_t>(length));
    }
    return 0;
}

bool TlsTransport::HasBufferedInput() const {
    if (!ssl_ || failed_) return false;
    // Decrypted bytes inside SSL and received bytes not yet processed both count, so the session
    // may call Read again without a notification.
    return SSL_pending(ssl_) > 0 || (in_ && BIO_ctrl_pending(in_) > 0);
}

bool TlsTransport::TakeEstablished() {
    // Reports the finished handshake exactly once.
    if (!established_ || announced_) return false;
    announced_ = true;
    return true;
}

std::string TlsTransport::Version() const {
    return ssl_ ? SSL_get_version(ssl_) : std::string();
}

void TlsTransport::Close() {
    // close_notify goes out only on an established connection that has not failed. What the socket
    // cannot take now stays in unsent_.
    if (!ssl_ || failed_ || !established_) return;
    ERR_clear_error();
    SSL_shutdown(ssl_);
    Flush();
}

}  // namespace korvane
