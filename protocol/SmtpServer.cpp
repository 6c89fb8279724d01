/*
 * Runs the server side of an SMTP session as a state machine with no I/O of its own. Feed puts
 * bytes into a line framer, and Run takes whole lines, or raw message bytes while in the data
 * state. HandleLine matches each line against a command table and calls a Do handler. Handlers
 * queue actions (replies, transcript lines, data-file work, logins) that the caller drains with
 * TakeActions. Work done outside (opening the data file, saving copies, a login) sets pending_,
 * which stops Run until DataFileOpened, MessagesSaved or LoginAnswered clears it and runs it
 * again. session_ lasts across transactions, and tx_ is cleared by MAIL, RSET, the end of a
 * message and STARTTLS.
 */
#include "protocol/SmtpServer.h"

#include <utility>

#include "base/StringHelpers.h"
#include "base/Strings.h"
#include "message/MessageCopy.h"
#include "protocol/CommandLine.h"
#include "protocol/Reply.h"
#include "protocol/Sasl.h"

namespace korvane {

// By default recipients pass through as given. The defaults below accept every recipient as local,
// so RelayRefused never refuses. They fail every login and always report room in the spool.
void SmtpLookups::ExpandMailingLists(const std::string&, std::vector<Recipient>&) {}

bool SmtpLookups::IsLocalRecipient(const std::string&) {
    return true;
}

bool SmtpLookups::CheckLogin(const std::string&, const std::string&) {
    return false;
}

bool SmtpLookups::SpoolHasRoom(std::uint64_t) {
    return true;
}

// Each side is cut only when its bracket appears anywhere in the text, so text without brackets
// comes back unchanged.
std::string StripAngleBrackets(std::string text) {
    if (text.find('<') != std::string::npos) strdell(text, "<");
    if (text.find('>') != std::string::npos) strdelr(text, ">");
    return text;
}

std::string ConvertGatewayRecipient(const std::string& address, const std::string& domain,
                                    SmtpLookups& lookups) {
    std::size_t lastAt = address.rfind('@');
    // An address without '@' cannot be in any domain, so it is left as it is.
    if (lastAt == std::string::npos) return address;
    std::string local = address.substr(0, lastAt);
    std::string hostPart = address.substr(address.find('@') + 1);
    // Only addresses in this server's own domain convert, and the domain is compared ignoring
    // case.
    if (!EqualsIgnoringCase(hostPart, domain)) return address;

    std::size_t lastOpen = local.rfind('{');
    // Without a brace the name is the whole local part, so an address that names an account is
    // returned unchanged by the look-up below.
    std::string name = lastOpen == std::string::npos ? local : local.substr(0, lastOpen);
    if (lookups.GetUserByAddress(name + "@" + hostPart, domain)) return address;

    // Only the whole form converts: a name, then one "{host}" that ends the local part. Any
    // other brace stays, and a client's RCPT holding it is refused.
    std::size_t firstOpen = local.find('{');
    std::size_t lastClose = local.rfind('}');
    if (firstOpen == std::string::npos || firstOpen != lastOpen || firstOpen == 0 ||
        lastClose != local.size() - 1 || local.find('}') != lastClose || lastClose == firstOpen + 1)
        return address;
    // The host is the text between the braces, which the checks above guarantee is not empty.
    std::string host = local.substr(firstOpen + 1, lastClose - firstOpen - 1);
    return name + "@" + host;
}

// Verb, what must have come before, handler, and whether the command changes nothing (a
// second HELO or EHLO changes nothing either). Verbs are compared without regard to case over
// the first four characters of the line.
const SmtpServer::Command SmtpServer::kCommands[] = {
    {"XYZZ", kNoNeed, &SmtpServer::DoXyzzy, true},
    {"HELO", kNoNeed, &SmtpServer::DoHelo, false},
    {"EHLO", kNoNeed, &SmtpServer::DoEhlo, false},
    {"MAIL", kHelo, &SmtpServer::DoMail, false},
    {"SEND", kHelo, &SmtpServer::DoMail, false},
    {"SAML", kHelo, &SmtpServer::DoMail, false},
    {"SOML", kHelo, &SmtpServer::DoMail, false},
    {"RCPT", kHelo | kMail, &SmtpServer::DoRcpt, false},
    {"VRFY", kNoNeed, &SmtpServer::DoVrfy, true},
    {"EXPN", kNoNeed, &SmtpServer::DoExpn, true},
    {"RSET", kNoNeed, &SmtpServer::DoRset, true},
    {"HELP", kNoNeed, &SmtpServer::DoHelp, true},
    {"NOOP", kNoNeed, &SmtpServer::DoNoop, true},
    {"TURN", kNoNeed, &SmtpServer::DoTurn, true},
    {"DATA", kHelo | kMail | kRcpt, &SmtpServer::DoData, false},
    {"QUIT", kNoNeed, &SmtpServer::DoQuit, false},
    {"STAR", kNoNeed, &SmtpServer::DoStartTls, false},
    {"AUTH", kHelo, &SmtpServer::DoAuth, false},
};

namespace {

// The value of a MAIL parameter ("SIZE=1000" after the address), or nothing.
std::optional<std::string> MailParameter(const std::string& argument, std::string_view name) {
    // Parameters are only what follows the last '>'. An argument without '>' has none. Example:
    // "<a@b> SIZE=1000 BODY=8BITMIME" gives " SIZE=1000 BODY=8BITMIME".
    std::size_t close = argument.rfind('>');
    std::string params = close == std::string::npos ? std::string() : argument.substr(close + 1);
    std::size_t at = 0;
    while (at < params.size()) {
        while (at < params.size() && params[at] == ' ') ++at;
        std::size_t end = params.find(' ', at);
        if (end == std::string::npos) end = params.size();
        std::string word = params.substr(at, end - at);
        std::size_t eq = word.find('=');
        // A word without '=' is compared whole and yields an empty value. For SIZE, DoMail refuses
        // an empty value as malformed.
        if (EqualsIgnoringCase(word.substr(0, eq), name))
            return eq == std::string::npos ? std::string() : word.substr(eq + 1);
        at = end;
    }
    return std::nullopt;
}

}  // namespace

// lookups is kept by reference, so the object behind it must outlive the server.
SmtpServer::SmtpServer(SmtpLookups& lookups, ServerIdentity identity, SmtpPolicy policy)
    : lookups_(lookups), identity_(std::move(identity)), policy_(policy) {}

void SmtpServer::Start() {
    Reply(FormatReply(text::kSmtpGreeting, 220, identity_.domainName, identity_.productId,
                      std::string(text::kProductRelease)));
}

// Once the session has ended, bytes are dropped unread. While an answer is pending, Run returns at
// once and the bytes stay buffered.
void SmtpServer::Feed(std::string_view bytes) {
    if (state_ == State::kEnded) return;
    framer_.Append(bytes);
    Run();
}

// A stray or repeated answer is ignored unless the server is waiting for the data file.
void SmtpServer::DataFileOpened(bool ok) {
    if (pending_ != Pending::kDataFile) return;
    pending_ = Pending::kNone;
    if (ok) {
        dots_.Reset(LineEnds::kNormalize);
        EnterState(State::kData);
        Reply(FormatReply(text::kSmtpEnterMail, 354));
    } else {
        // A file that cannot be created now may be creatable later: a temporary failure.
        Reply(FormatReply(text::kSmtpNoDataFile, 451));
    }
    // Handles any lines that arrived while waiting.
    Run();
}

void SmtpServer::MessagesSaved(bool ok) {
    if (pending_ != Pending::kSaved) return;
    pending_ = Pending::kNone;
    Reply(ok ? FormatReply(text::kSmtpMessageSaved, 250) : FormatReply(text::kSmtpNotSaved, 451));
    // The transaction ends whether or not the copies were saved. The greeting name and the login
    // stay.
    tx_ = Transaction{};
    Run();
}

void SmtpServer::LoginAnswered() {
    if (pending_ != Pending::kLogin) return;
    pending_ = Pending::kNone;
    // Only a right login sets the session's user. The reply chosen in TryLogin goes out only now,
    // after any delay the session imposes.
    if (loginOk_) session_.authUser = loginUser_;
    Reply(std::exchange(loginReply_, {}));
    loginUser_.clear();
    loginOk_ = false;
    Run();
}

std::vector<SmtpAction> SmtpServer::TakeActions() {
    // Leaves the queue empty, so each action is returned once.
    return std::exchange(actions_, {});
}

void SmtpServer::EnterState(State state) {
    state_ = state;
    // Nothing a client sends after the end is read.
    if (state == State::kEnded) framer_.TakeRest();
}

void SmtpServer::Run() {
    // The loop stops when the session ends, when an answer is awaited, or when the framer has no
    // complete line.
    while (state_ != State::kEnded && pending_ == Pending::kNone) {
        if (state_ == State::kData) {
            // In data state everything buffered goes through the dot remover. Bytes past the
            // end-of-data mark are handed back below.
            std::string bytes = framer_.TakeRest();
            if (bytes.empty()) return;
            std::string data;
            DotRemover::Result r = dots_.Feed(bytes, data);
            // Counts bytes after dot removal. Example: with a limit of 1000 and chunks of 600 and
            // then 500, the second chunk brings the count to 1100. That chunk is not written, and
            // the end of the data discards the file.
            dataBytes_ += static_cast<long>(data.size());
            // Past the limit nothing more is written: the message is refused at its end.
            if (policy_.maxMessageSize > 0 && dataBytes_ > policy_.maxMessageSize)
                dataTooBig_ = true;
            // A refused bare line end: nothing more is written, the message is refused at its
            // end.
            if (refuseBare_ && dots_.SawBareLineEnd()) bareRefused_ = true;
            if (!data.empty() && !dataTooBig_ && !bareRefused_)
                Emit(SmtpAction::Kind::kWriteData, std::move(data));
            // The end mark has not come yet, so wait for more bytes.
            if (!r.ended) return;
            // What followed the end mark in the same read goes back to the framer and is read as
            // commands.
            framer_.Append(std::string_view(bytes).substr(r.consumed));
            EndOfData();
            continue;
        }
        std::string line;
        switch (framer_.TakeLine(line)) {
            case LineFramer::Next::kNone:
                return;
            case LineFramer::Next::kOverlong:
                // An overlong line counts as one that changes nothing.
                ++idleInARow_;
                Reply(FormatReply(text::kSmtpLineTooLong, 500));
                break;
            case LineFramer::Next::kLine:
                // Kept for DoStartTls, which needs the whole first word and not just the four
                // letters the table matches.
                lastLine_ = line;
                // In the middle of an AUTH exchange the line is a SASL response, not a command. It
                // counts as progress, and AuthResponse writes a hidden marker in place of the
                // line.
                if (authStep_ != AuthStep::kNone) {
                    idleInARow_ = 0;
                    AuthResponse(CommandLine(line).Text(), true);
                } else {
                    HandleLine(line);
                }
                break;
        }
    }
}

void SmtpServer::HandleLine(const std::string& line) {
    CommandLine command(line);
    // Until a command that does something, the line counts as one that changes nothing.
    ++idleInARow_;
    // A line CommandLine reports as silent is counted as idle and gets no transcript and no reply.
    if (command.IsSilent()) return;
    if (command.VerbIs("AUTH")) {
        // The initial response holds the password: only the mechanism is written down.
        std::string mechanism = command.Argument();
        // Only the first word is kept and it is cut to 20 characters. Control characters are
        // replaced so the transcript shows them as '?'.
        mechanism = mechanism.substr(0, mechanism.find(' '));
        CutTo(mechanism, 20);
        for (char& c : mechanism) {
            if (static_cast<unsigned char>(c) < 0x20) c = '?';
        }
        Transcript(text::Format(text::kSmtpAuthHidden, mechanism.c_str()));
    } else {
        Transcript(command.TranscriptText());
    }
    // The line is written to the transcript before a line holding NUL is refused.
    if (command.HasNul()) {
        Reply(FormatReply(text::kSmtpWhat, 500));
        return;
    }
    for (const Command& row : kCommands) {
        if (!command.VerbIs(row.verb)) continue;
        // Example: RCPT needs kHelo|kMail = 3. After HELO alone, seen is 1, 3 & 1 = 1 is not 3,
        // and the reply is 503.
        unsigned seen = (session_.heloSeen ? kHelo : 0u) | (tx_.mailSeen ? kMail : 0u) |
                        (tx_.rcptSeen ? kRcpt : 0u);
        if ((row.need & seen) != row.need) {
            Reply(FormatReply(text::kSmtpOutOfSequence, 503));
            return;
        }
        const bool greeting =
            row.handler == &SmtpServer::DoHelo || row.handler == &SmtpServer::DoEhlo;
        // heloSeen is read before the handler sets it, so the first HELO or EHLO counts as
        // progress and a later one does not.
        if (!row.changesNothing && !(greeting && session_.heloSeen)) idleInARow_ = 0;
        (this->*row.handler)(command.Argument());
        return;
    }
    // No row of the table matched the verb.
    Reply(FormatReply(text::kSmtpWhat, 500));
}

void SmtpServer::DoXyzzy(const std::string&) {
    // The text is sent as stored, not through FormatReply.
    Reply(text::kSmtpNothingHappens);
}

void SmtpServer::DoHelo(const std::string& argument) {
    session_.peerName = argument;
    // The announced name is cut to kFieldLength. The transaction is left as it is.
    CutTo(session_.peerName, kFieldLength);
    session_.heloSeen = true;
    Reply(FormatReply(text::kSmtpHelo, 250, identity_.domainName, session_.peerName));
}

void SmtpServer::DoEhlo(const std::string& argument) {
    session_.peerName = argument;
    CutTo(session_.peerName, kFieldLength);
    session_.heloSeen = true;
    Reply(FormatReply(text::kSmtpEhlo, 250, identity_.domainName, session_.peerName));
    Reply(FormatReply(text::kSmtpEhloVrfy, 250));
    std::vector<std::string> more;
    // Example: with extensions on, no size limit and no TLS or AUTH allowed, the lines sent are
    // "250-PIPELINING" and then "250 8BITMIME".
    if (policy_.extensions) {
        more.push_back("PIPELINING");
        more.push_back("8BITMIME");
        if (policy_.maxMessageSize > 0)
            more.push_back("SIZE " + std::to_string(policy_.maxMessageSize));
        if (policy_.tlsAvailable && !policy_.tlsActive) more.push_back("STARTTLS");
        // AUTH is offered only where DoAuth would accept it, and never to a client already logged
        // in.
        if (AuthAllowed() && !IsAuthenticated()) more.push_back("AUTH PLAIN LOGIN");
    }
    std::string expn = FormatReply(text::kSmtpEhloExpn, 250);
    // When extension lines follow, the fourth character of the formatted line (the space after the
    // code) becomes '-', which marks it as a continuation line.
    if (!more.empty() && expn.size() > 3) expn[3] = '-';
    Reply(std::move(expn));
    for (std::size_t i = 0; i < more.size(); ++i)
        Reply((i + 1 == more.size() ? "250 " : "250-") + more[i] + "\r\n");
}

void SmtpServer::DoMail(const std::string& argument) {
    // On the submission port no transaction starts before a login.
    if (policy_.submission && !IsAuthenticated()) {
        Reply(text::kSmtpAuthRequired);
        return;
    }
    if (std::optional<std::string> size = MailParameter(argument, "SIZE")) {
        // RFC 1870: one to twenty digits, nothing else.
        if (size->empty() || size->size() > 20 ||
            size->find_first_not_of("0123456789") != std::string::npos) {
            Reply(text::kSmtpBadSize);
            return;
        }
        // A number too long to read is over any limit.
        if (policy_.maxMessageSize > 0 &&
            (size->size() > 15 || std::stoll(*size) > policy_.maxMessageSize)) {
            Reply(text::kSmtpSizeExceeded);
            return;
        }
        // RFC 1870: a message larger than the room there is now is refused for now.
        if (!lookups_.SpoolHasRoom(size->size() > 15 ? UINT64_MAX : std::stoull(*size))) {
            Reply(text::kSmtpNoStorage);
            return;
        }
    } else if (!lookups_.SpoolHasRoom(0)) {
        Reply(text::kSmtpNoStorage);
        return;
    }
    // A new MAIL replaces any earlier transaction, including its recipients.
    tx_ = Transaction{};
    tx_.sender = StripAngleBrackets(argument);
    CutTo(tx_.sender, kFieldLength);
    tx_.mailSeen = true;
    Reply(FormatReply(text::kSmtpSenderOk, 250, tx_.sender));
}

void SmtpServer::DoRcpt(const std::string& argument) {
    std::string rest = StripAngleBrackets(argument);
    std::vector<std::string> addresses;
    std::size_t comma;
    // Example: "a@x,b@y" gives the two addresses "a@x" and "b@y".
    while ((comma = rest.find(',')) != std::string::npos) {
        std::string address = rest.substr(0, comma);
        rest.erase(0, comma + 1);
        strremove(rest, ' ', 1);
        StripSpaces(address);
        addresses.push_back(std::move(address));
    }
    // The piece after the last comma, or the whole text when there is none, is always added, so
    // there is at least one address.
    addresses.push_back(std::move(rest));
    // An address no client may write (a control character, a brace, nothing at all) refuses
    // the whole command, before any of its addresses is taken.
    for (std::string& address : addresses) {
        // Gateway forms are converted before they are checked, so a well-formed name{host} is not
        // refused for its braces.
        address = ConvertGatewayRecipient(address, identity_.domainName, lookups_);
        if (!IsAcceptableClientRecipient(address)) {
            Reply(FormatReply(text::kSmtpBadAddress, 501));
            return;
        }
    }
    // One address that may not be relayed refuses the whole line: no recipient of it is added.
    for (const std::string& address : addresses) {
        // RelayRefused sends the refusal itself.
        if (RelayRefused(address)) return;
    }
    for (std::string& address : addresses) CutTo(address, kFieldLength);
    // An address named again is taken again but counts once: it gets one copy. A line that
    // would pass the limit is refused whole.
    std::size_t added = 0;
    // Example: with "a@x" already taken, the line "A@X,b@y,b@y" adds 1. The first matches ignoring
    // case, and the third repeats the second.
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        bool again = IsRecipient(addresses[i]);
        for (std::size_t j = 0; j < i && !again; ++j)
            again = EqualsIgnoringCase(addresses[j], addresses[i]);
        if (!again) ++added;
    }
    // Example: 99 recipients already taken and 2 new ones give 101, which is over 100. The reply
    // is 452 and none of the line is taken.
    if (tx_.recipients.size() + added > kMaxRecipients) {
        Reply(FormatReply(text::kSmtpTooManyRecipients, 452));
        return;
    }
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        // Every address gets a 250 line, but one already taken is not stored twice.
        if (!IsRecipient(addresses[i])) tx_.recipients.push_back(addresses[i]);
        bool last = i + 1 == addresses.size();
        Reply(FormatReply(last ? text::kSmtpRecipientOk : text::kSmtpRecipientOkMore, 250,
                          addresses[i]));
    }
    // This enables DATA, whose table row needs kRcpt.
    tx_.rcptSeen = true;
}

bool SmtpServer::IsRecipient(const std::string& address) const {
    // Compared ignoring case over the recipients taken so far.
    for (const std::string& known : tx_.recipients) {
        if (EqualsIgnoringCase(known, address)) return true;
    }
    return false;
}

bool SmtpServer::RelayRefused(const std::string& address) {
    // Clients in the relay networks, or logged in, may send to any address.
    if (Trusted()) return false;
    std::string converted = ConvertGatewayRecipient(address, identity_.domainName, lookups_);
    if (lookups_.IsLocalRecipient(converted)) return false;
    std::string shown = converted;
    CutTo(shown, kFieldLength);
    // Control characters and DEL are replaced before the address appears in the reply and in the
    // server log.
    for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    Reply(text::Format(text::kSmtpRelayDenied, shown.c_str()));
    Emit(SmtpAction::Kind::kLog,
         text::Format(text::kRelayRefusedLog, shown.c_str(), identity_.peerAddress.c_str()));
    return true;
}

void SmtpServer::DoVrfy(const std::string& argument) {
    // Only trusted clients may look up accounts.
    if (!Trusted()) {
        Reply(text::kSmtpVrfyAnonymous);
        return;
    }
    std::string name = StripAngleBrackets(argument);
    // A text without '@' is looked up by real name; otherwise as an address in this domain.
    std::optional<SmtpAccount> account =
        name.find('@') == std::string::npos ? lookups_.GetUserByName(name)
                                            : lookups_.GetUserByAddress(name, identity_.domainName);
    if (!account) {
        Reply(FormatReply(text::kSmtpNeverHeard, 550, name));
        return;
    }
    Reply(FormatReply(text::kSmtpVerified, 250, account->realName,
                      account->mailbox + "@" + identity_.domainName));
}

void SmtpServer::DoExpn(const std::string& argument) {
    if (!Trusted()) {
        Reply(text::kSmtpExpnAnonymous);
        return;
    }
    std::string list = StripAngleBrackets(argument);
    // A bare list name gets this domain appended. A name with a domain has that domain translated
    // first.
    if (list.find('@') == std::string::npos) {
        list += "@" + identity_.domainName;
    } else {
        list = lookups_.TranslateDomain(list);
    }
    std::optional<std::vector<std::string>> lines;
    if (lookups_.IsValidGroup(list)) {
        std::string name = list;
        strdelr(name, "@");
        lines = lookups_.ReadGroupFile(name);
    }
    if (!lines) {
        Reply(FormatReply(text::kSmtpNoSuchList, 550, list));
        return;
    }

    // The members as list expansion sees them: lines that are not addresses name nobody.
    std::vector<std::string> members;
    // Each line is cut before MemberAddress reads it, and lines it rejects are skipped.
    for (std::string line : *lines) {
        CutTo(line, kFieldLength);
        if (std::optional<std::string> member = MemberAddress(line, identity_.domainName))
            members.push_back(std::move(*member));
    }
    // A list file that exists but names nobody gets its own 550.
    if (members.empty()) {
        Reply(FormatReply(text::kSmtpListEmpty, 550, list));
        return;
    }
    for (std::size_t i = 0; i < members.size(); ++i) {
        std::optional<SmtpAccount> account =
            lookups_.GetUserByAddress(members[i], identity_.domainName);
        // "N/A" is shown when there is no account or its real name is empty.
        std::string realName = account && !account->realName.empty() ? account->realName : "N/A";
        bool last = i + 1 == members.size();
        Reply(FormatReply(last ? text::kSmtpMember : text::kSmtpMemberMore, 250, realName,
                          members[i]));
    }
}

void SmtpServer::DoRset(const std::string&) {
    // Only the transaction is cleared. The greeting name and any login stay.
    tx_ = Transaction{};
    Reply(FormatReply(text::kSmtpReset, 250));
}

void SmtpServer::DoHelp(const std::string&) {
    Reply(FormatReply(text::kSmtpHelp, 214));
}

void SmtpServer::DoNoop(const std::string&) {
    Reply(FormatReply(text::kSmtpNoop, 250));
}

void SmtpServer::DoTurn(const std::string&) {
    Reply(FormatReply(text::kSmtpNoTurn, 502));
}

void SmtpServer::DoData(const std::string&) {
    // The table admits DATA only after HELO, MAIL and RCPT.
    if (!lookups_.SpoolHasRoom(0)) {
        Reply(text::kSmtpNoStorage);
        return;
    }
    dataBytes_ = 0;
    dataTooBig_ = false;
    // Whether bare line ends refuse this message is fixed now, from trust at the time of DATA.
    refuseBare_ = policy_.refuseBareLineEnds && !Trusted();
    bareRefused_ = false;
    // Run stops here. The 354 reply is sent only once DataFileOpened(true) arrives.
    pending_ = Pending::kDataFile;
    Emit(SmtpAction::Kind::kOpenDataFile);
}

void SmtpServer::DoQuit(const std::string&) {
    session_.quitSeen = true;
    Reply(FormatReply(text::kSmtpBye, 221));
    Emit(SmtpAction::Kind::kClose);
    // Entering kEnded drops anything still buffered, so nothing after QUIT is answered.
    EnterState(State::kEnded);
}

// ---- STARTTLS and AUTH --------------------------------------------------------------------

void SmtpServer::DoStartTls(const std::string&) {
    // The table matches four letters; the command is the whole word.
    CommandLine command(lastLine_);
    // The first word of the whole line is used, so "STARTX" matches the table's "STAR" but is
    // refused here.
    std::string word = command.Text().substr(0, command.Text().find(' '));
    if (!EqualsIgnoringCase(word, "STARTTLS")) {
        Reply(FormatReply(text::kSmtpWhat, 500));
        return;
    }
    if (policy_.tlsActive) {
        Reply(text::kSmtpTlsActive);
        return;
    }
    if (!policy_.tlsAvailable) {
        Reply(text::kSmtpTlsUnavailable);
        return;
    }
    // The ready reply is queued before kStartTls, so it goes out in clear before the handshake.
    Reply(text::kSmtpStartTlsReady);
    Emit(SmtpAction::Kind::kStartTls);
    // Whatever came with the command was sent in clear and is dropped; the session starts
    // again from nothing (RFC 3207): no greeting name, no login, no transaction.
    framer_.TakeRest();
    session_ = Session{};
    tx_ = Transaction{};
    // TLS counts as active from here, and AUTH may now be allowed. The version for the trace line
    // comes later through TlsEstablished.
    policy_.tlsActive = true;
}

bool SmtpServer::AuthAllowed() const {
    // Example: with AUTH available on a plain, non-loopback connection, this is false. EHLO does
    // not offer AUTH, and DoAuth answers that TLS is needed.
    return policy_.authAvailable && (policy_.tlsActive || policy_.loopback);
}

void SmtpServer::DoAuth(const std::string& argument) {
    // Where AUTH is not offered, it is answered like an unknown command.
    if (!policy_.authAvailable) {
        Reply(FormatReply(text::kSmtpWhat, 500));
        return;
    }
    if (!AuthAllowed()) {
        Reply(text::kSmtpAuthNeedsTls);
        return;
    }
    if (IsAuthenticated()) {
        Reply(text::kSmtpAuthAlready);
        return;
    }
    // A login cannot change who started a transaction already under way.
    if (tx_.mailSeen) {
        Reply(text::kSmtpAuthInTransaction);
        return;
    }
    std::string mechanism = argument.substr(0, argument.find(' '));
    std::string initial;
    if (std::size_t blank = argument.find(' '); blank != std::string::npos)
        initial = argument.substr(blank + 1);
    if (EqualsIgnoringCase(mechanism, "PLAIN")) {
        authStep_ = AuthStep::kPlain;
        // Without an initial response, an empty continuation is sent and the next line reaches
        // AuthResponse through Run.
        if (initial.empty()) {
            Reply(text::Format(text::kSmtpAuthContinue, ""));
            return;
        }
        // "=" stands for an empty initial response.
        AuthResponse(initial == "=" ? std::string() : initial, false);
        return;
    }
    if (EqualsIgnoringCase(mechanism, "LOGIN")) {
        authStep_ = AuthStep::kLoginUser;
        if (initial.empty()) {
            // The prompt is sent base64-encoded, as SASL continuation lines require.
            Reply(text::Format(text::kSmtpAuthContinue, EncodeSaslBase64("Username:").c_str()));
            return;
        }
        // An initial response to LOGIN is taken as the user name.
        AuthResponse(initial, false);
        return;
    }
    Reply(text::kSmtpAuthMechanism);
}

void SmtpServer::AuthResponse(const std::string& line, bool ownLine) {
    // The step is cleared first, so every path below ends the exchange unless kLoginUser sets the
    // next step.
    AuthStep step = std::exchange(authStep_, AuthStep::kNone);
    // Only a response on its own line is written here. An initial response on the AUTH line was
    // already hidden by HandleLine.
    if (ownLine) Transcript(text::kAuthResponseHidden);
    if (IsSaslCancel(line)) {
        Reply(text::kSmtpAuthCancelled);
        return;
    }
    std::optional<std::string> decoded = DecodeSaslBase64(line);
    if (!decoded) {
        Reply(text::kSmtpAuthBadBase64);
        return;
    }
    switch (step) {
        case AuthStep::kPlain: {
            std::optional<SaslCredentials> credentials = ParseSaslPlain(*decoded);
            if (!credentials) {
                // A PLAIN message that does not parse still goes through TryLogin with no user. It
                // fails like a wrong password and waits for the same answer.
                TryLogin(std::string(), std::string());
                return;
            }
            TryLogin(credentials->user, credentials->password);
            return;
        }
        case AuthStep::kLoginUser:
            // The user name is kept across lines until the password arrives, then cleared by the
            // exchange below.
            authLoginUser_ = *decoded;
            CutTo(authLoginUser_, kFieldLength);
            authStep_ = AuthStep::kLoginPassword;
            Reply(text::Format(text::kSmtpAuthContinue, EncodeSaslBase64("Password:").c_str()));
            return;
        case AuthStep::kLoginPassword:
            TryLogin(std::exchange(authLoginUser_, {}), *decoded);
            return;
        case AuthStep::kNone:
            return;
    }
}

void SmtpServer::TryLogin(const std::string& user, const std::string& password) {
    // An empty user or password, or a password longer than kFieldLength, fails without asking
    // CheckLogin.
    bool ok = !user.empty() && !password.empty() && password.size() <= kFieldLength &&
              lookups_.CheckLogin(user, password);
    loginOk_ = ok;
    loginUser_ = user;
    loginReply_ = ok ? text::kSmtpAuthOk : text::kSmtpAuthFailed;
    // Run stops until LoginAnswered, which sends the reply held here.
    pending_ = Pending::kLogin;
    SmtpAction action{SmtpAction::Kind::kLogin, user, {}, {}};
    action.ok = ok;
    actions_.push_back(std::move(action));
}

void SmtpServer::EndOfData() {
    // The server is back in command state first, so commands after the data are read once any
    // pending answer has come.
    EnterState(State::kCommand);
    if (dataTooBig_) {
        // Nothing of it is kept: the data file goes and no copy is made.
        dataTooBig_ = false;
        Emit(SmtpAction::Kind::kDiscardData);
        Reply(text::kSmtpSizeExceeded);
        tx_ = Transaction{};
        return;
    }
    if (bareRefused_) {
        bareRefused_ = false;
        Emit(SmtpAction::Kind::kDiscardData);
        Reply(text::kSmtpBareLineEnds);
        tx_ = Transaction{};
        return;
    }
    // The stored addresses become direct recipients, and list expansion may then rewrite them.
    std::vector<Recipient> recipients;
    recipients.reserve(tx_.recipients.size());
    for (const std::string& address : tx_.recipients)
        recipients.push_back(Recipient::Direct(address));
    lookups_.ExpandMailingLists(tx_.sender, recipients);

    SmtpAction spawn{SmtpAction::Kind::kSpawnMessages, {}, {}, {}};
    spawn.traceLine =
        FormatTraceLine(session_.peerName, identity_.peerAddress, identity_.domainName,
                        identity_.domainAddress, lookups_.GetDateStamp());
    if (!tlsVersion_.empty()) {
        // "...[domain address] with ESMTPS (TLSv1.3); date"
        std::size_t at = spawn.traceLine.rfind("]; ");
        if (at != std::string::npos)
            spawn.traceLine.insert(at + 1, " with ESMTPS (" + tlsVersion_ + ")");
    }
    for (const Recipient& recipient : recipients) spawn.copies.push_back(PlanCopy(recipient));
    // One transaction never takes the spool below its reserve: copies that would are not
    // written, and the client may send again when there is room.
    constexpr std::uint64_t kCopyOverhead = 1024;  // trace line, To:, Reply-To:, a notice
    // Example: 5000 data bytes and 3 copies need (5000 + 1024) × 3 = 18072 bytes.
    const std::uint64_t needed =
        (static_cast<std::uint64_t>(dataBytes_) + kCopyOverhead) * spawn.copies.size();
    if (!lookups_.SpoolHasRoom(needed)) {
        Emit(SmtpAction::Kind::kDiscardData);
        Reply(text::kSmtpNoStorage);
        tx_ = Transaction{};
        return;
    }
    // The transaction stays until MessagesSaved answers.
    pending_ = Pending::kSaved;
    actions_.push_back(std::move(spawn));
}

MessageCopyPlan SmtpServer::PlanCopy(const Recipient& recipient) const {
    // The envelope sender is passed twice to AddressCopy. Any Via other than the two list kinds
    // gets no notice.
    CopyAddressing addressing =
        AddressCopy(recipient, tx_.sender, tx_.sender, identity_.domainName);
    MessageCopyPlan plan;
    plan.recipient = std::move(addressing.recipient);
    plan.replyTo = std::move(addressing.replyTo);
    plan.sender = tx_.sender;
    plan.notice = addressing.notice == Recipient::Via::kList ? MessageCopyPlan::Notice::kList
                  : addressing.notice == Recipient::Via::kModeratedList
                      ? MessageCopyPlan::Notice::kModeratedList
                      : MessageCopyPlan::Notice::kNone;
    plan.listName = std::move(addressing.listName);
    plan.poster = std::move(addressing.poster);
    return plan;
}

void SmtpServer::Reply(std::string text) {
    Emit(SmtpAction::Kind::kReply, std::move(text));
}

void SmtpServer::Transcript(std::string text) {
    Emit(SmtpAction::Kind::kTranscript, std::move(text));
}

void SmtpServer::Emit(SmtpAction::Kind kind, std::string text) {
    // Actions queue in the order they are made, with traceLine, copies and ok left empty.
    actions_.push_back(SmtpAction{kind, std::move(text), {}, {}});
}

}  // namespace korvane
