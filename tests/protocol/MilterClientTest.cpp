// MilterClient: stages in, frames for the filter out; the filter's frames in, verdicts out.
#include "protocol/MilterClient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MilterSession.h"
#include "protocol/MilterProtocol.h"

namespace korvane {
namespace {

using namespace std::string_literals;
using fuzz::MilterFrame;
using fuzz::MilterUint32;
using Kind = MilterVerdict::Kind;
using Scope = MilterVerdict::Scope;
namespace step = milter::step;
namespace action = milter::action;

// A NUL-terminated string of a payload.
std::string Z(std::string_view text) {
    // Z("") gives a single NUL byte, which the tests use as an empty string field.
    return std::string(text) + '\0';
}

// With no payload this gives a bare command, such as the 'c' used to answer a stage with continue.
std::string Reply(char command, std::string_view payload = {}) {
    return MilterFrame(command, payload);
}

// The payload is version, actions and steps, each a 32-bit word. Any macro lists are appended raw,
// so the tests can pass broken ones.
std::string Negotiation(std::uint32_t actions, std::uint32_t steps,
                        std::uint32_t version = milter::kVersion, std::string lists = {}) {
    return Reply('O', MilterUint32(version) + MilterUint32(actions) + MilterUint32(steps) + lists);
}

// Reads four bytes as a big-endian number: 00 00 01 ff gives 0x1ff. The caller must supply at
// least four bytes.
std::uint32_t Uint32At(std::string_view bytes) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2])) << 8) |
           static_cast<unsigned char>(bytes[3]);
}

// The frames the client sent, one readable word each: the command, then its strings in
// brackets ("M[<a@b>,SIZE=9]"); numbers in hex for the negotiation, the port for a connect,
// the size of a body chunk.
std::string Render(std::string_view out) {
    std::string text;
    // Each frame is a four-byte length that counts the command byte plus the payload. Fewer than
    // five bytes left means no complete frame header, so any tail that short is dropped.
    while (out.size() >= 5) {
        std::uint32_t n = Uint32At(out);
        char command = out[4];
        // The length counts the command byte, so the payload is n - 1 bytes. An offer rendered as
        // "O[6,1ff,1fffff]" has n = 13.
        std::string_view payload = out.substr(5, n - 1);
        out.remove_prefix(4 + n);
        if (!text.empty()) text += ' ';
        text += command;
        if (payload.empty()) continue;
        text += '[';
        // The offer's three words are printed in hex without a prefix, separated by commas.
        if (command == 'O') {
            for (int i = 0; i < 3; ++i) {
                char hex[16];
                std::snprintf(hex, sizeof hex, "%s%x", i ? "," : "",
                              Uint32At(payload.substr(4 * i)));
                text += hex;
            }
        } else if (command == 'B') {
            text += std::to_string(payload.size());
        } else {
            if (command == 'C') {
                std::size_t nul = payload.find('\0');
                text += std::string(payload.substr(0, nul)) + ',' + payload[nul + 1];
                payload.remove_prefix(nul + 2);
                if (!payload.empty()) {
                    text += ',' + std::to_string((static_cast<unsigned char>(payload[0]) << 8) |
                                                 static_cast<unsigned char>(payload[1]));
                    payload.remove_prefix(2);
                }
                if (!payload.empty()) text += ',';
            }
            if (command == 'D') {
                // A macro frame starts with the letter of the stage it belongs to, before the name
                // and value strings: "D[M,i,KV0001]".
                text += std::string(1, payload[0]);
                payload.remove_prefix(1);
                if (!payload.empty()) text += ',';
            }
            std::string strings(payload);
            // The final NUL is dropped before the remaining NULs become commas, so the text gets
            // no trailing comma.
            if (!strings.empty() && strings.back() == '\0') strings.pop_back();
            for (char& c : strings) c = c == '\0' ? ',' : c;
            text += strings;
        }
        text += ']';
    }
    return text;
}

const char* StageWord(MilterStage stage) {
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
    // Reached only for a value the switch does not name.
    return "?";
}

const char* KindWord(Kind kind) {
    switch (kind) {
        case Kind::kContinue:
            return "continue";
        case Kind::kAccept:
            return "accept";
        case Kind::kReject:
            return "reject";
        case Kind::kTempfail:
            return "tempfail";
        case Kind::kDiscard:
            return "discard";
        case Kind::kShutdown:
            return "shutdown";
        case Kind::kConnectionFailure:
            return "connfail";
        case Kind::kFailed:
            return "failed";
    }
    return "?";
}

// The verdicts since the last call: "stage:kind", a reply after a blank, "!" for the filter's own.
std::string Verdicts(MilterClient& client) {
    std::string text;
    // TakeVerdicts drains the queue, so calling this twice in a row gives an empty string the
    // second time.
    for (const MilterVerdict& v : client.TakeVerdicts()) {
        if (!text.empty()) text += ' ';
        text += std::string(StageWord(v.stage)) + ":" + KindWord(v.kind);
        // "!" marks text the filter sent itself with 'y'. Without it the text is the client's
        // default for that kind, as in "reject(550 5.7.1 Command rejected)".
        if (!v.reply.empty()) text += (v.ownReply ? "!(" : "(") + v.reply + ")";
    }
    return text;
}

// A client past its negotiation with the given answer, its output taken.
struct Session {
    // With no arguments the session takes every action and drops no step, so each stage is sent
    // and waits for an answer.
    explicit Session(std::uint32_t steps = 0, std::uint32_t actions = action::kAll,
                     std::uint32_t version = milter::kVersion, std::string lists = {}) {
        client.Negotiate();
        // The offer is discarded so that Sent() in a test shows only that test's own frames.
        client.TakeOutput();
        client.Feed(Negotiation(actions, steps, version, lists));
        // The negotiate verdict is drained, so Got() starts empty.
        client.TakeVerdicts();
    }
    // Connect and HELO answered with continue, a message begun with MAIL and one RCPT.
    void ToData() {
        // An inet connect on port 25. The answers are fed one at a time because each stage waits
        // for the answer to the one before it.
        client.Connect({"client.example.net", MilterConnectInfo::Family::kInet, 25, "192.0.2.7"});
        client.Feed(Reply('c'));
        client.Helo("client.example.net");
        client.Feed(Reply('c'));
        client.Mail("ann@example.org", {});
        client.Feed(Reply('c'));
        client.Rcpt("bob@example.org", {});
        client.Feed(Reply('c'));
        client.TakeOutput();
        client.TakeVerdicts();
    }
    // Everything up to the end of the message answered with continue.
    void ToEndOfMessage() {
        ToData();
        // DATA and end of headers are each answered. No header or body goes, and end of message is
        // left unanswered, so the client ends up waiting at the end of the message.
        for (auto stage : {&MilterClient::Data, &MilterClient::EndOfHeaders}) {
            (client.*stage)();
            client.Feed(Reply('c'));
        }
        client.EndOfMessage();
        client.TakeOutput();
        client.TakeVerdicts();
    }
    std::string Sent() { return Render(client.TakeOutput()); }
    std::string Got() { return Verdicts(client); }
    MilterClient client;
};

TEST(MilterClientTest, NegotiationOffersEverythingAndTakesTheAnswer) {
    MilterClient client;
    // Before Negotiate is called, the client waits to connect rather than for a reply.
    EXPECT_EQ(client.Waiting(), MilterWait::kConnect);
    client.Negotiate();
    // This is the client's full offer. The failure cases below set 0x200 and 0x00200000, the bits
    // just past the offered actions and steps.
    EXPECT_EQ(Render(client.TakeOutput()), "O[6,1ff,1fffff]");
    EXPECT_EQ(client.Waiting(), MilterWait::kReply);
    // A stage reply is given 30 seconds; the end of the message is given 300 (see
    // ModificationsAtTheEndOfTheMessage).
    EXPECT_EQ(MilterTimeoutSeconds(client.Waiting()), 30);
    // libmilter's internal bits (larger frames) are not ours to honour, and ignored.
    client.Feed(Negotiation(action::kAddHeaders, step::kNoHelo | 0x10000000));
    EXPECT_EQ(Verdicts(client), "negotiate:continue");
    EXPECT_EQ(client.FilterActions(), action::kAddHeaders);
    EXPECT_EQ(client.FilterSteps(), step::kNoHelo);
    EXPECT_EQ(client.Waiting(), MilterWait::kNone);
}

TEST(MilterClientTest, NegotiationAnswersThatEndTheConversation) {
    struct Case {
        const char* name;
        std::string answer;
    };
    // Twelve bytes: version 6, every action, no steps. "too short" keeps 11 of them, and each
    // macro case appends to it.
    const std::string ok = MilterUint32(6) + MilterUint32(action::kAll) + MilterUint32(0);
    const Case cases[] = {
        {"version 1", Negotiation(action::kAll, 0, 1)},
        {"version 7", Negotiation(action::kAll, 0, 7)},
        {"an action not offered", Negotiation(0x200, 0)},
        {"a step not offered", Negotiation(0, 0x00200000)},
        {"too short", Reply('O', ok.substr(0, 11))},
        {"a macro list of no stage", Reply('O', ok + MilterUint32(7) + Z("i"))},
        {"a macro list without its end", Reply('O', ok + MilterUint32(2) + "i")},
        {"a macro list cut short", Reply('O', ok + "\0\0"s)},
        {"another reply", Reply('c')},
    };
    for (const Case& c : cases) {
        MilterClient client;
        client.Negotiate();
        // A connect queued before the answer fails along with the negotiation, and no frame for it
        // is ever written.
        client.Connect({});
        client.TakeOutput();
        client.Feed(c.answer);
        EXPECT_EQ(Verdicts(client), "negotiate:failed connect:failed") << c.name;
        EXPECT_EQ(Render(client.TakeOutput()), "") << c.name;
        EXPECT_TRUE(client.IsFailed()) << c.name;
    }
}

TEST(MilterClientTest, MacrosGoBeforeTheirStages) {
    // The usual macros, where the filter named none; an empty value is not sent.
    Session s;
    s.client.SetMacro("j", "mx.example.org");
    s.client.SetMacro("daemon_name", "korvane");
    s.client.SetMacro("{if_addr}", "192.0.2.1");
    s.client.SetMacro("{tls_version}", "TLSv1.3");
    // Empty, so {cipher} is left out of the HELO macros; only {tls_version} goes there.
    s.client.SetMacro("{cipher}", "");
    s.client.SetMacro("{auth_authen}", "ann");
    s.client.SetMacro("i", "KV0001");
    s.client.Connect({"[192.0.2.7]", MilterConnectInfo::Family::kInet, 4000, "192.0.2.7"});
    // Single-letter names such as j stay bare, while longer names gain braces: daemon_name goes
    // out as {daemon_name}. {client_addr} and {client_name} come from the connect info, not from
    // SetMacro.
    EXPECT_EQ(s.Sent(),
              "D[C,j,mx.example.org,{daemon_name},korvane,{if_addr},192.0.2.1,{client_addr},"
              "192.0.2.7,{client_name},[192.0.2.7]] C[[192.0.2.7],4,4000,192.0.2.7]");
    s.client.Feed(Reply('c'));
    s.client.Helo("client.example.net");
    EXPECT_EQ(s.Sent(), "D[H,{tls_version},TLSv1.3] H[client.example.net]");
    s.client.Feed(Reply('c'));
    s.client.Mail("ann@example.org", {"SIZE=9", "BODY=8BITMIME"});
    EXPECT_EQ(s.Sent(),
              "D[M,i,KV0001,{auth_authen},ann,{mail_addr},ann@example.org] "
              "M[<ann@example.org>,SIZE=9,BODY=8BITMIME]");
    s.client.Feed(Reply('c'));
    s.client.Rcpt("bob@example.org", {});
    EXPECT_EQ(s.Sent(), "D[R,{rcpt_addr},bob@example.org] R[<bob@example.org>]");
    s.client.Feed(Reply('c'));
    s.client.Data();
    // The queue id i goes with MAIL and DATA but not with the connect, HELO or RCPT frames.
    EXPECT_EQ(s.Sent(), "D[T,i,KV0001] T");

    // The filter's own lists: at MAIL only what it named (unknown names are left out), and
    // the macros of a stage it does not take still go.
    Session named(step::kNoMail, action::kAll, 6,
                  MilterUint32(milter::macro_stage::kMail) + Z("{client_addr} i {nonesuch}"));
    named.client.SetMacro("i", "KV0002");
    named.client.SetMacro("{auth_authen}", "ann");
    named.client.Connect({"h", MilterConnectInfo::Family::kInet, 1, "192.0.2.9"});
    named.client.Feed(Reply('c'));
    named.client.TakeOutput();
    // Because MAIL is skipped, only its macro frame goes. It carries the two named macros that
    // have values; {nonesuch} and the unnamed {auth_authen} are absent.
    named.client.Mail("", {});
    EXPECT_EQ(named.Sent(), "D[M,{client_addr},192.0.2.9,i,KV0002]");
    // The connect verdict came from the fed reply; the MAIL verdict came at once because that step
    // is skipped.
    EXPECT_EQ(named.Got(), "connect:continue mail:continue");
}

TEST(MilterClientTest, StepsTheFilterLeavesOutOrDoesNotAnswer) {
    struct Case {
        std::uint32_t skip;
        std::uint32_t noReply;
        MilterStage stage;
        const char* sent;
    };
    // Each row gives the step bit that leaves the stage out, the bit that says the filter won't
    // answer it, and the frame the stage sends.
    const Case cases[] = {
        {step::kNoConnect, step::kNoReplyConnect, MilterStage::kConnect, "C[h,4,1,192.0.2.7]"},
        {step::kNoHelo, step::kNoReplyHelo, MilterStage::kHelo, "H[h]"},
        {step::kNoMail, step::kNoReplyMail, MilterStage::kMail, "M[<a@b>]"},
        {step::kNoRcpt, step::kNoReplyRcpt, MilterStage::kRcpt, "R[<c@d>]"},
        {step::kNoData, step::kNoReplyData, MilterStage::kData, "T"},
        {step::kNoHeaders, step::kNoReplyHeader, MilterStage::kHeader, "L[Subject,x]"},
        {step::kNoEndOfHeaders, step::kNoReplyEndOfHeaders, MilterStage::kEndOfHeaders, "N"},
        {step::kNoBody, step::kNoReplyBody, MilterStage::kBody, "B[4]"},
        {step::kNoUnknown, step::kNoReplyUnknown, MilterStage::kUnknown, "U[VERB x]"},
    };
    auto ask = [](MilterClient& c, MilterStage stage) {
        switch (stage) {
            case MilterStage::kConnect:
                return c.Connect({"h", MilterConnectInfo::Family::kInet, 1, "192.0.2.7"});
            case MilterStage::kHelo:
                return c.Helo("h");
            case MilterStage::kMail:
                return c.Mail("a@b", {});
            case MilterStage::kRcpt:
                return c.Rcpt("c@d", {});
            case MilterStage::kData:
                return c.Data();
            case MilterStage::kHeader:
                return c.Header("Subject", " x");
            case MilterStage::kEndOfHeaders:
                return c.EndOfHeaders();
            case MilterStage::kBody:
                return c.Body("body");
            default:
                return c.Unknown("VERB x");
        }
    };
    for (const Case& c : cases) {
        const std::string expected = std::string(StageWord(c.stage)) + ":continue";
        // Left out: not sent (its macros aside), answered at once.
        Session skipped(c.skip);
        ask(skipped.client, c.stage);
        std::string sent = skipped.Sent();
        // A skipped stage may still send a macro frame, but not its own frame.
        EXPECT_TRUE(sent.empty() || sent[0] == 'D') << c.sent << ": " << sent;
        EXPECT_EQ(skipped.Got(), expected) << c.sent;
        // Not answered: sent, answered at once, nothing awaited.
        Session unanswered(c.noReply);
        ask(unanswered.client, c.stage);
        sent = unanswered.Sent();
        // The frame is checked with ends_with because a macro frame may come before it.
        EXPECT_TRUE(sent.ends_with(c.sent)) << c.sent << ": " << sent;
        EXPECT_EQ(unanswered.Got(), expected) << c.sent;
        EXPECT_EQ(unanswered.client.Waiting(), MilterWait::kNone) << c.sent;
        // Wanted and answered: the verdict waits for the filter.
        Session answered;
        ask(answered.client, c.stage);
        EXPECT_TRUE(answered.Sent().ends_with(c.sent)) << c.sent;
        EXPECT_EQ(answered.Got(), "") << c.sent;
        answered.client.Feed(Reply('c'));
        EXPECT_EQ(answered.Got(), expected) << c.sent;
    }
    // A filter of version 2 knows neither DATA nor unknown commands.
    Session old(0, action::kAll, 2);
    old.client.Data();
    old.client.Unknown("X");
    EXPECT_EQ(old.Sent(), "");
    EXPECT_EQ(old.Got(), "data:continue unknown:continue");
}

// Asks for a stage by its word ("body" sends four bytes; "rcpt2" is a second recipient).
void Ask(MilterClient& c, std::string_view stage) {
    if (stage == "connect") {
        c.Connect({"h", MilterConnectInfo::Family::kInet, 1, "192.0.2.7"});
    } else if (stage == "helo") {
        c.Helo("h");
    } else if (stage == "mail") {
        c.Mail("a@b", {});
    } else if (stage == "rcpt") {
        c.Rcpt("c@d", {});
    } else if (stage == "rcpt2") {
        c.Rcpt("e@f", {});
    } else if (stage == "data") {
        c.Data();
    } else if (stage == "header") {
        c.Header("Subject", " x");
    } else if (stage == "eoh") {
        c.EndOfHeaders();
    } else if (stage == "body") {
        c.Body("body");
    } else if (stage == "eom") {
        c.EndOfMessage();
    } else if (stage == "unknown") {
        c.Unknown("VERB x");
    } else if (stage == "abort") {
        c.Abort();
    } else {
        // Any word not listed fails the test, so a misspelled stage in a case table can't pass in
        // silence.
        ADD_FAILURE() << "no stage " << stage;
    }
}

// The stages before one, each answered with continue.
std::vector<std::string_view> Before(std::string_view stage) {
    // Any word not in this order and not "unknown" gets all eight stages back, since the loop
    // never finds it.
    const std::vector<std::string_view> order = {"connect", "helo",   "mail", "rcpt",
                                                 "data",    "header", "eoh",  "body"};
    std::vector<std::string_view> before;
    for (std::string_view s : order) {
        if (s == stage) return before;
        before.push_back(s);
    }
    // An unknown command is asked after connect and HELO only.
    return stage == "unknown" ? std::vector<std::string_view>{"connect", "helo"} : order;
}

TEST(MilterClientTest, RepliesAndWhatTheyCover) {
    const std::string rejected = "(550 5.7.1 Command rejected)";
    const std::string later = "(451 4.7.1 Service unavailable - try again later)";
    const std::string closing = "(421 4.7.0 Service unavailable - closing transmission channel)";
    struct Case {
        const char* stage;
        std::string reply;
        std::string verdict;
        Scope scope;
        // nextSent and nextGot are what the next stage sends and what verdicts it yields right
        // away. An empty nextGot means the next stage waits for the filter.
        const char* next;  // the stage asked for next: what goes and what comes at once
        std::string nextSent;
        std::string nextGot;
        // kSkip is offered by default so that 's' at the body is a valid reply. The case with
        // steps 0 shows that the same 's' then fails.
        std::uint32_t steps = step::kSkip;
    };
    const std::string failed = ":failed";
    // Connection-wide verdicts repeat on every later stage, and after 'f' a second RCPT gets
    // "rcpt:connfail" at once. Message verdicts let later stages of that message pass with
    // continue. Command verdicts refuse only that one stage.
    const Case cases[] = {
        // For the connection: accepted, nothing more is sent; refused, every stage refused.
        {"connect", Reply('a'), "connect:accept", Scope::kConnection, "helo", "", "helo:continue"},
        {"connect", Reply('r'), "connect:reject" + rejected, Scope::kConnection, "helo", "",
         "helo:reject" + rejected},
        {"connect", Reply('t'), "connect:tempfail" + later, Scope::kConnection, "helo", "",
         "helo:tempfail" + later},
        {"connect", Reply('y', Z("554 5.7.1 Go away")), "connect:reject!(554 5.7.1 Go away)",
         Scope::kConnection, "helo", "", "helo:reject!(554 5.7.1 Go away)"},
        {"helo", Reply('r'), "helo:reject" + rejected, Scope::kConnection, "mail", "",
         "mail:reject" + rejected},
        {"mail", Reply('4'), "mail:shutdown" + closing, Scope::kConnection, "rcpt", "",
         "rcpt:shutdown" + closing},
        {"rcpt", Reply('f'), "rcpt:connfail", Scope::kConnection, "rcpt2", "", "rcpt:connfail"},
        // For the message: the filter is done with it, the rest is not sent.
        {"mail", Reply('a'), "mail:accept", Scope::kMessage, "rcpt", "", "rcpt:continue"},
        {"mail", Reply('r'), "mail:reject" + rejected, Scope::kMessage, "rcpt", "",
         "rcpt:continue"},
        {"mail", Reply('d'), "mail:discard", Scope::kMessage, "rcpt", "", "rcpt:continue"},
        {"rcpt", Reply('d'), "rcpt:discard", Scope::kMessage, "rcpt2", "", "rcpt:continue"},
        {"rcpt", Reply('a'), "rcpt:accept", Scope::kMessage, "rcpt2", "", "rcpt:continue"},
        {"body", Reply('r'), "body:reject" + rejected, Scope::kMessage, "eom", "", "eom:continue"},
        // For the command: the next recipient goes to the filter as before.
        {"rcpt", Reply('r'), "rcpt:reject" + rejected, Scope::kCommand, "rcpt2",
         "D[R,{rcpt_addr},e@f] R[<e@f>]", ""},
        {"rcpt", Reply('y', Z("450 4.2.1 Mailbox full")), "rcpt:tempfail!(450 4.2.1 Mailbox full)",
         Scope::kCommand, "rcpt2", "D[R,{rcpt_addr},e@f] R[<e@f>]", ""},
        {"unknown", Reply('r'), "unknown:reject" + rejected, Scope::kCommand, "mail",
         "D[M,{mail_addr},a@b] M[<a@b>]", ""},
        // Skip: the rest of the body is not sent.
        {"body", Reply('s'), "body:continue", Scope::kMessage, "body", "", "body:continue"},
        // Replies out of place or malformed end the conversation.
        {"connect", Reply('d'), "connect" + failed, Scope::kConnection, "helo", "", "helo:failed"},
        {"body", Reply('s'), "body" + failed, Scope::kMessage, "eom", "", "eom:failed", 0},
        {"mail", Reply('s'), "mail" + failed, Scope::kMessage, "rcpt", "", "rcpt:failed"},
        {"mail", Reply('c', "x"), "mail" + failed, Scope::kMessage, "rcpt", "", "rcpt:failed"},
        {"mail", Reply('Z'), "mail" + failed, Scope::kMessage, "rcpt", "", "rcpt:failed"},
        {"mail", Reply('O', std::string(12, '\0')), "mail" + failed, Scope::kMessage, "rcpt", "",
         "rcpt:failed"},
        {"mail", Reply('l', Z("i")), "mail" + failed, Scope::kMessage, "rcpt", "", "rcpt:failed"},
        {"rcpt", Reply('h', Z("X-A") + Z("b")), "rcpt" + failed, Scope::kCommand, "rcpt2", "",
         "rcpt:failed"},
        {"mail", Reply('y', Z("250 2.0.0 Ok")), "mail" + failed, Scope::kMessage, "rcpt", "",
         "rcpt:failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.verdict + " after " + c.stage);
        // Each case builds its own session, so a failure or verdict from one case can't carry
        // over.
        Session s(c.steps);
        for (std::string_view before : Before(c.stage)) {
            Ask(s.client, before);
            s.client.Feed(Reply('c'));
        }
        s.client.TakeOutput();
        s.client.TakeVerdicts();
        Ask(s.client, c.stage);
        s.client.TakeOutput();
        s.client.Feed(c.reply);
        std::vector<MilterVerdict> got = s.client.TakeVerdicts();
        // One reply must yield exactly one verdict, even when it ends the conversation.
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].GetScope(), c.scope);
        EXPECT_EQ(
            std::string(StageWord(got[0].stage)) + ":" + KindWord(got[0].kind) +
                (got[0].reply.empty() ? "" : (got[0].ownReply ? "!(" : "(") + got[0].reply + ")"),
            c.verdict);
        // Only a failed verdict carries a reason, and every failed verdict carries one.
        EXPECT_EQ(got[0].kind == Kind::kFailed, !got[0].reason.empty());
        // Asking for the next stage shows what the verdict covers: whether that stage is sent,
        // refused or answered at once.
        Ask(s.client, c.next);
        EXPECT_EQ(s.Sent(), c.nextSent);
        EXPECT_EQ(s.Got(), c.nextGot);
    }
}

TEST(MilterClientTest, AMessageEndsBeforeTheNextBegins) {
    Session s;
    s.ToData();
    // A message the filter finished with (refused at RCPT: accepted) is aborted once the
    // caller ends it, and the next MAIL goes as the first did.
    s.client.Rcpt("x@y", {});
    // Accepting a recipient ends the filter's interest in the message. DATA is answered at once,
    // and the first Abort sends the only 'A'; the second sends nothing.
    s.client.Feed(Reply('a'));
    s.client.Data();
    s.client.Abort();
    s.client.Abort();
    s.client.Mail("a@b", {});
    EXPECT_EQ(s.Sent(), "D[R,{rcpt_addr},x@y] R[<x@y>] A D[M,{mail_addr},a@b] M[<a@b>]");
    EXPECT_EQ(s.Got(), "rcpt:accept data:continue");
    // A MAIL while a message is still open aborts it first.
    s.client.Feed(Reply('c'));
    // MAIL for a@b is still open here, so starting c@d sends 'A' first.
    s.client.Mail("c@d", {});
    EXPECT_EQ(s.Sent(), "A D[M,{mail_addr},c@d] M[<c@d>]");
    // After the end of a message nothing is left to abort.
    s.client.Feed(Reply('c'));
    s.client.EndOfMessage();
    s.client.Feed(Reply('a'));
    // After end of message the message is closed, so this Abort sends nothing, and only 'E'
    // appears.
    s.client.Abort();
    EXPECT_EQ(s.Sent(), "E");
    // One verdict per MAIL: both MAILs were answered with continue.
    EXPECT_EQ(s.Got(), "mail:continue mail:continue eom:accept");
}

TEST(MilterClientTest, TheFiltersOwnReplyCode) {
    struct Case {
        std::string text;
        const char* verdict;  // empty: the filter failed
    };
    // 5xx gives reject, 4xx tempfail and 421 shutdown. A missing enhanced code becomes 5.7.1.
    // Lines of a multi-line reply are joined with a space, and control bytes such as tab become
    // spaces. A 2xx code, an enhanced code of the wrong class, a code that isn't three digits,
    // lines with different codes or an empty text all fail.
    const Case cases[] = {
        {"550 5.7.1 Spam", "reject!(550 5.7.1 Spam)"},
        {"451 4.3.0 Later", "tempfail!(451 4.3.0 Later)"},
        {"554 Go away", "reject!(554 5.7.1 Go away)"},
        {"550", "reject!(550 5.7.1)"},
        {"421 4.7.0 Closing", "shutdown!(421 4.7.0 Closing)"},
        {"550-5.7.1 first\r\n550 5.7.1 second", "reject!(550 5.7.1 first second)"},
        {"550-5.7.1 first\n550 5.7.1 second\n", "reject!(550 5.7.1 first second)"},
        {"550 5.7.1 a\tb\x01"
         "c",
         "reject!(550 5.7.1 a b c)"},
        {"250 2.0.0 Ok", ""},
        {"550 4.7.1 Mixed", ""},
        {"450 5.7.1 Mixed", ""},
        {"55", ""},
        {"5500 5.7.1 x", ""},
        {"550-5.7.1 a\r\n551 5.7.1 b", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        Session s;
        s.client.Connect({});
        s.client.TakeOutput();
        s.client.Feed(Reply('y', Z(c.text)));
        // An empty expected verdict stands for failure, so the expected string is just
        // "connect:failed".
        std::string expected = std::string(*c.verdict ? "connect:" : "connect:failed") + c.verdict;
        EXPECT_EQ(s.Got(), expected) << c.text;
    }
    // Two strings, or none: malformed.
    Session s;
    s.client.Connect({});
    // The 'y' frame must carry exactly one string; two make it malformed.
    s.client.Feed(Reply('y', Z("550 a") + Z("b")));
    EXPECT_EQ(s.Got(), "connect:failed");
    // A long text is cut to one reply line.
    Session longer;
    longer.client.Connect({});
    longer.client.Feed(Reply('y', Z("550 5.7.1 " + std::string(2000, 'x'))));
    std::vector<MilterVerdict> v = longer.client.TakeVerdicts();
    ASSERT_EQ(v.size(), 1u);
    // 2000 bytes of text come back as a reply of exactly 510 bytes.
    EXPECT_EQ(v[0].reply.size(), 510u);
}

TEST(MilterClientTest, ModificationsAtTheEndOfTheMessage) {
    Session s;
    s.ToEndOfMessage();
    // After end of message the client waits longer: 300 seconds instead of the 30 a stage reply
    // gets.
    EXPECT_EQ(s.client.Waiting(), MilterWait::kEndOfMessage);
    EXPECT_EQ(MilterTimeoutSeconds(s.client.Waiting()), 300);
    // Every change frame arrives before the final 'c'. Two 'b' frames stay as two replace-body
    // actions, one of them starting with a NUL. In the quarantine text, CR and LF each become a
    // space.
    s.client.Feed(Reply('h', Z("X-Added") + Z("one")) +
                  Reply('i', MilterUint32(0) + Z("X-First") + Z("two")) +
                  Reply('m', MilterUint32(2) + Z("Subject") + Z("changed")) +
                  Reply('m', MilterUint32(1) + Z("X-Gone") + Z("")) + Reply('p') +
                  Reply('b', "new body\r\n") + Reply('b', std::string("\0more\r\n", 7)) +
                  Reply('+', Z("<added@example.net>")) +
                  Reply('2', Z("<args@example.net>") + Z("NOTIFY=NEVER")) +
                  Reply('-', Z("<bob@example.org>")) +
                  Reply('e', Z("<new@example.net>") + Z("BODY=8BITMIME")) + Reply('e', Z("<>")) +
                  Reply('q', Z("held\r\nfor review")));
    // A 'p' frame sets a progress mark that TakeProgress reads once and clears.
    EXPECT_TRUE(s.client.TakeProgress());
    EXPECT_FALSE(s.client.TakeProgress());
    // Changes and progress yield no verdict of their own; they wait for the final answer.
    EXPECT_EQ(s.Got(), "");
    s.client.Feed(Reply('c'));
    std::vector<MilterVerdict> v = s.client.TakeVerdicts();
    ASSERT_EQ(v.size(), 1u);
    // The changes ride on the continue verdict, in the order they arrived. Without the
    // leading-space step each header value gains one space, but an empty changed value stays
    // empty.
    EXPECT_EQ(v[0].kind, Kind::kContinue);
    using A = MilterAction::Kind;
    const std::vector<MilterAction> expected = {
        {A::kAddHeader, 0, "X-Added", " one", ""},
        {A::kInsertHeader, 0, "X-First", " two", ""},
        {A::kChangeHeader, 2, "Subject", " changed", ""},
        {A::kChangeHeader, 1, "X-Gone", "", ""},
        {A::kReplaceBody, 0, "", "new body\r\n", ""},
        {A::kReplaceBody, 0, "", std::string("\0more\r\n", 7), ""},
        {A::kAddRecipient, 0, "", "<added@example.net>", ""},
        {A::kAddRecipient, 0, "", "<args@example.net>", "NOTIFY=NEVER"},
        {A::kDeleteRecipient, 0, "", "<bob@example.org>", ""},
        {A::kChangeSender, 0, "", "<new@example.net>", "BODY=8BITMIME"},
        {A::kChangeSender, 0, "", "<>", ""},
        {A::kQuarantine, 0, "", "held  for review", ""},
    };
    EXPECT_EQ(v[0].actions, expected);
    // The next message starts with nothing of this one's.
    s.client.Mail("a@b", {});
    s.client.Feed(Reply('c'));
    s.client.EndOfMessage();
    s.client.Feed(Reply('a'));
    v = s.client.TakeVerdicts();
    // The verdicts are the new MAIL's continue and the accept. The accept carries no actions.
    ASSERT_EQ(v.size(), 2u);
    EXPECT_TRUE(v[1].actions.empty());
}

TEST(MilterClientTest, HeaderValuesFromTheFilterCannotAddALine) {
    struct Case {
        std::string value;
        bool leadingSpace;
        std::string written;
    };
    // A bare LF becomes CRLF. A line that doesn't start with a blank gains a space, so
    // "X-Injected: yes" stays folded into the same header. Empty or blank-only lines and a
    // trailing line end are dropped, and a bare CR is removed. With the leading-space step the
    // value keeps its own start, so "one" stays "one".
    const Case cases[] = {
        {"one", false, " one"},
        {" one", true, " one"},
        {"one", true, "one"},
        {"first\n\tsecond", false, " first\r\n\tsecond"},
        {"first\r\n second", false, " first\r\n second"},
        {"first\nX-Injected: yes", false, " first\r\n X-Injected: yes"},
        {"first\n\n\nsecond\n", false, " first\r\n second"},
        {"first\n \t\nsecond", false, " first\r\n second"},
        {"\n\tv=1; a=rsa", true, "\r\n\tv=1; a=rsa"},
        {"a\rb", false, " ab"},
    };
    for (const Case& c : cases) {
        Session s(c.leadingSpace ? step::kHeaderLeadingSpace : 0);
        s.ToEndOfMessage();
        // The accept closes the message, so its verdict carries the single added header.
        s.client.Feed(Reply('h', Z("X-Value") + Z(c.value)) + Reply('a'));
        std::vector<MilterVerdict> v = s.client.TakeVerdicts();
        ASSERT_EQ(v.size(), 1u) << c.value;
        ASSERT_EQ(v[0].actions.size(), 1u) << c.value;
        EXPECT_EQ(v[0].actions[0].value, c.written) << c.value;
    }
}

TEST(MilterClientTest, ModificationsThatEndTheConversation) {
    struct Case {
        const char* name;
        std::uint32_t actions;
        std::string frame;
    };
    // A '2' frame needs its own action bit: offering only kAddRecipient isn't enough. Malformed
    // names, missing fields, line ends in addresses or arguments, wrong string counts, a progress
    // frame with a payload, and 's' at the end of the message each end the conversation.
    const Case cases[] = {
        {"add header not negotiated", action::kAll & ~action::kAddHeaders,
         Reply('h', Z("X-A") + Z("b"))},
        {"change header not negotiated", action::kAddHeaders,
         Reply('m', MilterUint32(1) + Z("X") + Z(""))},
        {"body not negotiated", action::kAddHeaders, Reply('b', "x")},
        {"recipient not negotiated", action::kAddHeaders, Reply('+', Z("<a@b>"))},
        {"recipient with arguments not negotiated", action::kAddRecipient,
         Reply('2', Z("<a@b>") + Z("X=1"))},
        {"deletion not negotiated", action::kAddHeaders, Reply('-', Z("<a@b>"))},
        {"sender not negotiated", action::kAddHeaders, Reply('e', Z("<a@b>"))},
        {"quarantine not negotiated", action::kAddHeaders, Reply('q', Z("why"))},
        {"a header name with a colon", action::kAll, Reply('h', Z("X:A") + Z("b"))},
        {"a header name with a blank", action::kAll, Reply('h', Z("X A") + Z("b"))},
        {"an empty header name", action::kAll, Reply('h', Z("") + Z("b"))},
        {"a header without its value", action::kAll, Reply('h', Z("X-A"))},
        {"a header without its end", action::kAll, Reply('h', Z("X-A") + "b")},
        {"an insert without its index", action::kAll, Reply('i', "\0\0"s)},
        {"an address with a line end", action::kAll, Reply('+', Z("<a@b>\r\nRCPT TO:<c@d>"))},
        {"an empty address", action::kAll, Reply('-', Z(""))},
        {"arguments with a line end", action::kAll, Reply('e', Z("<a@b>") + Z("X=1\n"))},
        {"three strings for a sender", action::kAll, Reply('e', Z("<a@b>") + Z("X") + Z("Y"))},
        {"two strings for a recipient", action::kAll, Reply('+', Z("<a@b>") + Z("X"))},
        {"progress with a payload", action::kAll, Reply('p', "x")},
        {"skip at the end", action::kAll, Reply('s')},
    };
    for (const Case& c : cases) {
        // kSkip is offered, so the 's' case fails because of where it comes, not because the step
        // was never offered.
        Session s(step::kSkip, c.actions);
        s.ToEndOfMessage();
        s.client.Feed(c.frame + Reply('a'));
        std::vector<MilterVerdict> v = s.client.TakeVerdicts();
        ASSERT_EQ(v.size(), 1u) << c.name;
        EXPECT_EQ(v[0].kind, Kind::kFailed) << c.name;
        // Changes already taken before the bad frame are dropped as well; a failed verdict carries
        // no actions.
        EXPECT_TRUE(v[0].actions.empty()) << c.name;
        EXPECT_NE(v[0].reason, "") << c.name;
    }
}

TEST(MilterClientTest, FramesAndChangesAreBounded) {
    // A hostile length fails as soon as it is known, before its bytes arrive.
    Session huge;
    huge.client.Mail("a@b", {});
    // Only the four length bytes are fed. The client fails at once and holds nothing, and
    // HeldBytes is 0.
    huge.client.Feed(MilterUint32(0x7fffffff));
    EXPECT_EQ(huge.Got(), "mail:failed");
    EXPECT_EQ(huge.client.HeldBytes(), 0u);
    Session header;
    header.client.Mail("a@b", {});
    // This length means a payload of kMaxFrame + 1 bytes, which fails. The 'h' frame below, with a
    // payload of 6 + (kMaxFrame - 7) = kMaxFrame - 1 bytes, is accepted.
    header.client.Feed(MilterUint32(MilterClient::kMaxFrame + 2) + "h");
    EXPECT_EQ(header.Got(), "mail:failed");
    Session empty;
    empty.client.Mail("a@b", {});
    // A zero length leaves no room even for the command byte.
    empty.client.Feed(MilterUint32(0));
    EXPECT_EQ(empty.Got(), "mail:failed");

    // A new body may come in pieces of up to 1 MB, other frames up to 64 KiB.
    Session body;
    body.ToEndOfMessage();
    // A body chunk of exactly kMaxBodyFrame payload bytes passes. The length kMaxBodyFrame + 2
    // below means one byte too many, and fails.
    body.client.Feed(Reply('b', std::string(MilterClient::kMaxBodyFrame, 'x')) +
                     Reply('h', Z("X-Big") + Z(std::string(MilterClient::kMaxFrame - 8, 'v'))) +
                     Reply('a'));
    EXPECT_EQ(body.Got(), "eom:accept");
    Session tooBig;
    tooBig.ToEndOfMessage();
    tooBig.client.Feed(MilterUint32(MilterClient::kMaxBodyFrame + 2) + "b");
    EXPECT_EQ(tooBig.Got(), "eom:failed");

    // All the changes of one message together stay within the client's bound.
    MilterClient client(10000);
    client.Negotiate();
    // Every stage before end of message is skipped, so EndOfMessage goes out at once with nothing
    // else before it.
    client.Feed(Negotiation(action::kAll, step::kNoConnect | step::kNoHelo | step::kNoMail |
                                              step::kNoRcpt | step::kNoData | step::kNoHeaders |
                                              step::kNoEndOfHeaders | step::kNoBody));
    client.EndOfMessage();
    client.TakeVerdicts();
    std::string many;
    for (int i = 0; i < 200; ++i) many += Reply('h', Z("X-N") + Z("v"));
    client.Feed(many);
    EXPECT_EQ(Verdicts(client), "eom:failed");
}

TEST(MilterClientTest, TheBodyGoesInChunks) {
    Session s;
    s.ToData();
    // Only one chunk goes out per answer: 150000 = 65535 + 65535 + 18930. PendingBodyBytes still
    // counts all 150000 bytes after the first chunk is sent, and drops to 0 only once the last
    // chunk is answered.
    s.client.Body(std::string(150000, 'x'));
    EXPECT_EQ(s.Sent(), "B[65535]");
    EXPECT_EQ(s.client.PendingBodyBytes(), 150000u);
    s.client.Feed(Reply('c'));
    EXPECT_EQ(s.Sent(), "B[65535]");
    // No verdict comes between chunks; the whole Body call gets one verdict, after its last chunk
    // is answered.
    EXPECT_EQ(s.Got(), "");
    s.client.Feed(Reply('c'));
    EXPECT_EQ(s.Sent(), "B[18930]");
    s.client.Feed(Reply('c'));
    EXPECT_EQ(s.Got(), "body:continue");
    EXPECT_EQ(s.client.PendingBodyBytes(), 0u);
    // An empty body sends no frame and is answered at once.
    s.client.Body("");
    EXPECT_EQ(s.Sent(), "");
    EXPECT_EQ(s.Got(), "body:continue");

    // Not answered: every chunk at once.
    Session quiet(step::kNoReplyBody);
    quiet.ToData();
    quiet.client.Body(std::string(70000, 'x'));
    // 70000 = 65535 + 4465. Since the filter won't answer, both chunks go together.
    EXPECT_EQ(quiet.Sent(), "B[65535] B[4465]");
    EXPECT_EQ(quiet.Got(), "body:continue");

    // Skipped after the first chunk: no more of it, nor of the next piece.
    Session skip(step::kSkip);
    skip.ToData();
    skip.client.Body(std::string(70000, 'x'));
    // The second piece and EndOfMessage queue behind the unanswered first chunk.
    skip.client.Body("more");
    skip.client.EndOfMessage();
    EXPECT_EQ(skip.Sent(), "B[65535]");
    skip.client.Feed(Reply('s'));
    // After 's' the rest of the first piece and all of "more" are dropped, and the queued end of
    // message goes. Each Body call still gets its own continue.
    EXPECT_EQ(skip.Sent(), "E");
    EXPECT_EQ(skip.Got(), "body:continue body:continue");
}

TEST(MilterClientTest, HeadersAndEnvelopeGoAsFiltersReadThem) {
    Session plain;
    plain.client.Header("Subject", std::string(" hello\r\n\tthere\0!", 16));
    // CRLF in the value becomes LF, the embedded NUL is dropped, and the leading space is removed
    // because the step wasn't negotiated.
    EXPECT_EQ(plain.Sent(), "L[Subject,hello\n\tthere!]");
    Session spaced(step::kHeaderLeadingSpace);
    spaced.client.Header("Subject", " hello\r\n\tthere");
    EXPECT_EQ(spaced.Sent(), "L[Subject, hello\n\tthere]");
    // A value longer than a filter reads in one frame is cut to fit.
    Session big;
    big.client.Header("X-Big", std::string(100000, 'v'));
    std::string out = big.client.TakeOutput();
    EXPECT_EQ(fuzz::CheckMilterOutput(out), "");
    // The frame is four length bytes, the command byte and kMaxDataSize payload bytes, and it
    // still passes CheckMilterOutput.
    EXPECT_EQ(out.size(), 4 + 1 + milter::kMaxDataSize);

    Session c;
    // The family letters are '6' for inet6, 'L' for a unix socket (port 0, with the path as the
    // address) and 'U' for unknown (nothing after the letter). QuitNewConnection sends 'K' between
    // connections on the same client.
    c.client.Connect({"[2001:db8::7]", MilterConnectInfo::Family::kInet6, 587, "2001:db8::7"});
    c.client.Feed(Reply('c'));
    c.client.QuitNewConnection();
    c.client.Connect({"localhost", MilterConnectInfo::Family::kUnix, 0, "/run/s"});
    c.client.Feed(Reply('c'));
    c.client.QuitNewConnection();
    c.client.Connect({"unknown", MilterConnectInfo::Family::kUnknown, 0, "x"});
    EXPECT_EQ(c.Sent(),
              "D[C,{client_addr},2001:db8::7,{client_name},[2001:db8::7]] "
              "C[[2001:db8::7],6,587,2001:db8::7] K "
              "D[C,{client_addr},/run/s,{client_name},localhost] C[localhost,L,0,/run/s] K "
              "D[C,{client_addr},x,{client_name},unknown] C[unknown,U]");

    // A recipient the server refused goes only to a filter that asked for such.
    Session notWanted;
    // The third argument marks a recipient the server refused. Unless the filter asked for such
    // recipients, it gets continue without being sent.
    notWanted.client.Rcpt("gone@example.org", {}, true);
    EXPECT_EQ(notWanted.Sent(), "");
    EXPECT_EQ(notWanted.Got(), "rcpt:continue");
    Session wanted(step::kRejectedRecipients);
    EXPECT_TRUE(wanted.client.WantsRefusedRecipients());
    wanted.client.Rcpt("gone@example.org", {"NOTIFY=NEVER"}, true);
    // A refused recipient that is sent carries an extra {rcpt_mailer} macro with the value
    // "error".
    EXPECT_EQ(wanted.Sent(),
              "D[R,{rcpt_addr},gone@example.org,{rcpt_mailer},error] "
              "R[<gone@example.org>,NOTIFY=NEVER]");
}

TEST(MilterClientTest, StagesAskedWhileWaitingGoInTurn) {
    MilterClient client;
    client.Negotiate();
    client.Connect({"h", MilterConnectInfo::Family::kInet, 1, "192.0.2.7"});
    client.Helo("h");
    client.Mail("a@b", {});
    // Until the negotiation is answered, only the offer goes out. The three stages wait as
    // pending, four stages in all with the negotiation.
    EXPECT_EQ(Render(client.TakeOutput()), "O[6,1ff,1fffff]");
    EXPECT_EQ(client.PendingStages(), 4u);
    // The answers arrive together, in one read.
    client.Feed(Negotiation(action::kAll, 0) + Reply('c'));
    // After one read, connect goes with its macros, and HELO goes once connect is answered. MAIL
    // is held because HELO is now awaited.
    EXPECT_EQ(Render(client.TakeOutput()),
              "D[C,{client_addr},192.0.2.7,{client_name},h] C[h,4,1,192.0.2.7] H[h]");
    EXPECT_EQ(Verdicts(client), "negotiate:continue connect:continue");
    EXPECT_EQ(client.WaitingFor(), MilterStage::kHelo);
    client.Feed(Reply('c') + Reply('c'));
    EXPECT_EQ(Verdicts(client), "helo:continue mail:continue");
    // A reply nobody asked for.
    client.Feed(Reply('c'));
    // A reply with no stage waiting for it ends the conversation.
    EXPECT_TRUE(client.IsFailed());
}

TEST(MilterClientTest, TimeOutsAndClosesAnswerEveryWaitingStage) {
    Session s;
    s.client.Connect({});
    s.client.Helo("h");
    s.client.Mail("a@b", {});
    // The timeout fails every waiting stage at once, sends nothing and leaves nothing awaited.
    s.client.TimedOut();
    EXPECT_EQ(s.Got(), "connect:failed helo:failed mail:failed");
    EXPECT_EQ(s.Sent(), "");
    EXPECT_EQ(s.client.Waiting(), MilterWait::kNone);
    // The late 'c' yields no verdict. The next stage fails at once, and its reason names the stage
    // that timed out first.
    s.client.Feed(Reply('c'));
    s.client.Rcpt("c@d", {});
    std::vector<MilterVerdict> v = s.client.TakeVerdicts();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].reason, "the filter did not answer connect in time");

    Session closed;
    closed.client.Mail("a@b", {});
    closed.client.ConnectionClosed();
    v = closed.client.TakeVerdicts();
    ASSERT_EQ(v.size(), 1u);
    // The reason names the stage that was waiting when the filter closed the connection.
    EXPECT_EQ(v[0].reason, "the filter closed the connection during MAIL");

    // A stage before any negotiation, and after the end.
    MilterClient early;
    // A stage asked before Negotiate fails at once.
    early.Helo("h");
    EXPECT_EQ(Verdicts(early), "helo:failed");
    Session ended;
    ended.client.Quit();
    EXPECT_EQ(ended.Sent(), "Q");
    ended.client.ConnectionClosed();
    ended.client.Helo("h");
    EXPECT_EQ(ended.Got(), "helo:failed");
    // After Quit and a close, a stage fails, yet the client counts as closed rather than failed.
    EXPECT_FALSE(ended.client.IsFailed());
    EXPECT_TRUE(ended.client.IsClosed());
}

TEST(MilterClientTest, EveryCutOfTheFiltersBytesGivesTheSameConversation) {
    // A whole conversation: negotiation with a macro list, every stage, changes at the end.
    const std::string filter =
        Negotiation(action::kAll, step::kSkip | step::kNoReplyHeader, 6,
                    MilterUint32(milter::macro_stage::kMail) + Z("i {mail_addr}")) +
        Reply('c') + Reply('c') + Reply('c') + Reply('r') + Reply('c') + Reply('c') + Reply('c') +
        Reply('p') + Reply('c') + Reply('c') + Reply('h', Z("X-A") + Z("b")) +
        Reply('y', Z("550 5.7.1 No"));
    auto play = [&](const std::vector<std::string_view>& reads) {
        MilterClient client;
        client.SetMacro("i", "KV1");
        client.Negotiate();
        client.Connect({"h", MilterConnectInfo::Family::kInet, 1, "192.0.2.7"});
        client.Helo("h");
        client.Mail("a@b", {"SIZE=1"});
        client.Rcpt("x@y", {});
        client.Rcpt("c@d", {});
        client.Data();
        client.Header("Subject", " s");
        client.EndOfHeaders();
        client.Body(std::string(70000, 'b'));
        client.EndOfMessage();
        // Output written before any reply is kept, so the rendered text covers every frame of the
        // conversation.
        std::string sent = client.TakeOutput();
        for (std::string_view read : reads) {
            client.Feed(read);
            sent += client.TakeOutput();
        }
        // The verdicts, a FAILED mark and the rendered frames make one string, so any difference
        // between splits shows up in a single comparison.
        return Verdicts(client) + (client.IsFailed() ? " FAILED" : "") + "\n" + Render(sent);
    };
    const std::string whole = play({filter});
    // Only the filter's list gives MAIL its macros, i and {mail_addr}; DATA, end of headers and
    // end of message get i from the usual lists. HEADER sends no macro frame.
    EXPECT_EQ(whole,
              "negotiate:continue connect:continue helo:continue mail:continue "
              "rcpt:reject(550 5.7.1 Command rejected) rcpt:continue data:continue "
              "header:continue eoh:continue body:continue eom:reject!(550 5.7.1 No)\n"
              "O[6,1ff,1fffff] D[C,{client_addr},192.0.2.7,{client_name},h] C[h,4,1,192.0.2.7] "
              "H[h] D[M,i,KV1,{mail_addr},a@b] M[<a@b>,SIZE=1] D[R,{rcpt_addr},x@y] R[<x@y>] "
              "D[R,{rcpt_addr},c@d] R[<c@d>] D[T,i,KV1] T L[Subject,s] D[N,i,KV1] N B[65535] "
              "B[4465] D[E,i,KV1] E");
    // Every split into two reads is tried, including an empty first or second read. ASSERT stops
    // at the first split that differs.
    for (std::size_t cut = 0; cut <= filter.size(); ++cut) {
        std::string_view f(filter);
        ASSERT_EQ(play({f.substr(0, cut), f.substr(cut)}), whole) << "cut at " << cut;
    }
    // Finally, one byte per read: the smallest reads a filter could cause.
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < filter.size(); ++i)
        bytes.push_back(std::string_view(filter).substr(i, 1));
    EXPECT_EQ(play(bytes), whole);
}

TEST(MilterClientTest, HoldsItsInvariantsWhateverTheFilterSends) {
    // Streams built from whole frames of every kind, some broken, cut into random reads.
    const std::vector<std::string> pieces = {
        Reply('c'),
        Reply('c'),
        Reply('c'),
        Reply('c'),
        Reply('a'),
        Reply('r'),
        Reply('t'),
        Reply('d'),
        Reply('s'),
        Reply('p'),
        Reply('4'),
        Reply('f'),
        Reply('y', Z("550 5.7.1 No")),
        Reply('y', Z("421 4.7.0 Bye")),
        Reply('y', Z("450-4.2.1 a\r\n450 4.2.1 b")),
        Reply('y', Z("250 Ok")),
        Reply('h', Z("X-A") + Z("one\ntwo")),
        Reply('i', MilterUint32(3) + Z("X-B") + Z("v")),
        Reply('m', MilterUint32(1) + Z("Subject") + Z("")),
        Reply('b', std::string(70000, 'n')),
        Reply('+', Z("<a@b>")),
        Reply('2', Z("<a@b>") + Z("N=1")),
        Reply('-', Z("<c@d>")),
        Reply('e', Z("<e@f>")),
        Reply('q', Z("why\r\n")),
        Reply('h', Z("Bad:Name") + Z("v")),
        Reply('O', MilterUint32(6) + MilterUint32(0x1ff) + MilterUint32(0)),
        Reply('Z'),
        MilterUint32(3),
        MilterUint32(0x00ffffff) + "h",
        std::string(1, '\0'),
    };
    // A fixed seed makes every round the same on each run, so a failing round number can be
    // replayed.
    fuzz::Lcg rng(7);
    fuzz::MilterReached reached;
    for (std::uint32_t round = 0; round < 3000; ++round) {
        std::string input;
        // The first bytes make the negotiation answer (see CheckMilterSession).
        for (int i = 0; i < 7; ++i) input += static_cast<char>(rng.Below(256));
        // Below(4) is nonzero three times in four, so most rounds overwrite bytes 1 and 2.
        if (rng.Below(4) != 0) input.replace(1, 2, "\x01\xff");  // mostly every action
        // Half of them "continue", so that many streams reach the end of a message.
        std::size_t count = rng.Below(40);
        for (std::size_t i = 0; i < count; ++i) {
            // Values 0 to 9 of 20 give a continue; 10 gives one random byte that breaks the frame
            // boundaries; the rest pick one of the pieces.
            std::uint32_t pick = rng.Below(20);
            if (pick < 10) {
                input += Reply('c');
            } else if (pick == 10) {
                input += static_cast<char>(rng.Below(256));
            } else {
                input += pieces[rng.Below(static_cast<std::uint32_t>(pieces.size()))];
            }
        }
        // The check returns an empty string when the session held; otherwise it returns what
        // broke, and tallies how far each stream got.
        std::string failure = fuzz::CheckMilterSession(input, round, &reached);
        ASSERT_EQ(failure, "") << "round " << round;
    }
    // These minimums over 3000 rounds show that the random streams really reach negotiation, the
    // end of a message, accepted changes and failures, and don't all stop at the start.
    EXPECT_GT(reached.negotiated, 1500);
    EXPECT_GT(reached.ends, 400);
    EXPECT_GT(reached.actions, 20);
    EXPECT_GT(reached.failures, 1000);
}

}  // namespace
}  // namespace korvane
