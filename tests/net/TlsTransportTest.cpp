#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "TestHome.h"
#include "TlsTestSupport.h"
#include "net/TlsContext.h"
#include "net/TlsTransport.h"

namespace korvane {
namespace {

using test::PairSocket;
using test::TlsPeer;

// A server transport on one end of a socket pair and a hand-driven TLS client on the other.
class TlsTransportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(test::WriteSelfSignedCertificate(home.At("cert.pem"), home.At("key.pem")));
        std::string error;
        context = TlsContext::Server(home.At("cert.pem"), home.At("key.pem"), error);
        ASSERT_TRUE(context) << error;
    }
    void Open(int maxVersion = 0) {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
        socket.Attach(fds[0]);
        peer = std::make_unique<TlsPeer>(fds[1], maxVersion);
        server = std::make_unique<TlsTransport>(socket, *context, true);
    }
    // Reads what the server transport gives now.
    int ServerRead(std::string& text) {
        char buf[4096];
        int length = sizeof buf;
        int code = server->Read(buf, length);
        text.append(buf, static_cast<std::size_t>(length));
        return code;
    }
    // Both sides step until the handshake is done; true when it completed.
    bool HandshakeBoth() {
        for (int i = 0; i < 20; ++i) {
            int client = peer->Handshake();
            std::string ignored;
            if (ServerRead(ignored) != 0) return false;
            if (client < 0) return false;
            if (client == 1 && !server->IsHandshaking()) return true;
        }
        return false;
    }

    test::TestHome home;
    std::unique_ptr<TlsContext> context;
    PairSocket socket;
    std::unique_ptr<TlsPeer> peer;
    std::unique_ptr<TlsTransport> server;
};

TEST_F(TlsTransportTest, HandshakeThenBytesBothWays) {
    Open();
    char line[] = "220 ready\r\n";
    int length = sizeof line - 1;
    // Nothing goes out before the handshake: the session keeps it queued.
    EXPECT_EQ(server->Write(line, length), platform::kWsaEWouldBlock);
    EXPECT_EQ(length, 0);

    ASSERT_TRUE(HandshakeBoth());
    EXPECT_TRUE(server->TakeEstablished());
    EXPECT_FALSE(server->TakeEstablished());  // announced once
    EXPECT_EQ(server->Version(), "TLSv1.3");

    length = sizeof line - 1;
    ASSERT_EQ(server->Write(line, length), 0);
    EXPECT_EQ(length, static_cast<int>(sizeof line - 1));
    EXPECT_EQ(peer->Read(), "220 ready\r\n");

    peer->Write("EHLO client\r\n");
    peer->Flush();
    std::string got;
    ASSERT_EQ(ServerRead(got), 0);
    EXPECT_EQ(got, "EHLO client\r\n");
}

TEST_F(TlsTransportTest, ProtocolVersionsBelowTls12AreRefused) {
    struct Case {
        int maxVersion;
        bool completes;
        const char* version;
    };
    for (Case c : {Case{TLS1_1_VERSION, false, ""}, Case{TLS1_2_VERSION, true, "TLSv1.2"},
                   Case{TLS1_3_VERSION, true, "TLSv1.3"}}) {
        SCOPED_TRACE(c.maxVersion);
        Open(c.maxVersion);
        EXPECT_EQ(HandshakeBoth(), c.completes);
        if (c.completes) {
            EXPECT_EQ(server->Version(), c.version);
        } else {
            std::string ignored;
            EXPECT_EQ(ServerRead(ignored), Transport::kTransportFailure);
            EXPECT_NE(server->ErrorText().find("TLS handshake failed"), std::string::npos)
                << server->ErrorText();
        }
    }
}

TEST_F(TlsTransportTest, RecordSplitAcrossReadsArrivesWhole) {
    Open();
    ASSERT_TRUE(HandshakeBoth());
    peer->Write("MAIL FROM:<ann@example.com>\r\n");
    std::string record = peer->Pending();
    ASSERT_GT(record.size(), 20u);
    std::string got;
    for (std::size_t i = 0; i + 1 < record.size(); ++i) {
        peer->SendRaw(record.substr(i, 1));
        ASSERT_EQ(ServerRead(got), 0);
        EXPECT_EQ(got, "") << "at byte " << i;
    }
    peer->SendRaw(record.substr(record.size() - 1));
    ASSERT_EQ(ServerRead(got), 0);
    EXPECT_EQ(got, "MAIL FROM:<ann@example.com>\r\n");
}

TEST_F(TlsTransportTest, PeerClosingMidHandshakeLeavesNoHalfSession) {
    Open();
    peer->Handshake();  // makes the client hello, sent whole
    // Hand over half of nothing more: the peer goes away before finishing.
    std::string got;
    EXPECT_EQ(ServerRead(got), 0);
    EXPECT_TRUE(server->IsHandshaking());
    peer->CloseSocket();
    // Nothing was read, and nothing half made comes out (the socket's close, or its reset,
    // ends the session).
    ServerRead(got);
    EXPECT_EQ(got, "");
    EXPECT_FALSE(server->TakeEstablished());
    char line[] = "x";
    int length = 1;
    EXPECT_NE(server->Write(line, length), 0);
    EXPECT_EQ(length, 0);
}

TEST_F(TlsTransportTest, GarbageInsteadOfAHelloFailsWithAReason) {
    Open();
    peer->SendRaw("EHLO not-tls\r\n");
    std::string got;
    EXPECT_EQ(ServerRead(got), Transport::kTransportFailure);
    EXPECT_NE(server->ErrorText(), "");
}

TEST_F(TlsTransportTest, RenegotiationIsRefused) {
    Open(TLS1_2_VERSION);
    ASSERT_TRUE(HandshakeBoth());
    ASSERT_EQ(server->HandshakeCount(), 1);
    ASSERT_EQ(SSL_renegotiate(peer->Ssl()), 1);
    int client = 0;
    int serverCode = 0;
    for (int i = 0; i < 10 && serverCode == 0; ++i) {
        client = peer->Handshake();
        std::string ignored;
        serverCode = ServerRead(ignored);
        peer->Read();
    }
    // OpenSSL answers the new hello with a no-renegotiation alert, and the connection ends.
    EXPECT_EQ(serverCode, Transport::kTransportFailure);
    EXPECT_EQ(server->ErrorText(), "TLS renegotiation refused");
    EXPECT_NE(client, 1);
    EXPECT_TRUE(SSL_renegotiate_pending(peer->Ssl()) == 1 || client < 0);
}

// The certificate and key are read without blocking and only from regular files (links
// followed): a FIFO in their place is refused at once instead of hanging the server.
TEST(TlsContextTest, OnlyRegularFilesAreRead) {
    test::TestHome home;
    ASSERT_TRUE(test::WriteSelfSignedCertificate(home.At("cert.pem"), home.At("key.pem")));
    ASSERT_TRUE(test::WriteSelfSignedCertificate(home.At("other.pem"), home.At("other.key")));
    ASSERT_EQ(::symlink(home.At("cert.pem").c_str(), home.At("live-cert.pem").c_str()), 0);
    ASSERT_EQ(::symlink(home.At("key.pem").c_str(), home.At("live-key.pem").c_str()), 0);
    ASSERT_EQ(::mkfifo(home.At("fifo.pem").c_str(), 0600), 0);
    ASSERT_EQ(::symlink(home.At("fifo.pem").c_str(), home.At("link-to-fifo.pem").c_str()), 0);
    ASSERT_EQ(::mkdir(home.At("dir.pem").c_str(), 0700), 0);
    // A chain: the certificate, then another after it.
    {
        std::ifstream a(home.At("cert.pem")), b(home.At("other.pem"));
        std::stringstream both;
        both << a.rdbuf() << b.rdbuf();
        std::ofstream(home.At("chain.pem")) << both.str();
    }
    struct Case {
        const char* certificate;
        const char* key;
        const char* errorPart;  // empty: loaded
    } cases[] = {
        {"cert.pem", "key.pem", ""},
        {"live-cert.pem", "live-key.pem", ""},
        {"chain.pem", "key.pem", ""},
        {"fifo.pem", "key.pem", "certificate file"},
        {"link-to-fifo.pem", "key.pem", "not a regular file"},
        {"cert.pem", "fifo.pem", "key file"},
        {"dir.pem", "key.pem", "not a regular file"},
        {"missing.pem", "key.pem", "No such file"},
        {"cert.pem", "other.key", "mismatch"},
    };
    for (const Case& c : cases) {
        std::string error;
        std::unique_ptr<TlsContext> context =
            TlsContext::Server(home.At(c.certificate), home.At(c.key), error);
        if (*c.errorPart == '\0') {
            EXPECT_TRUE(context) << c.certificate << ": " << error;
        } else {
            EXPECT_FALSE(context) << c.certificate;
            EXPECT_NE(error.find(c.errorPart), std::string::npos) << c.certificate << ": " << error;
        }
    }
    // The certificates after the first are its chain, sent with it.
    std::string error;
    std::unique_ptr<TlsContext> chained =
        TlsContext::Server(home.At("chain.pem"), home.At("key.pem"), error);
    ASSERT_TRUE(chained) << error;
    STACK_OF(X509)* chain = nullptr;
    ASSERT_EQ(SSL_CTX_get0_chain_certs(chained->Get(), &chain), 1);
    EXPECT_EQ(chain ? sk_X509_num(chain) : 0, 1);
}

}  // namespace
}  // namespace korvane
