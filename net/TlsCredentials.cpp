/*
 * Decides when the server's TLS context is rebuilt. Server compares a Stamp of the configured
 * paths, modification times and sizes with the last one tried, loads again only when they differ,
 * and keeps the old context when a load fails. Reload forgets the last try so that the next Server
 * call loads. The client context is made on first use.
 */
#include "net/TlsCredentials.h"

#include <sys/stat.h>

#include "base/Strings.h"
#include "config/Setup.h"
#include "net/TlsContext.h"

namespace korvane {

TlsCredentials::TlsCredentials(const Setup& setup, DisplayFn display)
    : setup_(setup), display_(std::move(display)) {}

TlsCredentials::~TlsCredentials() = default;

// A missing or unreadable file keeps time 0 and size -1, so a file that appears or disappears
// changes the stamp.
TlsCredentials::Stamp TlsCredentials::Look() const {
    Stamp s;
    s.certificate = setup_.GetCertificateFile();
    s.key = setup_.GetKeyFile();
    struct stat st {};
    if (!s.certificate.empty() && ::stat(s.certificate.c_str(), &st) == 0) {
        s.certificateTime = st.st_mtime;
        s.certificateSize = st.st_size;
    }
    if (!s.key.empty() && ::stat(s.key.c_str(), &st) == 0) {
        s.keyTime = st.st_mtime;
        s.keySize = st.st_size;
    }
    return s;
}

const TlsContext* TlsCredentials::Server() {
    Stamp now = Look();
    // With the stamp unchanged, the last result is returned again, even a null one, so a broken
    // file is reported once and not at every connection.
    if (triedOnce_ && now == tried_) return server_.get();
    // Recorded before loading, so a failed attempt is not repeated until the settings or the files
    // change.
    tried_ = now;
    triedOnce_ = true;
    if (now.certificate.empty() && now.key.empty()) {
        // TLS switched off in the settings.
        server_.reset();
        return nullptr;
    }
    std::string error;
    std::unique_ptr<TlsContext> loaded;
    // Only one of the two being set is reported like an unreadable file, and any context already
    // loaded is kept.
    if (now.certificate.empty() || now.key.empty()) {
        error = "CertificateFile and KeyFile must both be set";
    } else {
        loaded = TlsContext::Server(now.certificate, now.key, error);
    }
    if (loaded) {
        server_ = std::move(loaded);
        if (display_) display_(text::Format(text::kTlsCertificateLoaded, now.certificate.c_str()));
    } else if (display_) {
        display_(server_ ? text::Format(text::kTlsCertificateKept, error.c_str())
                         : text::Format(text::kTlsCertificateNone, error.c_str()));
    }
    return server_.get();
}

const TlsContext* TlsCredentials::Client() {
    // A failed creation leaves client_ null and drops the error text, so the next call tries
    // again.
    if (!client_) {
        std::string error;
        client_ = TlsContext::Client(error);
    }
    return client_.get();
}

void TlsCredentials::Reload() {
    triedOnce_ = false;
    Server();
}

}  // namespace korvane
