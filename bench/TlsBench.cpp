// A load client for SMTP intake over STARTTLS, for any server at a host and port. Each of N
// clients (a thread each, blocking sockets) connects, greets (EHLO), starts TLS, greets again
// and sends messages in lock step (MAIL, RCPT, DATA, the text, each answered before the next),
// and reconnects every K messages, offering the TLS session the server gave it last time
// (a TLS 1.3 ticket, or a TLS 1.2 ticket or session id) so a server that resumes sessions can.
//   tls_bench HOST PORT [--clients N] [--messages N] [--per-connection K] [--size BYTES]
//             [--from ADDR] [--rcpt ADDR] [--label TEXT] [--server-pid PID]... [--no-resume]
//             [--tls12]
// Prints messages per second accepted, how many handshakes were resumed, and the CPU time per
// message of the servers (each --server-pid with every process below it, from /proc) beside
// its own (getrusage), then one line of fields for scripts:
//   tls_bench: rate=... messages=... refused=... errors=... handshakes=... resumed=...
//              server_us_per_msg=... client_us_per_msg=...
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ProcCpu.h"

namespace {

using korvane::bench::ByName;
using korvane::bench::ProcWatch;

struct Options {
    std::string host, port;
    int clients = 10;
    long messages = 2000;
    int perConnection = 20;
    int size = 2048;
    std::string from = "bench@example.net";
    std::string rcpt = "ann@example.org";
    std::string label;
    std::vector<pid_t> servers;
    bool resume = true;
    bool tls12 = false;
};

// What the clients share: the messages still to send and what came of them.
struct Tally {
    std::atomic<long> left{0};
    std::atomic<long> accepted{0};
    std::atomic<long> refused{0};
    std::atomic<long> errors{0};
    std::atomic<long> handshakes{0};
    std::atomic<long> resumed{0};
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::string firstError;
    std::string protocol;  // version and cipher of the first handshake

    bool Take() {
        if (stop) return false;
        return left.fetch_sub(1) > 0;
    }
    void Error(const std::string& what) {
        // A server that refuses every connection ends the run instead of being hammered.
        if (++errors > 50) stop = true;
        std::lock_guard<std::mutex> hold(lock);
        if (firstError.empty()) firstError = what;
    }
};

constexpr int kTimeoutSeconds = 60;

// A new session from the server (after a handshake, or a TLS 1.3 ticket later): the client
// whose connection it is keeps the latest to offer next time.
int KeepSession(SSL* ssl, SSL_SESSION* session) {
    auto* slot = static_cast<SSL_SESSION**>(SSL_get_app_data(ssl));
    if (!slot) return 0;
    if (*slot) SSL_SESSION_free(*slot);
    *slot = session;
    return 1;  // the reference is ours now
}

// One connection: a socket, plain or under TLS, read a line at a time.
class Link {
  public:
    ~Link() {
        if (ssl_) SSL_free(ssl_);
        if (fd_ >= 0) ::close(fd_);
    }

    bool Connect(const addrinfo* address) {
        fd_ = ::socket(address->ai_family, SOCK_STREAM, 0);
        if (fd_ < 0) return false;
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        timeval limit{kTimeoutSeconds, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        return ::connect(fd_, address->ai_addr, address->ai_addrlen) == 0;
    }

    // The TLS handshake, offering `*slot` when it holds a session; new sessions go to `*slot`.
    bool StartTls(SSL_CTX* ctx, SSL_SESSION** slot, bool offer) {
        if (pos_ != in_.size()) return false;  // nothing may come before the handshake
        ssl_ = SSL_new(ctx);
        if (!ssl_ || SSL_set_fd(ssl_, fd_) != 1) return false;
        SSL_set_app_data(ssl_, slot);
        if (offer && *slot && SSL_SESSION_is_resumable(*slot)) SSL_set_session(ssl_, *slot);
        return SSL_connect(ssl_) == 1;
    }
    bool Resumed() const { return ssl_ && SSL_session_reused(ssl_) == 1; }
    std::string Protocol() const {
        return ssl_ ? std::string(SSL_get_version(ssl_)) + " " + SSL_get_cipher_name(ssl_) : "";
    }

    bool Send(const std::string& text) {
        std::size_t done = 0;
        while (done < text.size()) {
            long n;
            if (ssl_) {
                n = SSL_write(ssl_, text.data() + done, static_cast<int>(text.size() - done));
            } else {
                n = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            }
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // The next reply's code (0 when the connection failed); its lines' texts into `lines`.
    int Reply(std::vector<std::string>* lines = nullptr) {
        for (;;) {
            std::size_t lf = in_.find('\n', pos_);
            if (lf == std::string::npos) {
                if (in_.size() - pos_ > 4096 || !Fill()) return 0;
                continue;
            }
            std::string line = in_.substr(pos_, lf - pos_);
            pos_ = lf + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.size() < 3 || !std::isdigit(static_cast<unsigned char>(line[0]))) return 0;
            if (lines) lines->push_back(line.size() > 4 ? line.substr(4) : "");
            if (line.size() > 3 && line[3] == '-') continue;
            return std::atoi(line.substr(0, 3).c_str());
        }
    }

    // QUIT answered, then TLS closed as a client does (close_notify, no wait for the peer's).
    void Quit() {
        if (Send("QUIT\r\n")) Reply();
        if (ssl_) SSL_shutdown(ssl_);
    }

  private:
    bool Fill() {
        if (pos_ == in_.size()) {
            in_.clear();
            pos_ = 0;
        }
        char chunk[16384];
        long n = ssl_ ? SSL_read(ssl_, chunk, sizeof chunk) : ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        in_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    int fd_ = -1;
    SSL* ssl_ = nullptr;
    std::string in_;
    std::size_t pos_ = 0;
};

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The message text with its terminating line: headers, then ordinary lines up to `size` bytes.
std::string Text(const Options& o) {
    std::string text = "From: Bench Sender <" + o.from + ">\r\nTo: <" + o.rcpt +
                       ">\r\nSubject: STARTTLS intake benchmark\r\n\r\n";
    for (int line = 0; text.size() < static_cast<std::size_t>(o.size); ++line) {
        text += "Line " + std::to_string(line) +
                " of the body of a benchmark message, ordinary text.\r\n";
    }
    return text + ".\r\n";
}

// One connection: greeting to QUIT, carrying the message already taken and up to K-1 more.
void Connection(const Options& o, const addrinfo* address, SSL_CTX* ctx, const std::string& text,
                SSL_SESSION** saved, Tally& tally) {
    Link link;
    std::vector<std::string> ehlo;
    if (!link.Connect(address)) return tally.Error("cannot connect");
    if (link.Reply() != 220) return tally.Error("no 220 greeting");
    if (!link.Send("EHLO bench.example\r\n") || link.Reply(&ehlo) != 250)
        return tally.Error("EHLO refused");
    bool starttls = false;
    for (const auto& line : ehlo) starttls = starttls || Upper(line) == "STARTTLS";
    if (!starttls) {
        tally.stop = true;
        return tally.Error("the server does not offer STARTTLS");
    }
    if (!link.Send("STARTTLS\r\n") || link.Reply() != 220) return tally.Error("STARTTLS refused");
    if (!link.StartTls(ctx, saved, o.resume)) {
        unsigned long code = ERR_get_error();
        char reason[256] = "handshake failed";
        if (code) ERR_error_string_n(code, reason, sizeof reason);
        ERR_clear_error();
        return tally.Error(std::string("TLS: ") + reason);
    }
    ++tally.handshakes;
    if (link.Resumed()) ++tally.resumed;
    {
        std::lock_guard<std::mutex> hold(tally.lock);
        if (tally.protocol.empty()) tally.protocol = link.Protocol();
    }
    if (!link.Send("EHLO bench.example\r\n") || link.Reply() != 250)
        return tally.Error("EHLO after STARTTLS refused");

    const std::string mail = "MAIL FROM:<" + o.from + ">\r\n",
                      rcpt = "RCPT TO:<" + o.rcpt + ">\r\n";
    for (int sent = 0;;) {
        int code = 0;
        if (!link.Send(mail) || (code = link.Reply()) == 0) return tally.Error("lost at MAIL");
        if (code == 250 && (!link.Send(rcpt) || (code = link.Reply()) == 0))
            return tally.Error("lost at RCPT");
        if (code == 250 && (!link.Send("DATA\r\n") || (code = link.Reply()) == 0))
            return tally.Error("lost at DATA");
        if (code == 354) {
            if (!link.Send(text) || (code = link.Reply()) == 0)
                return tally.Error("lost after the text");
        } else if (!link.Send("RSET\r\n") || link.Reply() == 0) {
            return tally.Error("lost at RSET");
        }
        ++(code == 250 ? tally.accepted : tally.refused);
        if (++sent >= o.perConnection || !tally.Take()) break;
    }
    link.Quit();
}

void Client(const Options& o, const addrinfo* address, SSL_CTX* ctx, const std::string& text,
            Tally& tally) {
    SSL_SESSION* saved = nullptr;
    while (tally.Take()) Connection(o, address, ctx, text, &saved, tally);
    if (saved) SSL_SESSION_free(saved);
}

[[noreturn]] void Usage() {
    std::fprintf(stderr,
                 "usage: tls_bench HOST PORT [--clients N] [--messages N] [--per-connection K]\n"
                 "         [--size BYTES] [--from ADDR] [--rcpt ADDR] [--label TEXT]\n"
                 "         [--server-pid PID]... [--no-resume] [--tls12]\n");
    std::exit(2);
}

Options Parse(int argc, char** argv) {
    if (argc < 3) Usage();
    Options o;
    o.host = argv[1];
    o.port = argv[2];
    for (int i = 3; i < argc; ++i) {
        std::string key = argv[i];
        if (key == "--no-resume") {
            o.resume = false;
            continue;
        }
        if (key == "--tls12") {
            o.tls12 = true;
            continue;
        }
        if (i + 1 >= argc) Usage();
        std::string value = argv[++i];
        if (key == "--clients")
            o.clients = std::max(1, std::atoi(value.c_str()));
        else if (key == "--messages")
            o.messages = std::max(1L, std::atol(value.c_str()));
        else if (key == "--per-connection")
            o.perConnection = std::max(1, std::atoi(value.c_str()));
        else if (key == "--size")
            o.size = std::max(0, std::atoi(value.c_str()));
        else if (key == "--from")
            o.from = value;
        else if (key == "--rcpt")
            o.rcpt = value;
        else if (key == "--label")
            o.label = value;
        else if (key == "--server-pid")
            o.servers.push_back(static_cast<pid_t>(std::atol(value.c_str())));
        else
            Usage();
    }
    return o;
}

double CpuSeconds() {
    rusage use{};
    ::getrusage(RUSAGE_SELF, &use);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return s(use.ru_utime) + s(use.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
    Options o = Parse(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);

    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* address = nullptr;
    if (::getaddrinfo(o.host.c_str(), o.port.c_str(), &hints, &address) != 0 || !address) {
        std::fprintf(stderr, "tls_bench: cannot resolve %s\n", o.host.c_str());
        return 2;
    }
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    if (o.tls12) SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE,
                       nullptr);  // the benchmark's certificates are self-signed
    // Each client keeps its own session (KeepSession), as a mail client returning to one server.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(ctx, KeepSession);

    const std::string text = Text(o);
    Tally tally;
    tally.left = o.messages;

    ProcWatch watch(o.servers);
    double cpuBefore = CpuSeconds();
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < o.clients; ++c)
        clients.emplace_back(Client, std::cref(o), address, ctx, std::cref(text), std::ref(tally));
    for (auto& t : clients) t.join();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto server = watch.End();
    // The client's CPU leaves out the thread that follows the servers.
    double clientCpu = CpuSeconds() - cpuBefore - watch.OwnSeconds();
    SSL_CTX_free(ctx);
    ::freeaddrinfo(address);

    const long accepted = tally.accepted, handshakes = tally.handshakes, resumed = tally.resumed;
    const double rate = seconds > 0 ? accepted / seconds : 0;
    const double per = accepted > 0 ? 1e6 / accepted : 0;
    std::string label = o.label.empty() ? o.host + ":" + o.port : o.label;
    std::printf(
        "%s: %ld messages over STARTTLS from %d clients (%d per connection) in %.2f s: "
        "%.0f messages/s\n",
        label.c_str(), accepted, o.clients, o.perConnection, seconds, rate);
    std::printf("  %ld handshakes, %ld resumed (%.0f%%)%s; %s\n", handshakes, resumed,
                handshakes ? 100.0 * resumed / handshakes : 0.0, o.resume ? "" : ", resumption off",
                tally.protocol.c_str());
    std::printf(
        "  CPU per message: server %.0f us, client %.0f us (server %.2f s, client %.2f s)\n",
        server.seconds * per, clientCpu * per, server.seconds, clientCpu);
    if (!o.servers.empty()) std::printf("  server processes: %s\n", ByName(server).c_str());
    if (tally.refused || tally.errors) {
        std::printf("  %ld refused, %ld errors%s%s\n", tally.refused.load(), tally.errors.load(),
                    tally.firstError.empty() ? "" : "; first: ", tally.firstError.c_str());
    }
    std::printf(
        "tls_bench: rate=%.0f messages=%ld refused=%ld errors=%ld handshakes=%ld resumed=%ld "
        "server_us_per_msg=%.0f client_us_per_msg=%.0f\n",
        rate, accepted, tally.refused.load(), tally.errors.load(), handshakes, resumed,
        server.seconds * per, clientCpu * per);
    return accepted == o.messages ? 0 : 1;
}
