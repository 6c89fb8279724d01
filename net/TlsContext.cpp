#include "net/TlsContext.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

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

std::unique_ptr<TlsContext> TlsContext::Server(const std::string& certificateFile,
                                               const std::string& keyFile, std::string& error) {
    SSL_CTX* ctx = NewContext(true);
    if (!ctx) {
        error = TakeTlsErrors("cannot make a TLS context");
        return nullptr;
    }
    if (SSL_CTX_use_certificate_chain_file(ctx, certificateFile.c_str()) != 1) {
        error = "certificate file " + certificateFile + ": " + TakeTlsErrors("unreadable");
        SSL_CTX_free(ctx);
        return nullptr;
    }
    if (SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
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
