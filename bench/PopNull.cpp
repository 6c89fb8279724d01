// A POP3 server that answers from memory: the ceiling a POP3 load client reaches on this machine,
// to report beside real servers. Every session finds the same mailbox of N copies of one fixed
// message; any user name and password log in; DELE marks a message for the session only.
//   pop_null --port P [--host 127.0.0.1] [--messages N] [--size BYTES]
// Commands: CAPA (with PIPELINING: commands sent together are answered in order), USER, PASS,
// STAT, LIST, UIDL, RETR, TOP, DELE, NOOP, RSET, QUIT. A thread per connection; it runs until
// it is killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Mailbox {
    long count = 5000;
    std::string message;  // as sent after "+OK": dot-stuffed, with the terminating line
    long size = 0;        // octets of the message itself
};

// A message of about `size` octets that looks like the benchmarks' mailboxes: headers, then
// lines of text, some starting with a dot.
Mailbox MakeMailbox(long count, long size) {
    std::string text =
        "From: Sender <sender@example.net>\r\nTo: ann@example.org\r\n"
        "Subject: benchmark message\r\nMessage-Id: <1@example.net>\r\n"
        "Date: Sat, 12 Dec 26 12:00:00 UTC\r\n\r\n";
    for (int n = 0; static_cast<long>(text.size()) < size; ++n) {
        text += (n % 20 == 0 ? "." : "") + std::string("line ") + std::to_string(n) +
                " of the message, some words to fill it out.\r\n";
    }
    // Exactly `size` octets, ending in a whole line.
    text.resize(static_cast<std::size_t>(size) - 2);
    if (text.back() == '\r') text.back() = 'x';
    text += "\r\n";
    Mailbox box;
    box.count = count;
    box.size = static_cast<long>(text.size());
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find("\r\n", start) + 2;
        if (text[start] == '.') box.message += '.';
        box.message.append(text, start, end - start);
        start = end;
    }
    box.message += ".\r\n";
    return box;
}

class Session {
  public:
    Session(int fd, const Mailbox& box)
        : fd_(fd), box_(box), deleted_(static_cast<std::size_t>(box.count), false) {}
    ~Session() { ::close(fd_); }

    void Run() {
        out_ = "+OK null POP3 server ready\r\n";
        char chunk[16384];
        while (!quit_) {
            if (!Flush()) return;
            ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return;
            in_.append(chunk, static_cast<std::size_t>(n));
            // Every whole line that came is answered before the answers go out together.
            std::size_t lf;
            while (!quit_ && (lf = in_.find('\n')) != std::string::npos) {
                std::string line = in_.substr(0, lf);
                in_.erase(0, lf + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                Command(line);
            }
            if (in_.size() > 1024) return;  // a line longer than any command
        }
        Flush();
    }

  private:
    bool Flush() {
        std::size_t done = 0;
        while (done < out_.size()) {
            ssize_t n = ::send(fd_, out_.data() + done, out_.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        out_.clear();
        return true;
    }

    void Ok(const std::string& text) { out_ += "+OK " + text + "\r\n"; }
    void Err(const std::string& text) { out_ += "-ERR " + text + "\r\n"; }

    // The message number in `arg` when it names a message not deleted, else 0.
    long Number(const std::string& arg) {
        char* end = nullptr;
        long n = std::strtol(arg.c_str(), &end, 10);
        if (arg.empty() || *end != '\0' || n < 1 || n > box_.count) return 0;
        return deleted_[static_cast<std::size_t>(n - 1)] ? 0 : n;
    }

    void Command(const std::string& line) {
        std::size_t space = line.find(' ');
        std::string verb = line.substr(0, space), arg;
        if (space != std::string::npos) arg = line.substr(space + 1);
        for (char& c : verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

        if (verb == "QUIT") {
            Ok("bye");
            quit_ = true;
        } else if (verb == "CAPA") {
            out_ += "+OK capabilities follow\r\nUSER\r\nUIDL\r\nTOP\r\nPIPELINING\r\n.\r\n";
        } else if (verb == "NOOP") {
            Ok("");
        } else if (!loggedIn_) {
            if (verb == "USER" && !arg.empty()) {
                user_ = true;
                Ok("send the password");
            } else if (verb == "PASS" && user_) {
                loggedIn_ = true;
                Ok("logged in");
            } else {
                user_ = false;
                Err("log in first");
            }
        } else if (verb == "STAT") {
            Ok(std::to_string(left_) + " " + std::to_string(left_ * box_.size));
        } else if (verb == "LIST" || verb == "UIDL") {
            bool list = verb == "LIST";
            auto item = [&](long n) {
                return std::to_string(n) + " " +
                       (list ? std::to_string(box_.size) : "uid" + std::to_string(n));
            };
            if (!arg.empty()) {
                long n = Number(arg);
                n ? Ok(item(n)) : Err("no such message");
                return;
            }
            out_ += "+OK\r\n";
            for (long n = 1; n <= box_.count; ++n) {
                if (!deleted_[static_cast<std::size_t>(n - 1)]) out_ += item(n) + "\r\n";
            }
            out_ += ".\r\n";
        } else if (verb == "RETR") {
            if (!Number(arg)) return Err("no such message");
            Ok(std::to_string(box_.size) + " octets");
            out_ += box_.message;
        } else if (verb == "TOP") {
            // The whole message whatever the line count: a ceiling, not a mail store.
            if (!Number(arg.substr(0, arg.find(' ')))) return Err("no such message");
            Ok("top of message follows");
            out_ += box_.message;
        } else if (verb == "DELE") {
            long n = Number(arg);
            if (!n) return Err("no such message");
            deleted_[static_cast<std::size_t>(n - 1)] = true;
            --left_;
            Ok("deleted");
        } else if (verb == "RSET") {
            std::fill(deleted_.begin(), deleted_.end(), false);
            left_ = box_.count;
            Ok("");
        } else {
            Err("unknown command");
        }
    }

    int fd_;
    const Mailbox& box_;
    std::vector<bool> deleted_;
    long left_ = box_.count;
    std::string in_, out_;
    bool user_ = false, loggedIn_ = false, quit_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    std::string host = "127.0.0.1";
    int port = 0;
    long count = 5000, size = 2400;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string key = argv[i], value = argv[i + 1];
        if (key == "--host")
            host = value;
        else if (key == "--port")
            port = std::atoi(value.c_str());
        else if (key == "--messages")
            count = std::clamp(std::atol(value.c_str()), 0L, 10000000L);
        else if (key == "--size")
            size = std::clamp(std::atol(value.c_str()), 200L, 100000000L);
    }
    if (port <= 0 || port > 65535) {
        std::fprintf(stderr,
                     "usage: pop_null --port P [--host 127.0.0.1] [--messages N] [--size B]\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    static const Mailbox box = MakeMailbox(count, size);

    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 128) != 0) {
        std::fprintf(stderr, "pop_null: cannot listen on %s:%d\n", host.c_str(), port);
        return 1;
    }
    for (;;) {
        int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) {
            ::usleep(10000);  // out of descriptors: let sessions end
            continue;
        }
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        timeval limit{60, 0};  // a client that stops reading or writing lets go of its thread
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        std::thread([fd] { Session(fd, box).Run(); }).detach();
    }
}
