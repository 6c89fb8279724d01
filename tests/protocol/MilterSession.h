#pragma once

// Plays one arbitrary byte stream from a filter through MilterClient while a caller asks for
// the stages of two messages, and checks what must hold whatever a filter sends: every stage
// gets exactly one verdict, in order; modifications come only with the end of a message; a
// refusal carries a well-formed SMTP reply of its kind; header fields and addresses from the
// filter cannot add a line; every frame sent is well-formed and within what a filter reads; the
// bytes held stay within one bounded frame. Shared by the gtest run and the libFuzzer target;
// the result is empty when all held, else what broke.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "SessionFuzz.h"
#include "protocol/MilterClient.h"
#include "protocol/MilterProtocol.h"

namespace korvane::fuzz {

// How far the streams got, so a run can show it reached the deep states.
struct MilterReached {
    int negotiated = 0;  // negotiations accepted
    int ends = 0;        // end-of-message verdicts from the filter itself
    int actions = 0;     // modifications received
    int failures = 0;    // conversations ended by a protocol error
};

inline std::string MilterFrame(char command, std::string_view payload) {
    std::string out;
    auto n = static_cast<std::uint32_t>(payload.size() + 1);
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xff);
    out += command;
    out.append(payload);
    return out;
}

inline std::string MilterUint32(std::uint32_t n) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xff);
    return out;
}

// What the client sent: every frame whole, its length within a filter's limit, a command the
// protocol knows.
inline std::string CheckMilterOutput(std::string_view out) {
    while (!out.empty()) {
        if (out.size() < 5) return "a frame cut short";
        std::uint32_t n = (static_cast<std::uint32_t>(static_cast<unsigned char>(out[0])) << 24) |
                          (static_cast<std::uint32_t>(static_cast<unsigned char>(out[1])) << 16) |
                          (static_cast<std::uint32_t>(static_cast<unsigned char>(out[2])) << 8) |
                          static_cast<unsigned char>(out[3]);
        if (n == 0 || n - 1 > milter::kMaxDataSize) return "a frame over the filter's limit";
        if (out.size() < 4 + static_cast<std::size_t>(n)) return "a frame cut short";
        if (std::string_view("ABCDEHKLMNOQRTU").find(out[4]) == std::string_view::npos)
            return "an unknown command sent";
        out.remove_prefix(4 + n);
    }
    return {};
}

inline std::string CheckMilterReply(const MilterVerdict& v) {
    using Kind = MilterVerdict::Kind;
    if (v.kind != Kind::kReject && v.kind != Kind::kTempfail && v.kind != Kind::kShutdown)
        return v.reply.empty() ? std::string() : "a reply with a verdict that has none";
    std::string bad = CheckSmtpReply(v.reply + "\r\n");
    if (!bad.empty()) return "verdict reply: " + bad;
    char wanted = v.kind == Kind::kReject ? '5' : '4';
    if (v.reply[0] != wanted) return "a reply code of the wrong kind";
    return {};
}

inline std::string CheckMilterAction(const MilterAction& a) {
    auto clean = [](std::string_view text) {
        for (char c : text) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
        }
        return true;
    };
    switch (a.kind) {
        case MilterAction::Kind::kAddHeader:
        case MilterAction::Kind::kInsertHeader:
        case MilterAction::Kind::kChangeHeader: {
            if (a.name.empty() || a.name.find(':') != std::string::npos || !clean(a.name))
                return "a header name that is no name";
            const std::string& v = a.value;
            for (std::size_t i = 0; i < v.size(); ++i) {
                if (v[i] == '\0') return "a NUL in a header value";
                if (v[i] == '\n') return "a bare LF in a header value";
                if (v[i] == '\r') {
                    if (i + 2 >= v.size() || v[i + 1] != '\n' ||
                        (v[i + 2] != ' ' && v[i + 2] != '\t'))
                        return "a header value line that is no continuation";
                    ++i;
                }
            }
            return {};
        }
        case MilterAction::Kind::kAddRecipient:
        case MilterAction::Kind::kDeleteRecipient:
        case MilterAction::Kind::kChangeSender:
            if (a.value.empty() || !clean(a.value) || !clean(a.arguments))
                return "an address that could add a line";
            return {};
        case MilterAction::Kind::kQuarantine:
            return clean(a.value) ? std::string() : "a control character in a quarantine reason";
        case MilterAction::Kind::kReplaceBody:
            return {};
    }
    return "an action of no kind";
}

inline std::string CheckMilterSession(std::string_view input, std::uint32_t seed,
                                      MilterReached* reached = nullptr) {
    Lcg rng(seed);
    MilterClient client(1024 * 1024);
    // Most inputs begin with a negotiation answer made from their first bytes, so the stream
    // after it meets the stages; the others negotiate with what they hold.
    std::string stream;
    if (input.size() >= 7 && (static_cast<unsigned char>(input[0]) & 3) != 0) {
        auto byte = [&](std::size_t i) {
            return static_cast<std::uint32_t>(static_cast<unsigned char>(input[i]));
        };
        std::uint32_t version = (byte(0) & 4) != 0 ? 2 : milter::kVersion;
        std::uint32_t actions = ((byte(1) << 8) | byte(2)) & milter::action::kAll;
        std::uint32_t steps =
            ((byte(3) << 24) | (byte(4) << 16) | (byte(5) << 8) | byte(6)) & milter::step::kAll;
        std::string answer = MilterUint32(version) + MilterUint32(actions) + MilterUint32(steps);
        if ((byte(0) & 8) != 0) answer += MilterUint32(milter::macro_stage::kMail) + "i {x}" + '\0';
        stream = MilterFrame(milter::reply::kOptionNegotiation, answer);
        input.remove_prefix(7);
    }
    stream.append(input);

    client.SetMacro("j", "mx.example.org");
    client.SetMacro("{daemon_name}", "korvane");
    std::deque<MilterStage> asked;
    bool closed = false;
    std::string failure;
    auto take = [&] {
        std::string bad = CheckMilterOutput(client.TakeOutput());
        if (!bad.empty() && failure.empty()) failure = bad;
        if (client.HeldBytes() > MilterClient::kMaxBodyFrame + 5 && failure.empty())
            failure = "more held than one bounded frame";
        for (const MilterVerdict& v : client.TakeVerdicts()) {
            if (!failure.empty()) return;
            if (asked.empty()) {
                failure = "a verdict for no stage";
                return;
            }
            if (v.stage != asked.front()) {
                failure = "a verdict out of order";
                return;
            }
            asked.pop_front();
            if (!v.actions.empty() && v.stage != MilterStage::kEndOfMessage) {
                failure = "a modification outside the end of a message";
                return;
            }
            if (v.kind == MilterVerdict::Kind::kFailed && v.reason.empty()) {
                failure = "a failure without its reason";
                return;
            }
            std::string bad = CheckMilterReply(v);
            for (std::size_t i = 0; bad.empty() && i < v.actions.size(); ++i)
                bad = CheckMilterAction(v.actions[i]);
            if (!bad.empty()) {
                failure = bad;
                return;
            }
            if (reached) {
                if (v.stage == MilterStage::kNegotiate && v.kind == MilterVerdict::Kind::kContinue)
                    ++reached->negotiated;
                if (v.stage == MilterStage::kEndOfMessage && v.kind != MilterVerdict::Kind::kFailed)
                    ++reached->ends;
                reached->actions += static_cast<int>(v.actions.size());
            }
        }
        if (failure.empty() && !closed && !client.IsFailed() && !asked.empty() &&
            client.Waiting() == MilterWait::kNone)
            failure = "stages waiting while nothing is awaited";
    };
    // The caller's side: two messages, then the end; asked for in bursts between reads.
    std::vector<std::function<void()>> script;
    auto stage = [&](MilterStage s, std::function<void()> call) {
        script.push_back([&asked, s, call] {
            call();
            asked.push_back(s);
        });
    };
    stage(MilterStage::kNegotiate, [&] { client.Negotiate(); });
    stage(MilterStage::kConnect, [&] {
        client.Connect({"client.example.net", MilterConnectInfo::Family::kInet, 25, "192.0.2.7"});
    });
    stage(MilterStage::kHelo, [&] { client.Helo("client.example.net"); });
    for (int message = 0; message < 2; ++message) {
        stage(MilterStage::kMail, [&] { client.Mail("ann@example.org", {"SIZE=10"}); });
        stage(MilterStage::kRcpt, [&] { client.Rcpt("bob@example.org", {}); });
        stage(MilterStage::kRcpt, [&] { client.Rcpt("nobody@example.org", {}, true); });
        stage(MilterStage::kData, [&] { client.Data(); });
        stage(MilterStage::kHeader, [&] { client.Header("Subject", " hello\r\n\tthere"); });
        stage(MilterStage::kHeader, [&] { client.Header("X-Nul", std::string(" a\0b", 4)); });
        stage(MilterStage::kEndOfHeaders, [&] { client.EndOfHeaders(); });
        stage(MilterStage::kBody, [&] {
            std::size_t size = rng.Below(4) == 0 ? 70000 + rng.Below(70000) : rng.Below(100);
            client.Body(std::string(size, 'b'));
        });
        stage(MilterStage::kEndOfMessage, [&] { client.EndOfMessage(); });
        if (message == 0) script.push_back([&] { client.Abort(); });
    }
    stage(MilterStage::kUnknown, [&] { client.Unknown("XYZZY"); });
    script.push_back([&] {
        client.Quit();
        closed = true;
    });

    std::size_t next = 0;
    auto ask = [&](std::size_t most) {
        for (std::size_t i = 0; i < most && next < script.size() && !closed; ++i) script[next++]();
        take();
    };
    // Half the callers ask for every stage at once (they are queued), the others a few at a
    // time between reads.
    ask((seed & 1) != 0 ? script.size() : 1 + rng.Below(3));
    FeedInReads(stream, rng, [&](std::string_view read) {
        if (!failure.empty()) return;
        // A filter speaks when asked: bytes go in while a stage waits (or when the caller has
        // nothing more to ask, where they are bytes nobody asked for).
        while (client.Waiting() == MilterWait::kNone && next < script.size() && !closed) ask(1);
        client.Feed(read);
        take();
        client.TakeProgress();
        ask(rng.Below(3));
    });
    ask(script.size());
    // The filter has said all it will: a caller's time-out ends what still waits.
    if (failure.empty() && !asked.empty()) {
        client.TimedOut();
        take();
    }
    if (failure.empty() && !asked.empty()) failure = "a stage without a verdict";
    if (reached && client.IsFailed()) ++reached->failures;
    return failure;
}

}  // namespace korvane::fuzz
