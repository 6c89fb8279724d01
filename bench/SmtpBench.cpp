// A load client for SMTP intake: N messages of about 2 KB over 10 parallel sessions to a
// server at a host and port, each session in lock step (MAIL, RCPT, DATA, text, each answered
// before the next), so any SMTP server can be measured the same way.
//   smtp_bench HOST PORT N [SERVER_PID] [SESSIONS]
// Prints messages per second accepted ("250" after the data) and, given the server's pid,
// the server's CPU time per message (user + system, from /proc/<pid>/stat).
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<long> next{0};
std::atomic<long> accepted{0};
std::atomic<long> refused{0};

// utime + stime of a process in clock ticks; -1 when it cannot be read.
long CpuTicks(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return -1;
    // Fields after the command name (which may hold blanks) start after the last ')'.
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; rest >> field; ++i) {
        if (i == 14) utime = std::atol(field.c_str());
        if (i == 15) {
            stime = std::atol(field.c_str());
            break;
        }
    }
    return utime + stime;
}

std::string Body() {
    std::string body =
        "From: Bench Sender <bench@example.net>\r\nTo: ann@example.org\r\n"
        "Subject: intake benchmark\r\n\r\n";
    int line = 0;
    while (body.size() < 2000) {
        body += "Line " + std::to_string(line++) +
                " of the body of a benchmark message, ordinary text.\r\n";
    }
    body += ".\r\n";
    return body;
}

class Connection {
  public:
    bool Open(const sockaddr_in& addr) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd_ < 0) return false;
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return ::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~Connection() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Send(const std::string& text) {
        std::size_t sent = 0;
        while (sent < text.size()) {
            ssize_t n = ::send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }
    // The next reply (its last line); empty when the connection ended.
    std::string Reply() {
        for (;;) {
            std::size_t lf;
            while ((lf = buffer_.find('\n')) != std::string::npos) {
                std::string line = buffer_.substr(0, lf + 1);
                buffer_.erase(0, lf + 1);
                if (line.size() >= 4 && line[3] == '-') continue;  // a continuation line
                return line;
            }
            char chunk[4096];
            ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return {};
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    bool Expect(const std::string& text, const char* code) {
        if (!text.empty() && !Send(text)) return false;
        return Reply().rfind(code, 0) == 0;
    }

  private:
    int fd_ = -1;
    std::string buffer_;
};

void Session(const sockaddr_in& addr, long total, const std::string& body) {
    Connection c;
    if (!c.Open(addr) || !c.Expect("", "220") || !c.Expect("HELO bench.example\r\n", "250")) {
        std::fprintf(stderr, "a session could not start\n");
        return;
    }
    while (next.fetch_add(1) < total) {
        if (!c.Expect("MAIL FROM:<bench@example.net>\r\n", "250") ||
            !c.Expect("RCPT TO:<ann@example.org>\r\n", "250") || !c.Expect("DATA\r\n", "354")) {
            ++refused;
            return;
        }
        if (c.Expect(body, "250")) {
            ++accepted;
        } else {
            ++refused;
        }
    }
    c.Expect("QUIT\r\n", "221");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: smtp_bench HOST PORT N [SERVER_PID] [SESSIONS]\n");
        return 2;
    }
    const long total = std::atol(argv[3]);
    const long pid = argc > 4 ? std::atol(argv[4]) : 0;
    const int sessions = argc > 5 ? std::atoi(argv[5]) : 10;

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(argv[1], argv[2], &hints, &found) != 0 || !found) {
        std::fprintf(stderr, "cannot resolve %s\n", argv[1]);
        return 2;
    }
    sockaddr_in addr;
    std::memcpy(&addr, found->ai_addr, sizeof addr);
    ::freeaddrinfo(found);

    const std::string body = Body();
    long cpuBefore = pid > 0 ? CpuTicks(pid) : -1;
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < sessions; ++i) threads.emplace_back(Session, std::cref(addr), total, body);
    for (std::thread& t : threads) t.join();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    long cpuAfter = pid > 0 ? CpuTicks(pid) : -1;

    std::printf("%ld messages of %zu bytes over %d sessions in %.2f s: %.0f messages/s accepted",
                accepted.load(), body.size() - 3, sessions, seconds, accepted.load() / seconds);
    if (refused.load() > 0) std::printf(", %ld refused", refused.load());
    if (cpuBefore >= 0 && cpuAfter >= 0 && accepted.load() > 0) {
        double cpuMs = (cpuAfter - cpuBefore) * 1000.0 / ::sysconf(_SC_CLK_TCK);
        std::printf(", server CPU %.1f us/message", cpuMs * 1000.0 / accepted.load());
    }
    std::printf("\n");
    return accepted.load() == total ? 0 : 1;
}
