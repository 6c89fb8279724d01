// milter_driver: runs one message through MilterClient against a real filter over TCP, with
// blocking sockets and poll() for the time-outs, and prints every verdict and modification
// as one line, for the interoperability tests (test_milter_interop.py) to read.
//
//   milter_driver --filter HOST:PORT [--message FILE] [--sender ADDR] [--rcpt ADDR]...
//                 [--helo NAME] [--client-addr ADDR] [--client-name NAME]
//                 [--macro NAME=VALUE]... [--reply-timeout S] [--eom-timeout S]
//                 [--body-out FILE] [--messages N] [--connections N]
//
// Output lines:
//   negotiated version V actions 0xA steps 0xS
//   verdict STAGE KIND [own] [REPLY]
//   failed STAGE REASON
//   action add-header NAME VALUE | insert-header INDEX NAME VALUE |
//          change-header INDEX NAME VALUE | replace-body BYTES | add-recipient ADDR ARGS |
//          delete-recipient ADDR | change-sender ADDR ARGS | quarantine REASON
//   progress
// Values are written with \r, \n and \\ escaped. Exit 0 once the conversation is over (whatever
// the filter said), 2 when the arguments are wrong or no connection could be made.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/MilterClient.h"

namespace {

using korvane::MilterAction;
using korvane::MilterClient;
using korvane::MilterStage;
using korvane::MilterVerdict;
using korvane::MilterWait;
using Clock = std::chrono::steady_clock;

// Settings from the command line, with defaults so that a run needs only --filter; both time-outs
// are in seconds and start from the client's own values.
struct Options {
    std::string host = "127.0.0.1";
    int port = 0;
    std::string message = "Subject: test\r\n\r\nHello.\r\n";
    std::string sender = "ann@example.org";
    std::vector<std::string> recipients;
    std::string helo = "client.example.net";
    std::string clientAddress = "192.0.2.7";
    std::string clientName = "client.example.net";
    std::vector<std::pair<std::string, std::string>> macros;
    int replyTimeout = korvane::MilterTimeoutSeconds(MilterWait::kReply);
    int endTimeout = korvane::MilterTimeoutSeconds(MilterWait::kEndOfMessage);
    std::string bodyOut;
    // messages is the count per SMTP session; connections is the count of sessions run over the
    // one filter connection.
    int messages = 1;
    int connections = 1;
};

// Gives the stage word used in verdict and failed lines; "?" covers a value outside the listed
// stages.
const char* StageName(MilterStage stage) {
    switch (stage) {
        case MilterStage::kNegotiate:
            return "negotiate";
        case MilterStage::kConnect:
            return "connect";
        case MilterStage::kHelo:
            return "helo";
        case MilterStage::kMail:
            return "mail";
        case MilterStage::kRcpt:
            return "rcpt";
        case MilterStage::kData:
            return "data";
        case MilterStage::kHeader:
            return "header";
        case MilterStage::kEndOfHeaders:
            return "eoh";
        case MilterStage::kBody:
            return "body";
        case MilterStage::kEndOfMessage:
            return "eom";
        case MilterStage::kUnknown:
            return "unknown";
    }
    return "?";
}

// Gives the verdict word; "?" covers a value outside the listed kinds.
const char* KindName(MilterVerdict::Kind kind) {
    switch (kind) {
        case MilterVerdict::Kind::kContinue:
            return "continue";
        case MilterVerdict::Kind::kAccept:
            return "accept";
        case MilterVerdict::Kind::kReject:
            return "reject";
        case MilterVerdict::Kind::kTempfail:
            return "tempfail";
        case MilterVerdict::Kind::kDiscard:
            return "discard";
        case MilterVerdict::Kind::kShutdown:
            return "shutdown";
        case MilterVerdict::Kind::kConnectionFailure:
            return "connection-failure";
        case MilterVerdict::Kind::kFailed:
            return "failed";
    }
    return "?";
}

// Escapes CR, LF and the backslash itself, so each value stays on one output line and reads back
// unambiguously: a CR LF pair becomes the four characters backslash, r, backslash, n.
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            out += c;
        }
    }
    return out;
}

// Only header values are escaped; names, addresses, arguments and quarantine reasons are printed
// as they are, and a body replacement is shown by its byte count.
void PrintAction(const MilterAction& a) {
    using Kind = MilterAction::Kind;
    switch (a.kind) {
        case Kind::kAddHeader:
            std::printf("action add-header %s %s\n", a.name.c_str(), Escape(a.value).c_str());
            break;
        case Kind::kInsertHeader:
            std::printf("action insert-header %u %s %s\n", a.index, a.name.c_str(),
                        Escape(a.value).c_str());
            break;
        case Kind::kChangeHeader:
            std::printf("action change-header %u %s %s\n", a.index, a.name.c_str(),
                        Escape(a.value).c_str());
            break;
        case Kind::kReplaceBody:
            std::printf("action replace-body %zu\n", a.value.size());
            break;
        case Kind::kAddRecipient:
            std::printf("action add-recipient %s %s\n", a.value.c_str(), a.arguments.c_str());
            break;
        case Kind::kDeleteRecipient:
            std::printf("action delete-recipient %s\n", a.value.c_str());
            break;
        case Kind::kChangeSender:
            std::printf("action change-sender %s %s\n", a.value.c_str(), a.arguments.c_str());
            break;
        case Kind::kQuarantine:
            std::printf("action quarantine %s\n", a.value.c_str());
            break;
    }
}

// The header fields (name, what follows the colon with its folded lines) and the body of a
// message, line ends made CR LF.
struct Message {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// First, any LF without a CR before it gets one, so "a\nb" becomes "a\r\nb".
Message Parse(const std::string& raw) {
    std::string text;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\n' && (i == 0 || raw[i - 1] != '\r')) text += '\r';
        text += raw[i];
    }
    Message m;
    std::size_t at = 0;
    // Reads header lines until the empty line; at then points just past it, at the first body
    // byte.
    while (at < text.size()) {
        std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        std::size_t next = std::min(text.size(), end + 2);
        if (line.empty()) {
            at = next;
            break;
        }
        // A line starting with a blank continues the last field and is appended with its CR LF; a
        // blank-led line with no field before it falls through to the colon check.
        if ((line[0] == ' ' || line[0] == '\t') && !m.headers.empty()) {
            m.headers.back().second += "\r\n" + line;
        } else {
            // A line without a colon stops the scan without advancing at, so that line and all
            // after it become the body, while fields already read stay.
            std::size_t colon = line.find(':');
            if (colon == std::string::npos) break;  // no header block: all of it is body
            // The value keeps whatever follows the colon, leading blank included.
            m.headers.emplace_back(line.substr(0, colon), line.substr(colon + 1));
        }
        at = next;
    }
    // When the text ends inside the header block, at equals the text size and the body is empty.
    m.body = text.substr(std::min(at, text.size()));
    return m;
}

// Drives one MilterClient over a connected socket: each client call queues bytes, and Next sends
// them, waits for the filter's reply, feeds it in and returns one verdict at a time.
class Driver {
  public:
    Driver(int fd, const Options& options) : fd_(fd), options_(options) {}

    // Runs the conversation; false when it ended early (a refusal, a failure).
    void Run() {
        // Macros are set before Negotiate, and those from --macro are set after the three
        // defaults.
        client_.SetMacro("j", "mx.example.org");
        client_.SetMacro("{daemon_name}", "korvane");
        client_.SetMacro("{if_addr}", "127.0.0.1");
        for (const auto& [name, value] : options_.macros) client_.SetMacro(name, value);
        // Each step below is a client call followed by Continue, which blocks for that step's
        // verdict.
        client_.Negotiate();
        if (!Continue()) return Quit();
        std::printf("negotiated version %u actions 0x%x steps 0x%x\n", client_.FilterVersion(),
                    client_.FilterActions(), client_.FilterSteps());
        korvane::MilterConnectInfo info;
        info.hostName = options_.clientName;
        // Any colon in the client address marks it as IPv6, e.g. 2001:db8::7; otherwise it is sent
        // as IPv4.
        info.family = options_.clientAddress.find(':') == std::string::npos
                          ? korvane::MilterConnectInfo::Family::kInet
                          : korvane::MilterConnectInfo::Family::kInet6;
        info.port = 40000;
        info.address = options_.clientAddress;
        Message message = Parse(options_.message);
        for (int c = 0; c < options_.connections; ++c) {
            // The next SMTP session over the same filter connection.
            if (c > 0) client_.QuitNewConnection();
            // Reset for each session, so a connection-wide refusal in an earlier session does not
            // stop this one.
            refusedConnection_ = false;
            client_.Connect(info);
            // A refused connect or HELO skips this session's messages and moves on to the next
            // session.
            if (!Continue()) continue;
            client_.Helo(options_.helo);
            if (!Continue()) continue;
            for (int n = 0; n < options_.messages; ++n) {
                // The queue-id macro differs per message: session 1, message 2 gives KV1102.
                client_.SetMacro("i", "KV" + std::to_string(1000 + c * 100 + n));
                if (!OneMessage(message)) {
                    // After a failure or a connection-wide refusal, no more messages are tried in
                    // this session; otherwise the message is aborted and the next one starts.
                    if (client_.IsFailed() || refusedConnection_) break;
                    client_.Abort();
                }
            }
            // A failed client ends every session; Quit then sends nothing.
            if (client_.IsFailed()) break;
        }
        Quit();
    }

  private:
    // Sends one message through each stage; returns true only when an end-of-message verdict
    // arrived.
    bool OneMessage(const Message& message) {
        // SIZE is the length of the message as given, before its line ends were made CR LF.
        client_.Mail(options_.sender, {"SIZE=" + std::to_string(options_.message.size())});
        if (!Continue()) return false;
        int taken = 0;
        for (const std::string& r : options_.recipients) {
            client_.Rcpt(r, {});
            std::optional<MilterVerdict> v = Next();
            if (!v) return false;
            // A reject or tempfail that covers only this recipient skips it; with any wider scope
            // the message ends.
            if (v->kind == MilterVerdict::Kind::kReject ||
                v->kind == MilterVerdict::Kind::kTempfail) {
                if (v->GetScope() != MilterVerdict::Scope::kCommand) return false;
                continue;
            }
            if (!Goes(*v)) return false;
            ++taken;
        }
        // When every recipient was refused, DATA is never sent and Run aborts the message.
        if (taken == 0) return false;
        client_.Data();
        if (!Continue()) return false;
        for (const auto& [name, value] : message.headers) {
            client_.Header(name, value);
            if (!Continue()) return false;
        }
        client_.EndOfHeaders();
        if (!Continue()) return false;
        // The body goes in chunks of at most 100000 bytes, each with its own verdict: a
        // 250000-byte body is sent as 100000, 100000 and 50000.
        for (std::size_t at = 0; at < message.body.size(); at += 100000) {
            client_.Body(std::string_view(message.body).substr(at, 100000));
            if (!Continue()) return false;
        }
        client_.EndOfMessage();
        // The end-of-message verdict is taken whatever its kind; Next has already printed it and
        // its actions.
        std::optional<MilterVerdict> end = Next();
        if (!end) return false;
        std::string newBody;
        // Replace-body actions are joined in the order given, so a body sent in several pieces
        // comes out whole.
        for (const MilterAction& a : end->actions) {
            if (a.kind == MilterAction::Kind::kReplaceBody) newBody += a.value;
        }
        // With --body-out the file is truncated and rewritten for each message, left empty when no
        // body replacement came.
        if (!options_.bodyOut.empty()) {
            std::ofstream out(options_.bodyOut, std::ios::binary | std::ios::trunc);
            out << newBody;
        }
        return true;
    }

    // A verdict that lets the message go on.
    static bool Goes(const MilterVerdict& v) {
        return v.kind == MilterVerdict::Kind::kContinue || v.kind == MilterVerdict::Kind::kAccept;
    }

    // False both for a verdict that stops the message and for no verdict at all.
    bool Continue() {
        std::optional<MilterVerdict> v = Next();
        return v && Goes(*v);
    }

    // Quit is sent only while the client is not failed, and the result of sending it is ignored.
    void Quit() {
        if (!client_.IsFailed()) {
            client_.Quit();
            Flush();
        }
    }

    // Sends what the client has for the filter.
    bool Flush() {
        // Loops until the whole output is sent, since send may write only part of it.
        std::string out = client_.TakeOutput();
        std::size_t at = 0;
        while (at < out.size()) {
            // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE; any
            // error other than EINTR is passed to the client as a closed connection.
            ssize_t n = send(fd_, out.data() + at, out.size() - at, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                client_.ConnectionClosed();
                return false;
            }
            at += static_cast<std::size_t>(n);
        }
        return true;
    }

    // The verdict of the stage just asked for, waiting under the client's time-out.
    std::optional<MilterVerdict> Next() {
        for (;;) {
            // Verdicts are queued in arrival order and handed out one per call, so several
            // arriving at once are not lost.
            for (MilterVerdict& v : client_.TakeVerdicts()) pending_.push_back(std::move(v));
            if (!pending_.empty()) {
                MilterVerdict v = std::move(pending_.front());
                pending_.erase(pending_.begin());
                Print(v);
                // A failure returns no verdict; a refusal covering the whole connection also
                // returns none and sets refusedConnection_ for Run.
                if (v.kind == MilterVerdict::Kind::kFailed) return std::nullopt;
                if (v.GetScope() == MilterVerdict::Scope::kConnection && !Goes(v)) {
                    refusedConnection_ = true;
                    return std::nullopt;
                }
                return v;
            }
            // After a failed send the client has been told the connection closed, so the loop goes
            // back to take verdicts again rather than poll the socket.
            if (!Flush()) continue;
            MilterWait wait = client_.Waiting();
            // Nothing queued and nothing awaited would wait forever, so this gives up with an
            // error line.
            if (wait == MilterWait::kNone) {
                std::printf("error nothing awaited and no verdict\n");
                return std::nullopt;
            }
            // The end-of-message step has its own time-out; every other wait uses the reply
            // time-out.
            int seconds =
                wait == MilterWait::kEndOfMessage ? options_.endTimeout : options_.replyTimeout;
            Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
            bool fed = false;
            while (!fed) {
                auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
                // On an expired deadline the client is told, and the outer loop then takes
                // whatever verdict that leaves.
                if (left.count() <= 0) {
                    client_.TimedOut();
                    break;
                }
                pollfd p{fd_, POLLIN, 0};
                int ready = poll(&p, 1, static_cast<int>(left.count()));
                if (ready < 0 && errno == EINTR) continue;
                // When poll returns 0 the time has run out; the next pass finds no time left and
                // calls TimedOut.
                if (ready <= 0) continue;
                char buffer[65536];
                ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
                if (n < 0 && errno == EINTR) continue;
                // A 0 from recv is the filter closing its end.
                if (n <= 0) {
                    client_.ConnectionClosed();
                    break;
                }
                client_.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
                // Progress restarts the full time-out: with an end-of-message time-out of 10 s,
                // progress at 8 s moves the deadline to 18 s.
                if (client_.TakeProgress()) {
                    std::printf("progress\n");
                    deadline = Clock::now() + std::chrono::seconds(seconds);
                }
                // Once any bytes are fed, the outer loop checks for verdicts before waiting again.
                fed = true;
            }
        }
    }

    // Writes a failed line or a verdict line, adding " own" and the reply only when present, then
    // its actions; fflush lets the reading test see each line while the driver blocks.
    void Print(const MilterVerdict& v) {
        if (v.kind == MilterVerdict::Kind::kFailed) {
            std::printf("failed %s %s\n", StageName(v.stage), v.reason.c_str());
        } else {
            std::printf("verdict %s %s%s%s%s\n", StageName(v.stage), KindName(v.kind),
                        v.ownReply ? " own" : "", v.reply.empty() ? "" : " ", v.reply.c_str());
        }
        for (const MilterAction& a : v.actions) PrintAction(a);
        std::fflush(stdout);
    }

    int fd_;
    // options_ is a reference, so the Options must outlive the Driver, as main's does.
    const Options& options_;
    MilterClient client_;
    std::vector<MilterVerdict> pending_;
    bool refusedConnection_ = false;
};

int Usage(const char* why) {
    std::fprintf(stderr, "milter_driver: %s\n", why);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    // Each option takes a value in the next argument; an option left without one is a usage error.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) return Usage(("no value for " + a).c_str());
        std::string v = argv[++i];
        if (a == "--filter") {
            // The last colon splits host from port; a non-numeric port becomes 0 and is refused
            // below.
            std::size_t colon = v.rfind(':');
            if (colon == std::string::npos) return Usage("--filter HOST:PORT");
            o.host = v.substr(0, colon);
            o.port = std::atoi(v.c_str() + colon + 1);
        } else if (a == "--message") {
            std::ifstream in(v, std::ios::binary);
            if (!in) return Usage(("cannot read " + v).c_str());
            // The file's bytes replace the default message.
            o.message.assign(std::istreambuf_iterator<char>(in), {});
        } else if (a == "--sender") {
            o.sender = v;
        } else if (a == "--rcpt") {
            o.recipients.push_back(v);
        } else if (a == "--helo") {
            o.helo = v;
        } else if (a == "--client-addr") {
            o.clientAddress = v;
        } else if (a == "--client-name") {
            o.clientName = v;
        } else if (a == "--macro") {
            std::size_t eq = v.find('=');
            if (eq == std::string::npos) return Usage("--macro NAME=VALUE");
            o.macros.emplace_back(v.substr(0, eq), v.substr(eq + 1));
        } else if (a == "--reply-timeout") {
            o.replyTimeout = std::atoi(v.c_str());
        } else if (a == "--eom-timeout") {
            o.endTimeout = std::atoi(v.c_str());
        } else if (a == "--body-out") {
            o.bodyOut = v;
        } else if (a == "--connections") {
            o.connections = std::atoi(v.c_str());
        } else if (a == "--messages") {
            o.messages = std::atoi(v.c_str());
        } else {
            return Usage(("unknown option " + a).c_str());
        }
    }
    if (o.port <= 0) return Usage("--filter HOST:PORT is needed");
    // Without --rcpt one default recipient is used, since OneMessage needs at least one recipient
    // taken.
    if (o.recipients.empty()) o.recipients.push_back("bob@example.org");

    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(o.port));
    // inet_pton with AF_INET takes only a numeric IPv4 address; a host name fails here with exit
    // 2.
    if (fd < 0 || inet_pton(AF_INET, o.host.c_str(), &address.sin_addr) != 1 ||
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "milter_driver: no connection to %s:%d: %s\n", o.host.c_str(), o.port,
                     std::strerror(errno));
        return 2;
    }
    // Exit is 0 whatever the filter decided.
    Driver(fd, o).Run();
    close(fd);
    return 0;
}
