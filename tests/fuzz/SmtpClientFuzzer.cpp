// libFuzzer target: the SMTP client against a peer that answers anything. Input: the sender,
// the recipient and the peer's bytes, as three parts (FuzzSupport.h); the peer's bytes arrive
// in reads whose sizes follow from the input's length.
//
// What must hold: every command is one line (nothing from an address or a reply adds one) and
// none is a reply line, the message is taken only after its data went out and a 250 came back,
// each message outcome is reported once, nothing follows the close, and an ended session has
// an outcome.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "SessionFuzz.h"
#include "protocol/SmtpClient.h"

using korvane::SmtpClient;
using korvane::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string_view> parts =
        korvane::fuzz::SplitInput(korvane::fuzz::AsText(data, size), 3);
    SmtpClient client("example.org", parts[0], parts[1]);
    // The input's length picks the greeting and the TLS mode, so every road is walked.
    constexpr SmtpClient::Tls kModes[] = {SmtpClient::Tls::kOff, SmtpClient::Tls::kOpportunistic,
                                          SmtpClient::Tls::kRequired};
    client.SetGreeting(size % 2 == 0, kModes[(size / 2) % 3]);
    for (const std::string* address : {&client.GetSender(), &client.GetRecipient()}) {
        for (char c : *address) {
            Check((static_cast<unsigned char>(c) >= 0x20 || c == '\t') && c != 0x7f,
                  "control character in a bare address");
        }
    }
    bool closed = false, dataSent = false, accepted = false, tlsStarted = false;
    auto drain = [&] {
        for (;;) {
            std::vector<SmtpClient::Action> actions = client.TakeActions();
            if (actions.empty()) return;
            for (const SmtpClient::Action& a : actions) {
                Check(!closed, "action after close");
                switch (a.kind) {
                    case SmtpClient::Action::Kind::kSend: {
                        std::string bad = korvane::fuzz::CheckLine(a.text, true);
                        if (!bad.empty()) korvane::fuzz::Broken("command: " + bad);
                        // A client sends commands, never a reply line a server would read as
                        // an unknown command.
                        Check(a.text[0] < '0' || a.text[0] > '9', "a reply line sent to the peer");
                        break;
                    }
                    case SmtpClient::Action::Kind::kTranscript:
                        // Received lines, and the rest of a refusal as it came.
                        break;
                    case SmtpClient::Action::Kind::kStartData:
                        Check(!dataSent, "data streamed twice");
                        Check(client.IsSendingData(), "data started outside its state");
                        dataSent = true;
                        client.DataSent();
                        break;
                    case SmtpClient::Action::Kind::kMessageAccepted:
                        Check(dataSent && !accepted, "message accepted before its data or twice");
                        accepted = true;
                        break;
                    case SmtpClient::Action::Kind::kStartTls:
                        // The handshake succeeds at once; it is asked for once at most.
                        Check(!tlsStarted, "STARTTLS twice");
                        tlsStarted = true;
                        client.TlsStarted();
                        break;
                    case SmtpClient::Action::Kind::kClose:
                        closed = true;
                        break;
                }
            }
        }
    };
    korvane::fuzz::Lcg rng(static_cast<std::uint32_t>(size));
    korvane::fuzz::FeedInReads(parts[2], rng, [&](std::string_view read) {
        client.Feed(read);
        drain();
        Check(client.IsEnded() == closed, "closed and ended disagree");
        Check(client.IsEnded() || client.HeldBytes() <= SmtpClient::kMaxReceivedLine,
              "a reply line held beyond its limit");
    });
    drain();
    using Outcome = SmtpClient::Outcome;
    Check(!client.IsEnded() || client.GetOutcome() != Outcome::kNone,
          "an ended session without an outcome");
    Check((client.GetOutcome() == Outcome::kDelivered) == accepted,
          "delivered and accepted disagree");
    return 0;
}
