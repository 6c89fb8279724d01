#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <string>

namespace korvane {

class Setup;
class TlsContext;

// The server's certificate and key as TLS contexts, read again whenever the settings name other
// files or the files change (checked at each use: a new connection, a STARTTLS), and on Reload
// (SIGHUP). A file that cannot be used keeps the context in use, with one line saying why; with
// no usable files at all, TLS is not offered. Also holds the outbound client context.
class TlsCredentials {
  public:
    using DisplayFn = std::function<void(const std::string&)>;

    TlsCredentials(const Setup& setup, DisplayFn display);
    ~TlsCredentials();
    TlsCredentials(const TlsCredentials&) = delete;
    TlsCredentials& operator=(const TlsCredentials&) = delete;

    // The server context for a new connection; null when TLS is not configured or unusable.
    const TlsContext* Server();
    // The client context for outbound STARTTLS; null only when OpenSSL cannot make one.
    const TlsContext* Client();
    // Reads the files again even when they look unchanged.
    void Reload();

  private:
    struct Stamp {
        std::string certificate, key;
        std::time_t certificateTime = 0, keyTime = 0;
        long long certificateSize = -1, keySize = -1;
        bool operator==(const Stamp&) const = default;
    };
    Stamp Look() const;

    const Setup& setup_;
    DisplayFn display_;
    std::unique_ptr<TlsContext> server_;
    std::unique_ptr<TlsContext> client_;
    Stamp tried_;  // the files last tried, loaded or not
    bool triedOnce_ = false;
};

}  // namespace korvane
