// A POP3 retrieval load client: logs in to any POP3 server, retrieves and deletes every message
// of the mailbox and quits, timing from login to the answer to QUIT.
//   pop_bench --host H --port P --user U --pass W [--window N]
// --window is how many commands may be on their way at once (1: each waits for its answer,
// as most clients do); more than one only with a server whose CAPA lists PIPELINING (RFC 2449),
// as clients that pipeline do. Prints messages per second and megabytes per second of message
// data.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

namespace {

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "pop_bench: %s\n", what.c_str());
    std::exit(1);
}

class Connection {
  public:
    Connection(const std::string& host, const std::string& port) {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found)
            Fail("cannot resolve " + host);
        fd_ = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
        if (fd_ < 0 || connect(fd_, found->ai_addr, found->ai_addrlen) != 0)
            Fail("cannot connect to " + host + ":" + port);
        freeaddrinfo(found);
        int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~Connection() { close(fd_); }

    void Send(const std::string& text) {
        std::size_t done = 0;
        while (done < text.size()) {
            ssize_t n = send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n <= 0) Fail("send failed");
            done += static_cast<std::size_t>(n);
        }
    }

    // One reply line without its CR LF.
    std::string Line() {
        for (;;) {
            std::size_t end = buffer_.find("\r\n", pos_);
            if (end != std::string::npos) {
                std::string line = buffer_.substr(pos_, end - pos_);
                pos_ = end + 2;
                return line;
            }
            Fill();
        }
    }

    // A multi-line answer after its status line: the bytes up to the terminating line.
    std::size_t Body() {
        // The terminator is CR LF "." CR LF, or "." CR LF at the very start.
        if (Starts(".\r\n")) {
            pos_ += 3;
            return 0;
        }
        for (std::size_t from = pos_;;) {
            std::size_t end = buffer_.find("\r\n.\r\n", from);
            if (end != std::string::npos) {
                std::size_t size = end + 2 - pos_;
                pos_ = end + 5;
                return size;
            }
            from = buffer_.size() >= 4 ? std::max(pos_, buffer_.size() - 4) : pos_;
            Fill();
        }
    }

  private:
    bool Starts(const char* text) {
        std::size_t n = std::strlen(text);
        while (buffer_.size() - pos_ < n) Fill();
        return buffer_.compare(pos_, n, text) == 0;
    }
    void Fill() {
        if (pos_ > 0 && pos_ == buffer_.size()) {
            buffer_.clear();
            pos_ = 0;
        } else if (pos_ > (1u << 20)) {
            buffer_.erase(0, pos_);
            pos_ = 0;
        }
        char chunk[65536];
        ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) Fail("connection closed by the server");
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }

    int fd_ = -1;
    std::string buffer_;
    std::size_t pos_ = 0;
};

void Expect(const std::string& line, const char* what) {
    if (line.rfind("+OK", 0) != 0) Fail(std::string(what) + ": " + line);
}

}  // namespace

int main(int argc, char** argv) {
    std::string host = "127.0.0.1", port = "110", user, pass;
    int window = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string key = argv[i], value = argv[i + 1];
        if (key == "--host")
            host = value;
        else if (key == "--port")
            port = value;
        else if (key == "--user")
            user = value;
        else if (key == "--pass")
            pass = value;
        else if (key == "--window")
            window = std::max(1, std::atoi(value.c_str()));
        else
            Fail("unknown option " + key);
    }
    if (user.empty()) Fail("usage: pop_bench --host H --port P --user U --pass W [--window N]");

    Connection c(host, port);
    Expect(c.Line(), "greeting");
    if (window > 1) {
        c.Send("CAPA\r\n");
        bool pipelining = false;
        if (c.Line().rfind("+OK", 0) == 0) {
            for (std::string line = c.Line(); line != "."; line = c.Line())
                pipelining = pipelining || line == "PIPELINING";
        }
        if (!pipelining) {
            std::fprintf(stderr, "pop_bench: the server does not offer PIPELINING: window 1\n");
            window = 1;
        }
    }
    auto start = std::chrono::steady_clock::now();
    c.Send("USER " + user + "\r\n");
    Expect(c.Line(), "USER");
    c.Send("PASS " + pass + "\r\n");
    Expect(c.Line(), "PASS");
    c.Send("STAT\r\n");
    std::string stat = c.Line();
    Expect(stat, "STAT");
    long count = std::strtol(stat.c_str() + 3, nullptr, 10);

    // RETR n and DELE n for every message, with at most `window` commands unanswered.
    std::deque<bool> pending;  // true: a RETR
    long sent = 0, answered = 0;
    std::size_t bytes = 0;
    const long commands = 2 * count;
    while (answered < commands) {
        std::string batch;
        while (sent < commands && static_cast<int>(pending.size()) < window) {
            long n = sent / 2 + 1;
            bool retr = sent % 2 == 0;
            batch += (retr ? "RETR " : "DELE ") + std::to_string(n) + "\r\n";
            pending.push_back(retr);
            ++sent;
        }
        if (!batch.empty()) c.Send(batch);
        bool retr = pending.front();
        pending.pop_front();
        Expect(c.Line(), retr ? "RETR" : "DELE");
        if (retr) bytes += c.Body();
        ++answered;
    }
    c.Send("QUIT\r\n");
    Expect(c.Line(), "QUIT");
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::printf(
        "pop_bench %s:%s window %d: %ld messages, %.1f MB in %.3f s: %.0f messages/s, "
        "%.1f MB/s\n",
        host.c_str(), port.c_str(), window, count, bytes / 1e6, seconds, count / seconds,
        bytes / 1e6 / seconds);
    return 0;
}
