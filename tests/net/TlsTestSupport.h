#pragma once

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/Socket.h"

namespace korvane::test {

// Writes a self-signed certificate for the name and its key as PEM files.
inline bool WriteSelfSignedCertificate(const std::string& certificateFile,
                                       const std::string& keyFile,
                                       const std::string& name = "localhost") {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    if (!key || !cert) return false;
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* subject = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
    X509_set_issuer_name(cert, subject);
    X509_sign(cert, key, EVP_sha256());
    bool ok = false;
    if (FILE* f = std::fopen(certificateFile.c_str(), "w")) {
        ok = PEM_write_X509(f, cert) == 1;
        std::fclose(f);
    }
    if (FILE* f = std::fopen(keyFile.c_str(), "w")) {
        ok = ok && PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
        std::fclose(f);
    }
    X509_free(cert);
    EVP_PKEY_free(key);
    return ok;
}

// A stream socket made from one end of a socket pair.
class PairSocket : public platform::StreamSocket {
  public:
    void Attach(int fd) {
        AttachHandle(fd);
        MarkConnected();
    }
};

// The other end: a TLS client in memory that the test drives by hand, sending its records in
// pieces of the size it is told.
class TlsPeer {
  public:
    TlsPeer(int fd, int maxVersion = 0) : fd_(fd) {
        ctx_ = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
        SSL_CTX_set_min_proto_version(ctx_, TLS1_VERSION);
        SSL_CTX_set_security_level(ctx_, 0);
        if (maxVersion) SSL_CTX_set_max_proto_version(ctx_, maxVersion);
        ssl_ = SSL_new(ctx_);
        in_ = BIO_new(BIO_s_mem());
        out_ = BIO_new(BIO_s_mem());
        BIO_set_mem_eof_return(in_, -1);
        SSL_set_bio(ssl_, in_, out_);
        SSL_set_connect_state(ssl_);
    }
    ~TlsPeer() {
        SSL_free(ssl_);
        SSL_CTX_free(ctx_);
        if (fd_ >= 0) ::close(fd_);
    }
    SSL* Ssl() { return ssl_; }
    // The records made so far, without sending them.
    std::string Pending() {
        std::string bytes;
        char buf[16384];
        int n;
        while ((n = BIO_read(out_, buf, sizeof buf)) > 0) bytes.append(buf, n);
        return bytes;
    }
    void SendRaw(const std::string& bytes) {
        if (!bytes.empty()) [[maybe_unused]]
            auto n = ::send(fd_, bytes.data(), bytes.size(), 0);
    }
    void Flush() { SendRaw(Pending()); }
    // What arrived on the socket, into OpenSSL.
    void Receive() {
        char buf[16384];
        ssize_t n;
        while ((n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT)) > 0) BIO_write(in_, buf, n);
    }
    // One step of the handshake: 1 done, 0 waiting, -1 failed.
    int Handshake() {
        Receive();
        int r = SSL_do_handshake(ssl_);
        Flush();
        if (r == 1) return 1;
        int e = SSL_get_error(ssl_, r);
        return e == SSL_ERROR_WANT_READ ? 0 : -1;
    }
    void Write(const std::string& text) {
        SSL_write(ssl_, text.data(), static_cast<int>(text.size()));
    }
    std::string Read() {
        Receive();
        std::string text;
        char buf[16384];
        int n;
        while ((n = SSL_read(ssl_, buf, sizeof buf)) > 0) text.append(buf, n);
        Flush();
        return text;
    }
    void CloseSocket() {
        ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
    SSL_CTX* ctx_;
    SSL* ssl_;
    BIO* in_;
    BIO* out_;
};

}  // namespace korvane::test
