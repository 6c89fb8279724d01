/*
 * Runs the client side of a milter conversation without doing any I/O. Stage calls build Requests
 * that Enqueue queues and Pump starts one at a time. Frames to write collect in output_ for
 * TakeOutput, and bytes read go to Feed, which cuts them into frames for HandleFrame. A started
 * request waits at the queue's front until Answer turns its reply into a MilterVerdict, pops it
 * and starts the next, so each stage request yields one verdict, in queue order. Negotiate must
 * come first, since its reply sets the versions, actions, steps and macro lists that later frames
 * follow. After Fail, every request still queued is answered kFailed without being sent.
 */
#include "protocol/MilterClient.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "base/Strings.h"
#include "protocol/MilterProtocol.h"

namespace korvane {

namespace {

namespace step = milter::step;
namespace action = milter::action;

// What each stage is on the wire: its command, the step bits that leave it out or unanswered,
// the stage its macros belong to (-1: none) and the macros sent when the filter named none.
struct StageInfo {
    MilterStage stage;
    char command;
    std::uint32_t skip;
    std::uint32_t noReply;
    int macroStage;
    // Blank-separated names, used by SendMacros only when the negotiation gave no list for
    // macroStage.
    std::string_view defaultMacros;
    const char* name;
};

namespace cmd = milter::cmd;
namespace mstage = milter::macro_stage;

// clang-format off
constexpr StageInfo kStages[] = {
    {MilterStage::kNegotiate, cmd::kOptionNegotiation, 0, 0, -1, "",
     text::kMilterStageNegotiate},
    {MilterStage::kConnect, cmd::kConnect, step::kNoConnect, step::kNoReplyConnect,
     mstage::kConnect, "j {daemon_name} {if_addr} {client_addr} {client_name}",
     text::kMilterStageConnect},
    {MilterStage::kHelo, cmd::kHelo, step::kNoHelo, step::kNoReplyHelo,
     mstage::kHelo, "{tls_version} {cipher}", text::kMilterStageHelo},
    {MilterStage::kMail, cmd::kMail, step::kNoMail, step::kNoReplyMail,
     mstage::kMail, "i {auth_authen} {mail_addr}", text::kMilterStageMail},
    {MilterStage::kRcpt, cmd::kRcpt, step::kNoRcpt, step::kNoReplyRcpt,
     mstage::kRcpt, "{rcpt_addr} {rcpt_mailer}", text::kMilterStageRcpt},
    {MilterStage::kData, cmd::kData, step::kNoData, step::kNoReplyData,
     mstage::kData, "i", text::kMilterStageData},
    {MilterStage::kHeader, cmd::kHeader, step::kNoHeaders, step::kNoReplyHeader,
     -1, "", text::kMilterStageHeader},
    {MilterStage::kEndOfHeaders, cmd::kEndOfHeaders, step::kNoEndOfHeaders,
     step::kNoReplyEndOfHeaders, mstage::kEndOfHeaders, "i", text::kMilterStageEndOfHeaders},
    {MilterStage::kBody, cmd::kBody, step::kNoBody, step::kNoReplyBody,
     -1, "", text::kMilterStageBody},
    {MilterStage::kEndOfMessage, cmd::kEndOfMessage, 0, 0,
     mstage::kEndOfMessage, "i", text::kMilterStageEndOfMessage},
    {MilterStage::kUnknown, cmd::kUnknown, step::kNoUnknown, step::kNoReplyUnknown,
     -1, "", text::kMilterStageUnknown},
};
// clang-format on

constexpr bool RowsInStageOrder() {
    for (std::size_t i = 0; i < std::size(kStages); ++i) {
        if (static_cast<std::size_t>(kStages[i].stage) != i) return false;
    }
    return true;
}
// Info looks rows up by enum value, so a stage added without its row in that place stops the build
// instead of reading the wrong row.
static_assert(RowsInStageOrder(), "one row per stage, in the order of MilterStage");

// No range check: stage must be a value of MilterStage, which the assertion above ties to a row.
const StageInfo& Info(MilterStage stage) {
    return kStages[static_cast<std::size_t>(stage)];
}

// Stages inside a transaction: sending one sets inMessage_, and once messageDone_ is set they are
// answered locally. kUnknown is not among them.
bool IsMessageStage(MilterStage stage) {
    switch (stage) {
        case MilterStage::kMail:
        case MilterStage::kRcpt:
        case MilterStage::kData:
        case MilterStage::kHeader:
        case MilterStage::kEndOfHeaders:
        case MilterStage::kBody:
        case MilterStage::kEndOfMessage:
            return true;
        default:
            return false;
    }
}

// Verdicts at these stages cover the whole connection (GetScope), and a discard reply here is
// refused as misplaced.
bool IsConnectionStage(MilterStage stage) {
    return stage == MilterStage::kNegotiate || stage == MilterStage::kConnect ||
           stage == MilterStage::kHelo;
}

// Bounds on the fields the server sends, so that no frame passes what a filter reads at most.
constexpr std::size_t kMaxName = 1024;
constexpr std::size_t kMaxAddress = 2048;
constexpr std::size_t kMaxArgument = 1024;
constexpr std::size_t kMaxArguments = 32;
constexpr std::size_t kMaxMacroValue = 4096;
constexpr std::size_t kMaxCommandLine = 4096;
// What one modification counts beyond its bytes, so that a flood of empty ones is bounded too.
constexpr std::size_t kModificationOverhead = 64;
// An SMTP reply line without its line end.
constexpr std::size_t kMaxReplyLine = 510;

// Big-endian, as the protocol's length and option words are: 0x00000105 becomes the bytes 00 00 01
// 05.
void PutUint32(std::string& out, std::uint32_t value) {
    out += static_cast<char>((value >> 24) & 0xff);
    out += static_cast<char>((value >> 16) & 0xff);
    out += static_cast<char>((value >> 8) & 0xff);
    out += static_cast<char>(value & 0xff);
}

// Inverse of PutUint32. Callers first make sure at least four bytes are there, since none are
// checked here.
std::uint32_t GetUint32(std::string_view bytes) {
    auto b = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]));
    };
    return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

// A string for a payload: NUL bytes (which would end it early) left out, at most max bytes,
// then its terminating NUL.
void PutString(std::string& out, std::string_view text, std::size_t max) {
    std::size_t put = 0;
    for (char c : text) {
        if (c == '\0') continue;
        // Checked after the NUL skip, so max counts written bytes only: with max 3, "a\0bcd" gives
        // "abc" and its NUL.
        if (put == max) break;
        out += c;
        ++put;
    }
    out += '\0';
}

// MAIL's and RCPT's payload: the address in angle brackets, then the ESMTP arguments.
std::string EnvelopePayload(std::string_view address, const std::vector<std::string>& arguments) {
    std::string payload;
    // The address is cut to kMaxAddress before the brackets are added, so the cap of kMaxAddress +
    // 2 never cuts off the closing bracket. Arguments past the thirty-second are dropped.
    PutString(payload, "<" + std::string(address.substr(0, kMaxAddress)) + ">", kMaxAddress + 2);
    for (std::size_t i = 0; i < arguments.size() && i < kMaxArguments; ++i) {
        PutString(payload, arguments[i], kMaxArgument);
    }
    return payload;
}

// The NUL-terminated strings of a payload; nothing when it does not end with a NUL.
std::optional<std::vector<std::string_view>> Strings(std::string_view payload) {
    std::vector<std::string_view> strings;
    // An empty payload is a valid empty list, not an error.
    if (payload.empty()) return strings;
    if (payload.back() != '\0') return std::nullopt;
    while (!payload.empty()) {
        // The last byte is a NUL, so find always succeeds: "a\0\0" gives "a" and then "".
        std::size_t nul = payload.find('\0');
        strings.push_back(payload.substr(0, nul));
        payload.remove_prefix(nul + 1);
    }
    return strings;
}

// A macro's name without its braces.
std::string MacroKey(std::string_view name) {
    // "{mail_addr}" gives "mail_addr" and "j" stays "j", so both spellings of a name land on one
    // key in macros_.
    if (name.size() >= 2 && name.front() == '{' && name.back() == '}') {
        name = name.substr(1, name.size() - 2);
    }
    return std::string(name);
}

// The name as filters know it: one letter bare, longer ones in braces.
std::string WireMacroName(const std::string& key) {
    // Inverse of MacroKey for the frame: "i" stays bare, "mail_addr" becomes "{mail_addr}".
    return key.size() == 1 ? key : "{" + key + "}";
}

bool IsControl(char c) {
    // The cast keeps bytes from 0x80 up out of this test.
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// A reply's command byte as an event line shows it.
std::string ReplyName(char command) {
    auto c = static_cast<unsigned char>(command);
    // Printable non-blank bytes appear quoted, e.g. 'x'; a space or any other byte shows as hex,
    // e.g. 0x20.
    if (c > 0x20 && c < 0x7f) return std::string("'") + command + "'";
    return text::Format("0x%02x", c);
}

// A header field name: printable, no colon.
bool IsHeaderName(std::string_view name) {
    // One to kMaxName bytes of printable ASCII, with space excluded by the <= 0x20 test.
    if (name.empty() || name.size() > kMaxName) return false;
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f || c == ':') return false;
    }
    return true;
}

// An address or ESMTP arguments from a filter: no control characters (nothing that could add a
// line to a dialogue or a header).
bool IsCleanField(std::string_view field) {
    for (char c : field) {
        if (IsControl(c)) return false;
    }
    return true;
}

// A header value from a filter as it is written after "Name:": folded lines joined by CR LF,
// each continuation line beginning with a blank, no empty lines (which would end the header).
std::string HeaderValueFromFilter(std::string_view value, bool leadingSpace) {
    std::string lines;
    for (char c : value) {
        if (c != '\r') lines += c;
    }
    std::string out;
    // Without the leading-space step, a blank is put in front so that the field reads "Name:
    // value". An empty value stays empty.
    if (!leadingSpace && !lines.empty()) out += ' ';
    std::size_t start = 0;
    bool first = true;
    // The <= lets a trailing LF produce one last empty line, which the blank test then drops.
    // Worked: " a\n\tb\n\nc" after a non-leading-space filter gives " a\r\n\tb\r\n c". The tab
    // line keeps its own blank, the empty line goes, and "c" gets one added.
    while (start <= lines.size()) {
        std::size_t end = lines.find('\n', start);
        if (end == std::string::npos) end = lines.size();
        std::string_view line(lines.data() + start, end - start);
        if (first) {
            out += line;
            first = false;
        } else {
            bool blank = true;
            for (char c : line) blank = blank && IsBlank(c);
            if (!blank) {
                out += "\r\n";
                // A line that reaches here has a non-blank byte, so it is not empty and front()
                // has a byte.
                if (!IsBlank(line.front())) out += ' ';
                out += line;
            }
        }
        start = end + 1;
    }
    return out;
}

// A header value as filters read it: line ends of folded lines as LF; without the leading-space
// option the blanks after the colon left out.
std::string HeaderValueForFilter(std::string_view value, bool leadingSpace) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\r' && i + 1 < value.size() && value[i + 1] == '\n') continue;
        out += value[i];
    }
    if (!leadingSpace) {
        std::size_t keep = 0;
        while (keep < out.size() && (IsBlank(out[keep]) || out[keep] == '\n' || out[keep] == '\r'))
            ++keep;
        out.erase(0, keep);
    }
    return out;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// An enhanced status code "c.s.d" (RFC 3463) at the start of text: its length, or 0.
std::size_t EnhancedCodeLength(std::string_view text) {
    std::size_t i = 0;
    // Each part takes up to three digits and the first exactly one: "5.7.1 text" gives 5, "55.1.1"
    // and "5.7.1x" give 0.
    for (int part = 0; part < 3; ++part) {
        std::size_t digits = 0;
        while (i < text.size() && IsDigit(text[i]) && digits < 3) {
            ++i;
            ++digits;
        }
        if (digits == 0 || (part == 0 && digits != 1)) return 0;
        if (part < 2) {
            if (i >= text.size() || text[i] != '.') return 0;
            ++i;
        }
    }
    if (i < text.size() && text[i] != ' ') return 0;
    return i;
}

// A filter's own reply (SMFIR_REPLYCODE): one or more lines "ddd[ -][c.s.d ]text". The code
// must be 4xx or 5xx and every line carry it; an enhanced code must be of the same class.
// Gives one line: the code, an enhanced code (the filter's, else x.7.1) and the texts joined,
// control characters as blanks. Empty when the reply cannot be used (why in *error).
std::string CleanReplyCode(std::string_view reply, std::string* error) {
    std::vector<std::string_view> lines;
    while (!reply.empty()) {
        std::size_t lf = reply.find('\n');
        std::string_view line = reply.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Empty lines in the middle are skipped. Worked: "550-5.7.1 a\r\n550 b\r\n" gives the
        // lines "550-5.7.1 a" and "550 b", and the result is "550 5.7.1 a b".
        if (!line.empty() || lf == std::string_view::npos) lines.push_back(line);
        if (lf == std::string_view::npos) break;
        reply.remove_prefix(lf + 1);
    }
    if (lines.empty()) {
        *error = "empty";
        return {};
    }
    std::string_view code = lines[0].substr(0, 3);
    if (code.size() != 3 || (code[0] != '4' && code[0] != '5') || !IsDigit(code[1]) ||
        !IsDigit(code[2])) {
        *error = std::string(lines[0].substr(0, 80));
        return {};
    }
    std::string enhanced;
    std::string texts;
    for (std::string_view line : lines) {
        // Every line must repeat the first line's three digits, followed by a space, a hyphen, or
        // nothing.
        if (line.substr(0, 3) != code || (line.size() > 3 && line[3] != ' ' && line[3] != '-')) {
            *error = std::string(line.substr(0, 80));
            return {};
        }
        std::string_view rest = line.size() > 4 ? line.substr(4) : std::string_view();
        if (std::size_t n = EnhancedCodeLength(rest); n != 0) {
            // The class must agree with the reply code: "450 5.1.1 x" is refused, while "450 4.1.1
            // x" passes. Only the first enhanced code found is kept.
            if (rest[0] != code[0]) {
                *error = std::string(line.substr(0, 80));
                return {};
            }
            if (enhanced.empty()) enhanced = std::string(rest.substr(0, n));
            rest.remove_prefix(n);
        }
        while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
        if (rest.empty()) continue;
        if (!texts.empty()) texts += ' ';
        for (char c : rest) texts += IsControl(c) ? ' ' : c;
    }
    // Without an enhanced code, a 451 reply gets "4.7.1" and a 550 reply gets "5.7.1".
    if (enhanced.empty()) enhanced = std::string(1, code[0]) + ".7.1";
    std::string out = std::string(code) + " " + enhanced;
    if (!texts.empty()) out += " " + texts;
    // The joined texts can outgrow one reply line, so the line is cut to 510 bytes.
    if (out.size() > kMaxReplyLine) out.resize(kMaxReplyLine);
    return out;
}

// The bit of the actions a modification needs.
std::uint32_t ActionBit(char command) {
    switch (command) {
        case milter::reply::kAddHeader:
        case milter::reply::kInsertHeader:
            return action::kAddHeaders;
        case milter::reply::kChangeHeader:
            return action::kChangeHeaders;
        case milter::reply::kReplaceBody:
            return action::kChangeBody;
        case milter::reply::kAddRecipient:
            return action::kAddRecipient;
        case milter::reply::kAddRecipientWithArgs:
            return action::kAddRecipientWithArgs;
        case milter::reply::kDeleteRecipient:
            return action::kDeleteRecipient;
        case milter::reply::kChangeSender:
            return action::kChangeSender;
        case milter::reply::kQuarantine:
            return action::kQuarantine;
        default:
            return 0;
    }
}

}  // namespace

MilterVerdict::Scope MilterVerdict::GetScope() const {
    // Replayed connection refusals carry forConnection and so stay connection-wide, whatever stage
    // they are replayed at. Worked: reject at kHelo gives kConnection, reject at kRcpt gives
    // kCommand, discard at kRcpt gives kMessage, and tempfail at kBody gives kMessage.
    if (forConnection || kind == Kind::kShutdown || kind == Kind::kConnectionFailure ||
        IsConnectionStage(stage))
        return Scope::kConnection;
    if ((stage == MilterStage::kRcpt || stage == MilterStage::kUnknown) && kind != Kind::kDiscard &&
        kind != Kind::kAccept)
        return Scope::kCommand;
    return Scope::kMessage;
}

MilterClient::MilterClient(std::size_t maxModificationBytes)
    : maxModification_(maxModificationBytes), symbolLists_(milter::macro_stage::kCount) {}

void MilterClient::SetMacro(std::string_view name, std::string_view value) {
    std::string key = MacroKey(name);
    if (key.empty()) return;
    // Setting an empty value removes the macro, so it is left out of later macro frames instead of
    // being sent empty.
    if (value.empty()) {
        macros_.erase(key);
    } else {
        macros_[key] = std::string(value.substr(0, kMaxMacroValue));
    }
}

void MilterClient::Negotiate() {
    Request r;
    r.stage = MilterStage::kNegotiate;
    // Offers the newest version and every action and step; the reply narrows these down in
    // HandleNegotiation.
    PutUint32(r.payload, milter::kVersion);
    PutUint32(r.payload, action::kAll);
    PutUint32(r.payload, step::kAll);
    Enqueue(std::move(r));
}

void MilterClient::Connect(const MilterConnectInfo& info) {
    // Macros are set before Enqueue because Enqueue copies macros_ into the request; set
    // afterwards they would miss this stage's macro frame.
    SetMacro("client_addr", info.address);
    SetMacro("client_name", info.hostName);
    Request r;
    r.stage = MilterStage::kConnect;
    PutString(r.payload, info.hostName, kMaxName);
    char family = milter::family::kUnknown;
    switch (info.family) {
        case MilterConnectInfo::Family::kUnix:
            family = milter::family::kUnix;
            break;
        case MilterConnectInfo::Family::kInet:
            family = milter::family::kInet;
            break;
        case MilterConnectInfo::Family::kInet6:
            family = milter::family::kInet6;
            break;
        case MilterConnectInfo::Family::kUnknown:
            break;
    }
    r.payload += family;
    // For an unknown family only the host name and the family byte are sent. Otherwise the port
    // follows in two big-endian bytes (25 gives 00 19), then the address.
    if (family != milter::family::kUnknown) {
        r.payload += static_cast<char>((info.port >> 8) & 0xff);
        r.payload += static_cast<char>(info.port & 0xff);
        PutString(r.payload, info.address, kMaxAddress);
    }
    Enqueue(std::move(r));
}

void MilterClient::Helo(std::string_view name) {
    Request r;
    r.stage = MilterStage::kHelo;
    PutString(r.payload, name, kMaxName);
    Enqueue(std::move(r));
}

void MilterClient::Mail(std::string_view sender, const std::vector<std::string>& arguments) {
    SetMacro("mail_addr", sender);
    Request r;
    r.stage = MilterStage::kMail;
    r.payload = EnvelopePayload(sender, arguments);
    Enqueue(std::move(r));
}

void MilterClient::Rcpt(std::string_view recipient, const std::vector<std::string>& arguments,
                        bool refusedHere) {
    SetMacro("rcpt_addr", recipient);
    // For an accepted recipient the empty value removes rcpt_mailer, so a refused recipient's
    // "error" does not carry over.
    SetMacro("rcpt_mailer", refusedHere ? "error" : "");
    Request r;
    r.stage = MilterStage::kRcpt;
    r.payload = EnvelopePayload(recipient, arguments);
    r.refusedHere = refusedHere;
    Enqueue(std::move(r));
}

void MilterClient::Data() {
    Request r;
    r.stage = MilterStage::kData;
    Enqueue(std::move(r));
}

void MilterClient::Header(std::string_view name, std::string_view value) {
    Request r;
    r.stage = MilterStage::kHeader;
    // The payload is made when it is sent: how the value goes depends on the negotiation.
    r.name = std::string(name.substr(0, kMaxName));
    r.payload = std::string(value.substr(0, milter::kMaxDataSize));
    Enqueue(std::move(r));
}

void MilterClient::EndOfHeaders() {
    Request r;
    r.stage = MilterStage::kEndOfHeaders;
    Enqueue(std::move(r));
}

void MilterClient::Body(std::string_view bytes) {
    Request r;
    r.stage = MilterStage::kBody;
    // The whole body is queued at once; Start and HandleFrame send it in pieces of at most
    // kChunkSize.
    r.payload = std::string(bytes);
    Enqueue(std::move(r));
}

void MilterClient::EndOfMessage() {
    Request r;
    r.stage = MilterStage::kEndOfMessage;
    Enqueue(std::move(r));
}

void MilterClient::Unknown(std::string_view commandLine) {
    Request r;
    r.stage = MilterStage::kUnknown;
    PutString(r.payload, commandLine, kMaxCommandLine);
    // The command line goes as one NUL-terminated string, capped at kMaxCommandLine bytes and with
    // any NULs left out.
    Enqueue(std::move(r));
}

void MilterClient::Abort() {
    Request r;
    // Abort and the quit operations go through the queue too, so they take effect only after every
    // earlier request has its verdict. They yield no verdict of their own.
    r.op = Op::kAbort;
    Enqueue(std::move(r));
}

void MilterClient::Quit() {
    Request r;
    r.op = Op::kQuit;
    Enqueue(std::move(r));
}

void MilterClient::QuitNewConnection() {
    Request r;
    r.op = Op::kQuitNewConnection;
    Enqueue(std::move(r));
}

void MilterClient::Enqueue(Request request) {
    // The macro values as they are now, for the stage's own macros.
    if (request.op == Op::kStage && Info(request.stage).macroStage >= 0) request.macros = macros_;
    // pendingBody_ counts the body bytes still queued; PopFront takes them off again.
    if (request.stage == MilterStage::kBody) pendingBody_ += request.payload.size();
    queue_.push_back(std::move(request));
    // Pumping here can start the request at once, so output_ may hold new frames when this
    // returns.
    Pump();
}

void MilterClient::PopFront() {
    if (queue_.front().stage == MilterStage::kBody) pendingBody_ -= queue_.front().payload.size();
    queue_.pop_front();
}

void MilterClient::Pump() {
    // Start returns true when a request is done without a reply from the filter, and false when it
    // now waits at the front for HandleFrame.
    while (!waiting_ && !queue_.empty()) {
        if (Start(queue_.front())) PopFront();
    }
}

bool MilterClient::Start(Request& r) {
    switch (r.op) {
        case Op::kAbort:
            // An abort frame goes out only if a message stage was sent, but message state is reset
            // either way.
            if (inMessage_ && !failed_ && !closed_) SendFrame(milter::cmd::kAbort, {});
            ResetMessage();
            return true;
        case Op::kQuit:
            if (!failed_ && !closed_ && negotiationSent_) SendFrame(milter::cmd::kQuit, {});
            // closed_ is set even when no quit frame could go out, so every later stage is
            // answered kFailed with kMilterGone.
            closed_ = true;
            return true;
        case Op::kQuitNewConnection:
            if (!failed_ && !closed_ && negotiated_) {
                SendFrame(milter::cmd::kQuitNewConnection, {});
                // Connection verdicts are forgotten so the next connection's stages go to the
                // filter again. Negotiation is not repeated: negotiationSent_ stays set, so a
                // later Negotiate is answered kContinue without a frame.
                connectionAccepted_ = false;
                connectionRefusal_.reset();
                ResetMessage();
            }
            return true;
        case Op::kStage:
            break;
    }
    const MilterStage stage = r.stage;
    if (failed_) {
        Emit(MilterVerdict::Kind::kFailed, stage, failure_);
        return true;
    }
    if (closed_) {
        Emit(MilterVerdict::Kind::kFailed, stage, text::kMilterGone);
        return true;
    }
    if (stage == MilterStage::kNegotiate) {
        if (negotiationSent_) {
            Emit(MilterVerdict::Kind::kContinue, stage);
            return true;
        }
        negotiationSent_ = true;
        SendFrame(milter::cmd::kOptionNegotiation, r.payload);
        waiting_ = true;
        // Stays at the front; HandleNegotiation answers it.
        return false;
    }
    if (!negotiated_) {
        Emit(MilterVerdict::Kind::kFailed, stage,
             text::Format(text::kMilterNoNegotiation, Info(stage).name));
        return true;
    }
    if (connectionRefusal_) {
        // A reject or tempfail at connect or HELO, or a shutdown, is given again to every later
        // stage, marked connection-wide, without any frame.
        MilterVerdict again = *connectionRefusal_;
        again.stage = stage;
        again.forConnection = true;
        verdicts_.push_back(std::move(again));
        return true;
    }
    // Once the filter accepts the connection, nothing more is sent to it and every stage
    // continues.
    if (connectionAccepted_) {
        Emit(MilterVerdict::Kind::kContinue, stage);
        return true;
    }
    if (stage == MilterStage::kMail) {
        // A message left open ends before the next begins.
        if (inMessage_) SendFrame(milter::cmd::kAbort, {});
        ResetMessage();
    }
    // After a message-scope verdict other than continue, the rest of that message is answered
    // locally until the next MAIL resets.
    if (IsMessageStage(stage) && messageDone_) {
        Emit(MilterVerdict::Kind::kContinue, stage);
        return true;
    }
    // A recipient the server refused is no stage for a filter that did not ask for such.
    if (stage == MilterStage::kRcpt && r.refusedHere && !WantsRefusedRecipients()) {
        Emit(MilterVerdict::Kind::kContinue, stage);
        return true;
    }
    // Macros go before the stage's command even when the command itself does not.
    SendMacros(r);
    // Skipping comes after SendMacros, so a skipped stage's macros still reach the filter.
    if (StageSkipped(r)) {
        Emit(MilterVerdict::Kind::kContinue, stage);
        return true;
    }
    // inMessage_ records that the filter has seen part of a message, which makes Abort or the next
    // MAIL send an abort frame.
    if (IsMessageStage(stage)) inMessage_ = true;
    if (stage == MilterStage::kBody) return SendBodyChunks(r);
    if (stage == MilterStage::kHeader) {
        std::string payload;
        PutString(payload, r.name, kMaxName);
        std::string value = HeaderValueForFilter(r.payload, steps_ & step::kHeaderLeadingSpace);
        // The name and its NUL are already in payload, and 1 more is kept for the value's NUL, so
        // the frame stays within kMaxDataSize.
        PutString(payload, value, milter::kMaxDataSize - payload.size() - 1);
        SendFrame(Info(stage).command, payload);
    } else {
        SendFrame(Info(stage).command, r.payload);
    }
    // For a no-reply step the verdict is kContinue at once and the queue goes on without waiting.
    if (steps_ & Info(stage).noReply) {
        Emit(MilterVerdict::Kind::kContinue, stage);
        return true;
    }
    waiting_ = true;
    return false;
}

bool MilterClient::StageSkipped(const Request& r) const {
    if (steps_ & Info(r.stage).skip) return true;
    // Empty body requests are never sent, and after a skip reply every later body request of the
    // message is left out as well.
    if (r.stage == MilterStage::kBody && (bodySkipped_ || r.payload.empty())) return true;
    return false;
}

bool MilterClient::SendBodyChunks(Request& r) {
    // StageSkipped has already excluded empty bodies, so the first chunk is never empty. With the
    // no-reply step every chunk goes out at once. Otherwise only one chunk goes out and the
    // filter's continue reply sends the next.
    const bool unanswered = steps_ & step::kNoReplyBody;
    do {
        std::size_t n = std::min(milter::kChunkSize, r.payload.size() - r.sent);
        SendFrame(milter::cmd::kBody, std::string_view(r.payload).substr(r.sent, n));
        r.sent += n;
    } while (unanswered && r.sent < r.payload.size());
    if (unanswered) {
        Emit(MilterVerdict::Kind::kContinue, MilterStage::kBody);
        return true;
    }
    waiting_ = true;
    return false;
}

void MilterClient::SendFrame(char command, std::string_view payload) {
    // The length counts the command byte, so an empty payload gives 00 00 00 01 followed by the
    // command byte.
    PutUint32(output_, static_cast<std::uint32_t>(payload.size() + 1));
    output_ += command;
    output_.append(payload);
}

void MilterClient::SendMacros(const Request& r) {
    const StageInfo& info = Info(r.stage);
    if (info.macroStage < 0) return;
    // The macro frame starts with the command byte of the stage the macros belong to, followed by
    // name and value pairs.
    std::string payload(1, info.command);
    auto add = [&](std::string_view name) {
        std::string key = MacroKey(name);
        auto found = r.macros.find(key);
        if (found == r.macros.end()) return;
        std::string wire = WireMacroName(key);
        // Pairs that would pass what a filter reads in one frame stay out.
        if (payload.size() + wire.size() + found->second.size() + 2 > milter::kMaxDataSize) return;
        PutString(payload, wire, kMaxName);
        PutString(payload, found->second, kMaxMacroValue);
    };
    const auto& asked = symbolLists_[static_cast<std::size_t>(info.macroStage)];
    // A list the filter sent, even an empty one, replaces the defaults, so an empty list means no
    // macros for that stage.
    if (asked) {
        for (const std::string& name : *asked) add(name);
    } else {
        std::string_view list = info.defaultMacros;
        while (!list.empty()) {
            std::size_t blank = list.find(' ');
            add(list.substr(0, blank));
            if (blank == std::string_view::npos) break;
            list.remove_prefix(blank + 1);
        }
    }
    // Nothing is sent when no requested macro has a value.
    if (payload.size() > 1) SendFrame(milter::cmd::kMacro, payload);
}

bool MilterClient::WantsRefusedRecipients() const {
    return (steps_ & step::kRejectedRecipients) != 0;
}

void MilterClient::Feed(std::string_view bytes) {
    if (failed_ || closed_) return;
    input_.append(bytes);
    std::size_t at = 0;
    // Answer can clear waiting_ inside HandleFrame, so each frame is checked again. Bytes arriving
    // while nothing is awaited are a failure. While waiting_ is true, queue_ is not empty and the
    // awaited request is at its front.
    while (!failed_ && !closed_ && at < input_.size()) {
        if (!waiting_) {
            Fail(text::kMilterUnsolicited);
            break;
        }
        std::string_view rest = std::string_view(input_).substr(at);
        if (rest.size() < 4) break;
        const std::uint32_t length = GetUint32(rest);
        const char* after = Info(queue_.front().stage).name;
        if (length == 0) {
            Fail(text::kMilterEmptyFrame);
            break;
        }
        // Checked before the frame is all there, so a hostile length costs no memory.
        std::size_t bound = kMaxBodyFrame;
        // Until the command byte has arrived, the larger body-replacement bound applies; once it
        // is known, other replies get kMaxFrame.
        if (rest.size() > 4 && rest[4] != milter::reply::kReplaceBody) bound = kMaxFrame;
        if (length - 1 > bound) {
            Fail(text::Format(text::kMilterFrameTooLong, length, after, bound));
            break;
        }
        // An incomplete frame stays in input_ for the next Feed; only whole frames are consumed.
        if (rest.size() < 4 + static_cast<std::size_t>(length)) break;
        at += 4 + static_cast<std::size_t>(length);
        HandleFrame(rest[4], rest.substr(5, length - 1));
    }
    // After a failure or close, leftover input is dropped, since no reply is expected any more.
    if (failed_ || closed_) {
        input_.clear();
    } else {
        input_.erase(0, at);
    }
}

void MilterClient::HandleFrame(char command, std::string_view payload) {
    const MilterStage stage = queue_.front().stage;
    namespace reply = milter::reply;
    // Progress only records that the filter is alive: the request keeps waiting and no verdict is
    // made. TakeProgress reports it.
    if (command == reply::kProgress) {
        if (!payload.empty()) {
            Fail(text::Format(text::kMilterMalformed, ReplyName(command), Info(stage).name));
            return;
        }
        progress_ = true;
        return;
    }
    if (stage == MilterStage::kNegotiate) {
        if (command != reply::kOptionNegotiation) {
            Fail(text::Format(text::kMilterMisplacedReply, ReplyName(command), Info(stage).name));
            return;
        }
        HandleNegotiation(payload);
        return;
    }
    // Modification replies are collected only while end-of-message waits, and the request keeps
    // waiting for its final verdict.
    if (ActionBit(command) != 0) {
        if (stage != MilterStage::kEndOfMessage) {
            Fail(text::Format(text::kMilterMisplacedReply, ReplyName(command), Info(stage).name));
            return;
        }
        HandleModification(command, payload);
        return;
    }
    using Kind = MilterVerdict::Kind;
    const bool simple = command == reply::kContinue || command == reply::kAccept ||
                        command == reply::kReject || command == reply::kTempfail ||
                        command == reply::kDiscard || command == reply::kShutdown ||
                        command == reply::kConnectionFailure || command == reply::kSkip;
    // These replies carry no data, so a non-empty payload means the frame is malformed.
    if (simple && !payload.empty()) {
        Fail(text::Format(text::kMilterMalformed, ReplyName(command), Info(stage).name));
        return;
    }
    switch (command) {
        case reply::kContinue: {
            Request& r = queue_.front();
            // A continue while body bytes remain only sends the next chunk.
            if (stage == MilterStage::kBody && r.sent < r.payload.size()) {
                // The next chunk; the body's verdict comes after its last.
                std::size_t n = std::min(milter::kChunkSize, r.payload.size() - r.sent);
                SendFrame(milter::cmd::kBody, std::string_view(r.payload).substr(r.sent, n));
                r.sent += n;
                return;
            }
            Answer(Kind::kContinue);
            return;
        }
        case reply::kAccept:
            Answer(Kind::kAccept);
            return;
        case reply::kReject:
            Answer(Kind::kReject, text::kMilterRejectReply);
            return;
        case reply::kTempfail:
            Answer(Kind::kTempfail, text::kMilterTempfailReply);
            return;
        case reply::kDiscard:
            // A connection cannot be discarded: there is no message yet.
            if (IsConnectionStage(stage)) break;
            Answer(Kind::kDiscard);
            return;
        case reply::kShutdown:
            Answer(Kind::kShutdown, text::kMilterShutdownReply);
            return;
        case reply::kConnectionFailure:
            Answer(Kind::kConnectionFailure);
            return;
        case reply::kSkip:
            // Only while the body goes, and only to a server that said it understands.
            if (stage != MilterStage::kBody || !(steps_ & step::kSkip)) break;
            bodySkipped_ = true;
            Answer(Kind::kContinue);
            return;
        case reply::kReplyCode: {
            auto strings = Strings(payload);
            if (!strings || strings->size() != 1) {
                Fail(text::Format(text::kMilterMalformed, ReplyName(command), Info(stage).name));
                return;
            }
            std::string error;
            std::string own = CleanReplyCode((*strings)[0], &error);
            if (own.empty()) {
                Fail(text::Format(text::kMilterBadReplyCode, error));
                return;
            }
            Kind kind = own[0] == '5' ? Kind::kReject : Kind::kTempfail;
            // 421 closes the session, as it does from the server itself.
            if (own.compare(0, 3, "421") == 0) kind = Kind::kShutdown;
            Answer(kind, own, true);
            return;
        }
        default: {
            bool known = command == reply::kOptionNegotiation || command == reply::kSetSymbolList;
            if (known) {
                Fail(text::Format(text::kMilterMisplacedReply, ReplyName(command),
                                  Info(stage).name));
            } else {
                Fail(text::Format(text::kMilterUnknownReply, ReplyName(command), Info(stage).name));
            }
            return;
        }
    }
    // Reached from the breaks above: a discard at a connection stage, or a skip outside the body
    // or without the negotiated skip step.
    Fail(text::Format(text::kMilterMisplacedReply, ReplyName(command), Info(stage).name));
}

void MilterClient::HandleNegotiation(std::string_view payload) {
    auto malformed = [&] {
        Fail(text::Format(text::kMilterMalformed, ReplyName(milter::reply::kOptionNegotiation),
                          text::kMilterStageNegotiate));
    };
    // Version, actions and steps take the first twelve bytes; any macro lists follow.
    if (payload.size() < 12) return malformed();
    std::uint32_t version = GetUint32(payload);
    std::uint32_t actions = GetUint32(payload.substr(4));
    std::uint32_t steps = GetUint32(payload.substr(8));
    payload.remove_prefix(12);
    if (version < milter::kOldestVersion || version > milter::kVersion) {
        Fail(text::Format(text::kMilterBadVersion, version));
        return;
    }
    // Internal step bits are cleared before the check, so a filter that sets them is neither
    // failed nor obeyed.
    steps &= ~step::kInternal;
    if ((actions & ~action::kAll) != 0 || (steps & ~step::kAll) != 0) {
        Fail(text::Format(text::kMilterBadOptions, actions, steps));
        return;
    }
    // Macro lists per stage: a stage number and the names, blank-separated, up to a NUL.
    std::vector<std::optional<std::vector<std::string>>> lists(milter::macro_stage::kCount);
    while (!payload.empty()) {
        if (payload.size() < 5) return malformed();
        std::uint32_t stage = GetUint32(payload);
        payload.remove_prefix(4);
        std::size_t nul = payload.find('\0');
        if (stage >= milter::macro_stage::kCount || nul == std::string_view::npos)
            return malformed();
        std::vector<std::string> names;
        std::string_view list = payload.substr(0, nul);
        payload.remove_prefix(nul + 1);
        while (!list.empty()) {
            // Worked: "{mail_addr}, i" gives "mail_addr" and "i", with the empty name between
            // comma and space dropped. A stage listed twice keeps its later list.
            std::size_t end = list.find_first_of(" \t,");
            std::string_view name = list.substr(0, end);
            if (!name.empty()) names.push_back(MacroKey(name));
            if (end == std::string_view::npos) break;
            list.remove_prefix(end + 1);
        }
        lists[stage] = std::move(names);
    }
    // A filter of an older version knows neither DATA nor unknown commands.
    if (version < 4) steps |= step::kNoData | step::kNoUnknown;
    // Nothing is stored until every check has passed, so a malformed reply leaves the earlier
    // settings as they were.
    version_ = version;
    actions_ = actions;
    steps_ = steps;
    symbolLists_ = std::move(lists);
    negotiated_ = true;
    Answer(MilterVerdict::Kind::kContinue);
}

void MilterClient::HandleModification(char command, std::string_view payload) {
    namespace reply = milter::reply;
    if ((actions_ & ActionBit(command)) == 0) {
        Fail(text::Format(text::kMilterNotNegotiated, ReplyName(command)));
        return;
    }
    // Counted before parsing, so even malformed frames use up the budget. Worked: with a budget of
    // 1000 and empty payloads, fifteen frames make 960 and the sixteenth makes 1024, which fails
    // the connection.
    modificationBytes_ += payload.size() + kModificationOverhead;
    if (modificationBytes_ > maxModification_) {
        Fail(text::Format(text::kMilterTooMuch, maxModification_));
        return;
    }
    auto malformed = [&] {
        Fail(text::Format(text::kMilterMalformed, ReplyName(command),
                          text::kMilterStageEndOfMessage));
    };
    const bool leadingSpace = steps_ & step::kHeaderLeadingSpace;
    MilterAction a;
    // A body replacement is kept as raw bytes, without NUL parsing. Each such frame adds its own
    // action, in arrival order.
    if (command == reply::kReplaceBody) {
        a.kind = MilterAction::Kind::kReplaceBody;
        a.value = std::string(payload);
        modifications_.push_back(std::move(a));
        return;
    }
    if (command == reply::kInsertHeader || command == reply::kChangeHeader) {
        if (payload.size() < 4) return malformed();
        a.index = GetUint32(payload);
        payload.remove_prefix(4);
    }
    auto strings = Strings(payload);
    if (!strings) return malformed();
    const std::vector<std::string_view>& s = *strings;
    switch (command) {
        case reply::kAddHeader:
        case reply::kInsertHeader:
        case reply::kChangeHeader:
            if (s.size() != 2 || !IsHeaderName(s[0])) return malformed();
            a.kind = command == reply::kAddHeader      ? MilterAction::Kind::kAddHeader
                     : command == reply::kInsertHeader ? MilterAction::Kind::kInsertHeader
                                                       : MilterAction::Kind::kChangeHeader;
            a.name = std::string(s[0]);
            // An empty value removes a field; it is never written as one.
            if (command != reply::kChangeHeader || !s[1].empty())
                a.value = HeaderValueFromFilter(s[1], leadingSpace);
            break;
        case reply::kAddRecipient:
        case reply::kAddRecipientWithArgs:
        case reply::kChangeSender: {
            // Add-recipient takes only the address; the with-arguments form and change-sender may
            // add one argument string. Both add forms become kAddRecipient.
            std::size_t most = command == reply::kAddRecipient ? 1 : 2;
            if (s.empty() || s.size() > most || s[0].empty() || !IsCleanField(s[0]))
                return malformed();
            if (s.size() == 2 && !IsCleanField(s[1])) return malformed();
            a.kind = command == reply::kChangeSender ? MilterAction::Kind::kChangeSender
                                                     : MilterAction::Kind::kAddRecipient;
            a.value = std::string(s[0]);
            if (s.size() == 2) a.arguments = std::string(s[1]);
            break;
        }
        case reply::kDeleteRecipient:
            if (s.size() != 1 || s[0].empty() || !IsCleanField(s[0])) return malformed();
            a.kind = MilterAction::Kind::kDeleteRecipient;
            a.value = std::string(s[0]);
            break;
        case reply::kQuarantine:
            if (s.size() != 1) return malformed();
            a.kind = MilterAction::Kind::kQuarantine;
            for (char c : s[0]) a.value += IsControl(c) ? ' ' : c;
            break;
        default:
            return malformed();
    }
    // Only a valid modification is kept. No verdict is made here, because the request still waits
    // for its end-of-message reply.
    modifications_.push_back(std::move(a));
}

// For stages answered without a filter reply: the verdict carries a reason and no reply text.
void MilterClient::Emit(MilterVerdict::Kind kind, MilterStage stage, std::string reason) {
    MilterVerdict v;
    v.kind = kind;
    v.stage = stage;
    v.reason = std::move(reason);
    verdicts_.push_back(std::move(v));
}

void MilterClient::Answer(MilterVerdict::Kind kind, std::string reply, bool ownReply) {
    using Kind = MilterVerdict::Kind;
    MilterVerdict v;
    v.kind = kind;
    v.stage = queue_.front().stage;
    v.reply = std::move(reply);
    v.ownReply = ownReply;
    const MilterStage stage = v.stage;
    // End-of-message hands over the collected changes with its verdict and ends the message state.
    if (stage == MilterStage::kEndOfMessage) {
        v.actions = std::move(modifications_);
        ResetMessage();
    } else if (stage == MilterStage::kConnect || stage == MilterStage::kHelo) {
        // An accept here lets later stages pass without frames; a reject or tempfail is stored for
        // replay at every later stage.
        if (kind == Kind::kAccept) connectionAccepted_ = true;
        if (kind == Kind::kReject || kind == Kind::kTempfail) connectionRefusal_ = v;
    } else if (kind != Kind::kContinue && v.GetScope() == MilterVerdict::Scope::kMessage) {
        messageDone_ = true;
    }
    if (kind == Kind::kShutdown || kind == Kind::kConnectionFailure) {
        connectionRefusal_ = v;
        connectionRefusal_->actions.clear();  // changes belong to their message only
    }
    verdicts_.push_back(std::move(v));
    waiting_ = false;
    // Popping and pumping here can start the next request and add frames to output_ before Feed
    // carries on.
    PopFront();
    Pump();
}

void MilterClient::Fail(std::string reason) {
    if (failed_) return;
    failed_ = true;
    failure_ = std::move(reason);
    // The connection is finished: nothing more goes to the filter, and changes it asked for
    // count for nothing.
    output_.clear();
    ResetMessage();
    // The awaited request is answered kFailed here, and Pump then answers every other queued
    // request through Start's failed_ check.
    if (waiting_) {
        waiting_ = false;
        Emit(MilterVerdict::Kind::kFailed, queue_.front().stage, failure_);
        PopFront();
    }
    Pump();
}

void MilterClient::ResetMessage() {
    // Only message state is reset; connection verdicts and negotiated options stay.
    inMessage_ = false;
    messageDone_ = false;
    bodySkipped_ = false;
    modifications_.clear();
    modificationBytes_ = 0;
}

void MilterClient::TimedOut() {
    if (failed_ || closed_) return;
    // Names the stage whose reply was awaited, or negotiation when nothing was awaited, as before
    // the filter is reached.
    const char* what = waiting_ ? Info(queue_.front().stage).name : text::kMilterStageNegotiate;
    Fail(text::Format(text::kMilterTimedOut, what));
}

void MilterClient::ConnectionClosed() {
    if (failed_ || closed_) return;
    const char* what = waiting_ ? Info(queue_.front().stage).name : text::kMilterStageNegotiate;
    Fail(text::Format(text::kMilterClosed, what));
}

std::string MilterClient::TakeOutput() {
    std::string taken;
    // The swap empties output_, so each frame is handed over once.
    taken.swap(output_);
    return taken;
}

std::vector<MilterVerdict> MilterClient::TakeVerdicts() {
    std::vector<MilterVerdict> taken;
    taken.swap(verdicts_);
    return taken;
}

bool MilterClient::TakeProgress() {
    // Reports whether a progress reply arrived since the last call, and clears it.
    return std::exchange(progress_, false);
}

MilterWait MilterClient::Waiting() const {
    if (failed_ || closed_) return MilterWait::kNone;
    // Before the negotiation frame is written, kConnect is reported as what is awaited. A wait for
    // end-of-message is told apart from waits for other replies.
    if (!negotiationSent_) return MilterWait::kConnect;
    if (!waiting_) return MilterWait::kNone;
    return queue_.front().stage == MilterStage::kEndOfMessage ? MilterWait::kEndOfMessage
                                                              : MilterWait::kReply;
}

MilterStage MilterClient::WaitingFor() const {
    // Gives kNegotiate when no reply is awaited, the same label TimedOut uses.
    return waiting_ ? queue_.front().stage : MilterStage::kNegotiate;
}

}  // namespace korvane
