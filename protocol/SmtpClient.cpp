#include "protocol/SmtpClient.h"

#include <cctype>

#include "base/StringHelpers.h"
#include "base/Strings.h"
#include "protocol/Reply.h"

namespace korvane {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The reply code of a line: its three leading digits, or -1 when it has none.
int ReplyCode(const std::string& line) {
    if (line.size() < 3 || !IsDigit(line[0]) || !IsDigit(line[1]) || !IsDigit(line[2])) return -1;
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool StartsWithNoCaseAscii(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (LowerAscii(text[i]) != LowerAscii(prefix[i])) return false;
    }
    return true;
}

bool ContainsNoCaseAscii(std::string_view text, std::string_view part) {
    if (part.empty()) return true;
    for (std::size_t i = 0; i + part.size() <= text.size(); ++i) {
        if (StartsWithNoCaseAscii(text.substr(i), part)) return true;
    }
    return false;
}

bool EqualsStartTls(std::string_view keyword) {
    while (!keyword.empty() && (keyword.back() == ' ' || keyword.back() == '\t'))
        keyword.remove_suffix(1);
    return keyword.size() == 8 && StartsWithNoCaseAscii(keyword, "STARTTLS");
}

}  // namespace

std::string HeloName(std::string_view domainName, std::string_view domainAddress) {
    auto printable = [](std::string_view text) {
        std::string out;
        for (char c : text) {
            if (static_cast<unsigned char>(c) > 0x20 && c != 0x7f) out += c;
        }
        return out;
    };
    std::string name = printable(domainName);
    if (!name.empty()) return name;
    std::string address = printable(domainAddress);
    if (!address.empty()) return "[" + address + "]";
    return "localhost";
}

SmtpClient::SmtpClient(std::string heloName, std::string_view sender, std::string_view recipient)
    : heloName_(HeloName(heloName, {})),
      sender_(BareAddress(sender)),
      recipient_(BareAddress(recipient)) {}

void SmtpClient::Feed(std::string_view bytes) {
    if (state_ == State::kEnded) return;
    buffer_.append(bytes);
    Run();
}

void SmtpClient::DataSent() {
    if (state_ != State::kSendingData) return;
    state_ = State::kDataReply;
    Run();
}

std::vector<SmtpClient::Action> SmtpClient::TakeActions() {
    std::vector<Action> taken;
    taken.swap(actions_);
    return taken;
}

void SmtpClient::Run() {
    while (state_ != State::kEnded && state_ != State::kSendingData &&
           state_ != State::kHandshake) {
        std::size_t lf = buffer_.find('\n');
        if (lf == std::string::npos) {
            if (buffer_.size() > kMaxReceivedLine) {
                // No peer sends a reply line this long: a protocol failure, not a refusal.
                std::string line = buffer_.substr(0, 80);
                buffer_.clear();
                Emit(Action::Kind::kTranscript, line + "...\r\n");
                End(Outcome::kTryLater, line);
            }
            return;
        }
        std::string line = buffer_.substr(0, lf);
        buffer_.erase(0, lf + 1);
        std::size_t cr = line.find('\r');
        if (cr != std::string::npos) line.resize(cr);
        std::size_t nul = line.find('\0');
        if (nul != std::string::npos) line.resize(nul);
        Emit(Action::Kind::kTranscript, line + "\r\n");
        // The EHLO reply names the extensions, one a line.
        if (state_ == State::kEhlo && line.size() > 4 &&
            EqualsStartTls(std::string_view(line).substr(4)))
            startTlsOffered_ = true;
        // "250-..." continues a reply: only its last line counts.
        if (line.size() >= 4 && line[3] == '-') continue;
        HandleReply(line, ReplyCode(line));
    }
}

void SmtpClient::HandleReply(const std::string& line, int code) {
    if (code == 221) {
        quitSeen_ = true;
        // A peer that says goodbye before it took the message leaves it queued.
        End(outcome_ == Outcome::kNone ? Outcome::kTryLater : outcome_, line);
        return;
    }
    if (state_ == State::kQuit) {
        // The message is delivered; whatever the peer says to QUIT changes nothing.
        End(outcome_, line);
        return;
    }
    if (state_ == State::kStartTls) {
        if (code == 220) {
            // Nothing the peer sent after its 220 belongs to the protected session.
            buffer_.clear();
            state_ = State::kHandshake;
            Emit(Action::Kind::kStartTls);
            return;
        }
        if (tls_ == Tls::kRequired) {
            Emit(Action::Kind::kTranscript, text::kOutboundTlsRequired);
            End(Outcome::kTryLater, line);
            return;
        }
        // Refused: the message goes on in clear (RFC 3207 lets the client decide).
        Send(text::kSmtpClientMail, sender_, State::kMail);
        return;
    }
    if (code == 220 && state_ == State::kGreeting) {
        // Only the greeting: a 220 later in the dialogue starts nothing over (a peer that
        // greets again after the data would have the message sent twice).
        if (ehlo_) {
            state_ = State::kEhlo;
            startTlsOffered_ = false;
            Emit(Action::Kind::kSend, text::Format("EHLO %s\r\n", heloName_.c_str()));
        } else {
            Send(text::kSmtpClientHelo, heloName_, State::kHelo);
        }
        return;
    }
    const bool positive = code >= 200 && code < 300;
    switch (state_) {
        case State::kEhlo:
            if (positive) return AfterGreeting(line);
            if (code >= 500 && code < 600) {
                // A server that knows no EHLO is greeted the old way.
                if (tls_ == Tls::kRequired && !tlsActive_) {
                    Emit(Action::Kind::kTranscript, text::kOutboundTlsRequired);
                    End(Outcome::kTryLater, line);
                    return;
                }
                return Send(text::kSmtpClientHelo, heloName_, State::kHelo);
            }
            break;
        case State::kHelo:
        case State::kRset:
            if (positive) return Send(text::kSmtpClientMail, sender_, State::kMail);
            break;
        case State::kMail:
            if (positive) return Send(text::kSmtpClientRcpt, recipient_, State::kRcpt);
            break;
        case State::kRcpt:
            if (positive) return Send(text::kSmtpClientData, State::kData);
            break;
        case State::kData:
            if (code == 354) {
                state_ = State::kSendingData;
                Emit(Action::Kind::kStartData);
                return;
            }
            break;
        case State::kDataReply:
            if (code == 250) {
                outcome_ = Outcome::kDelivered;
                decidingReply_ = line;
                Emit(Action::Kind::kMessageAccepted);
                if (!following_.empty()) {
                    // The next message over the same connection, after a clean slate.
                    sender_ = std::move(following_.front().first);
                    recipient_ = std::move(following_.front().second);
                    following_.erase(following_.begin());
                    outcome_ = Outcome::kNone;
                    decidingReply_.clear();
                    state_ = State::kRset;
                    Emit(Action::Kind::kSend, "RSET\r\n");
                    return;
                }
                Send(text::kSmtpClientQuit, State::kQuit);
                return;
            }
            break;
        default:
            break;
    }
    // A 250 that fits no command sent (an extra one, a greeting or DATA answered so) is in the
    // transcript and otherwise ignored: the next reply is awaited. Nothing is said to the peer,
    // which would take a reply line for a command. An extra 250 that was taken for the answer
    // to the next command leaves the dialogue one reply behind until DATA, where 250s are
    // passed over until the 354 that only DATA brings.
    if (code == 250) return;
    Unexpected(line, code);
}

void SmtpClient::AfterGreeting(const std::string& line) {
    if (!tlsActive_ && tls_ != Tls::kOff && startTlsOffered_) {
        state_ = State::kStartTls;
        Emit(Action::Kind::kSend, "STARTTLS\r\n");
        return;
    }
    if (!tlsActive_ && tls_ == Tls::kRequired) {
        Emit(Action::Kind::kTranscript, text::kOutboundTlsRequired);
        End(Outcome::kTryLater, line);
        return;
    }
    Send(text::kSmtpClientMail, sender_, State::kMail);
}

bool SmtpClient::AddMessage(std::string_view sender, std::string_view recipient) {
    if (state_ == State::kQuit || state_ == State::kEnded) return false;
    following_.emplace_back(BareAddress(sender), BareAddress(recipient));
    return true;
}

void SmtpClient::TlsStarted() {
    if (state_ != State::kHandshake) return;
    tlsActive_ = true;
    state_ = State::kEhlo;
    startTlsOffered_ = false;
    Emit(Action::Kind::kSend, text::Format("EHLO %s\r\n", heloName_.c_str()));
    Run();
}

void SmtpClient::Send(text::Numbered<text::kStr> id, const std::string& argument, State next) {
    // An empty sender is the null reverse path: "MAIL From: <>".
    if (next == State::kMail) mailSent_ = true;
    state_ = next;
    Emit(Action::Kind::kSend, FormatReply(id, 0, argument));
}

void SmtpClient::Send(text::Numbered<> id, State next) {
    state_ = next;
    Emit(Action::Kind::kSend, FormatReply(id, 0));
}

void SmtpClient::Unexpected(const std::string& line, int code) {
    // The peer said no: the client takes its leave with QUIT; a reply line is never sent to
    // a server.
    Emit(Action::Kind::kSend, FormatReply(text::kSmtpClientQuit, 0));
    if (!buffer_.empty()) {
        Emit(Action::Kind::kTranscript, buffer_);
        buffer_.clear();
    }
    // Only a permanent refusal sends the message back; a temporary one ("try later"), or a
    // reply that makes no sense, keeps it queued.
    End(code >= 500 && code < 600 ? Outcome::kReturned : Outcome::kTryLater, line);
}

void SmtpClient::End(Outcome outcome, const std::string& reply) {
    if (outcome_ == Outcome::kNone || outcome != outcome_) decidingReply_ = reply;
    if (outcome_ != Outcome::kDelivered) outcome_ = outcome;
    state_ = State::kEnded;
    Emit(Action::Kind::kClose);
}

void SmtpClient::Emit(Action::Kind kind, std::string text) {
    actions_.push_back(Action{kind, std::move(text)});
}

// ---- addresses, trace lines, returned mail ----------------------------------------------------

std::string BareAddress(std::string_view text) {
    std::size_t open = text.find('<');
    if (open != std::string_view::npos) {
        std::size_t close = text.find('>', open + 1);
        if (close != std::string_view::npos) text = text.substr(open + 1, close - open - 1);
    }
    // Words outside comments and quotes; control characters and angle brackets never pass.
    std::vector<std::string> words(1);
    int depth = 0;
    bool quoted = false;
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 && c != '\t') continue;
        if (u == 0x7f || c == '<' || c == '>') continue;
        if (quoted) {
            if (c == '"') quoted = false;
            words.back() += c;
        } else if (depth > 0) {
            if (c == '(') ++depth;
            if (c == ')') --depth;
        } else if (c == '(') {
            depth = 1;
        } else if (c == ' ' || c == '\t') {
            if (!words.back().empty()) words.emplace_back();
        } else {
            if (c == '"') quoted = true;
            words.back() += c;
        }
    }
    for (const std::string& w : words) {
        if (w.find('@') != std::string::npos) return w;
    }
    return words.size() > 1 && words.back().empty() ? words[words.size() - 2] : words.back();
}

int CountOwnTraceLines(const std::vector<std::string>& headerLines, std::string_view domain) {
    if (domain.empty()) return 0;
    const std::string by = " by " + std::string(domain) + " ";
    int count = 0;
    for (const std::string& line : headerLines) {
        if (!StartsWithNoCaseAscii(line, "Recieved:") && !StartsWithNoCaseAscii(line, "Received:"))
            continue;
        if (ContainsNoCaseAscii(line, by)) ++count;
    }
    return count;
}

bool IsServerAccountSender(std::string_view sender) {
    return StartsWithNoCaseAscii(sender, "Korvane@");
}

std::string ReturnedMailText(const std::string& domain, const std::string& sender,
                             const std::vector<std::string>& transcript) {
    std::string out;
    auto line = [&out](const std::string& text) { out += text + "\r\n"; };
    line(text::Format(text::kReturnedFrom, domain.c_str()));
    line(text::Format(text::kReturnedTo, BareAddress(sender).c_str()));
    line(text::kReturnedSubject);
    line(text::kRawAutoSubmitted);
    line("");
    line(text::kReturnedNotice1);
    line(text::kReturnedNotice2);
    line("");
    line(text::kReturnedSession);
    for (const std::string& t : transcript) {
        out += t;
        if (t.empty() || t.back() != '\n') out += "\r\n";
    }
    line("");
    line(text::kReturnedOriginal);
    return out;
}

}  // namespace korvane
