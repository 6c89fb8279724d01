#include "net/TlsContext.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvane {

std::string TakeTlsErrors(const std::string& fallback) {
    std::string text;
    unsigned long code;
    while ((code = ERR_get_error()) != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.empty()) text += "; ";
        text += buffer;
    }
    return text.empty() ? fallback : text;
}

namespace {

SSL_CTX* NewContext(bool server) {
    ERR_clear_error();
    SSL_CTX* ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
    if (!ctx) return nullptr;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    // Records are written into memory and sent on the loop; a partial write is normal.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    return ctx;
}

}  // namespace

namespace {

// No certificate or key is anywhere near this large; a larger file is not read.
constexpr off_t kMaxPemFile = 1024 * 1024;

// Reads a certificate or key file whole. It is opened without blocking, so a FIFO or device
// put in its place cannot hang the server, and must be a regular file once symbolic links
// are followed (certbot's live/ names are links).
bool ReadPemFile(const std::string& path, std::string& bytes, std::string& why) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok) {
        why = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
        ok = false;
    } else if (st.st_size > kMaxPemFile) {
        why = "larger than 1 MiB";
        ok = false;
    }
    bytes.clear();
    char buffer[16384];
    while (ok) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            why = std::strerror(errno);
            ok = false;
        } else if (got == 0) {
            break;
        } else if (bytes.size() + static_cast<std::size_t>(got) >
                   static_cast<std::size_t>(kMaxPemFile)) {
            why = "larger than 1 MiB";
            ok = false;
        } else {
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    return ok;
}

// An encrypted key is refused rather than asked for on the terminal.
int NoPassword(char*, int, int, void*) {
    return -1;
}

struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

Bio MemoryBio(const std::string& bytes) {
    return Bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

// The first certificate of the PEM text and the chain after it, as
// SSL_CTX_use_certificate_chain_file reads a file.
bool UseCertificateChain(SSL_CTX* ctx, const std::string& pem) {
    Bio bio = MemoryBio(pem);
    if (!bio) return false;
    X509* leaf = PEM_read_bio_X509_AUX(bio.get(), nullptr, NoPassword, nullptr);
    if (!leaf) return false;
    const bool used = SSL_CTX_use_certificate(ctx, leaf) == 1;
    X509_free(leaf);
    if (!used || SSL_CTX_clear_chain_certs(ctx) != 1) return false;
    while (X509* ca = PEM_read_bio_X509(bio.get(), nullptr, NoPassword, nullptr)) {
        if (SSL_CTX_add0_chain_cert(ctx, ca) != 1) {
            X509_free(ca);
            return false;
        }
    }
    // The end of the text is the one error expected.
    const unsigned long last = ERR_peek_last_error();
    if (ERR_GET_LIB(last) != ERR_LIB_PEM || ERR_GET_REASON(last) != PEM_R_NO_START_LINE)
        return false;
    ERR_clear_error();
    return true;
}

bool UsePrivateKey(SSL_CTX* ctx, const std::string& pem) {
    Bio bio = MemoryBio(pem);
    if (!bio) return false;
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassword, nullptr);
    if (!key) return false;
    const bool used = SSL_CTX_use_PrivateKey(ctx, key) == 1;
    EVP_PKEY_free(key);
    return used;
}

}  // namespace

std::unique_ptr<TlsContext> TlsContext::Server(const std::string& certificateFile,
                                               const std::string& keyFile, std::string& error) {
    std::string certificate, key, why;
    if (!ReadPemFile(certificateFile, certificate, why)) {
        error = "certificate file " + certificateFile + ": " + why;
        return nullptr;
    }
    if (!ReadPemFile(keyFile, key, why)) {
        error = "key file " + keyFile + ": " + why;
        return nullptr;
    }
    SSL_CTX* ctx = NewContext(true);
    if (!ctx) {
        error = TakeTlsErrors("cannot make a TLS context");
        return nullptr;
    }
    if (!UseCertificateChain(ctx, certificate)) {
        error = "certificate file " + certificateFile + ": " + TakeTlsErrors("unreadable");
        SSL_CTX_free(ctx);
        return nullptr;
    }
    if (!UsePrivateKey(ctx, key)) {
        error = "key file " + keyFile + ": " + TakeTlsErrors("unreadable");
        SSL_CTX_free(ctx);
        return nullptr;
    }
    if (SSL_CTX_check_private_key(ctx) != 1) {
        error =
            "key file " + keyFile + " does not match the certificate: " + TakeTlsErrors("mismatch");
        SSL_CTX_free(ctx);
        return nullptr;
    }
    return std::unique_ptr<TlsContext>(new TlsContext(ctx, true));
}

std::unique_ptr<TlsContext> TlsContext::Client(std::string& error) {
    SSL_CTX* ctx = NewContext(false);
    if (!ctx) {
        error = TakeTlsErrors("cannot make a TLS context");
        return nullptr;
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    return std::unique_ptr<TlsContext>(new TlsContext(ctx, false));
}

TlsContext::~TlsContext() {
    SSL_CTX_free(ctx_);
}

}  // namespace korvane
