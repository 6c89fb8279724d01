#pragma once

#include <memory>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;

namespace korvane {

// One OpenSSL context: TLS 1.2 and 1.3 only, OpenSSL's default ciphers, renegotiation off.
// A server context holds a certificate chain and its key (PEM files); a client context
// verifies nothing (opportunistic encryption: any certificate is better than clear text).
// Connections made from a context keep it alive, so a new context may replace it at any time.
class TlsContext {
  public:
    // Null with the reason in error when a file cannot be read or the key does not fit. Each
    // file is opened without blocking and must be a regular file once symbolic links are
    // followed; an encrypted key is refused (no one is asked for its passphrase).
    static std::unique_ptr<TlsContext> Server(const std::string& certificateFile,
                                              const std::string& keyFile, std::string& error);
    static std::unique_ptr<TlsContext> Client(std::string& error);

    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    SSL_CTX* Get() const { return ctx_; }
    bool IsServer() const { return server_; }

  private:
    TlsContext(SSL_CTX* ctx, bool server) : ctx_(ctx), server_(server) {}
    SSL_CTX* ctx_;
    bool server_;
};

// The text of OpenSSL's error queue (emptied), or the fallback when it holds nothing.
std::string TakeTlsErrors(const std::string& fallback);

}  // namespace korvane
