#include "protocol/SmtpServer.h"

#include <utility>

#include "base/StringHelpers.h"
#include "base/Strings.h"
#include "message/MessageCopy.h"
#include "protocol/CommandLine.h"
#include "protocol/Reply.h"

namespace korvane {

void SmtpLookups::ExpandMailingLists(const std::string&, std::vector<Recipient>&) {}

std::string StripAngleBrackets(std::string text) {
    if (text.find('<') != std::string::npos) strdell(text, "<");
    if (text.find('>') != std::string::npos) strdelr(text, ">");
    return text;
}

std::string ConvertGatewayRecipient(const std::string& address, const std::string& domain,
                                    SmtpLookups& lookups) {
    std::size_t lastAt = address.rfind('@');
    if (lastAt == std::string::npos) return address;
    std::string local = address.substr(0, lastAt);
    std::string hostPart = address.substr(address.find('@') + 1);
    if (!EqualsIgnoringCase(hostPart, domain)) return address;

    std::size_t lastOpen = local.rfind('{');
    std::string name = lastOpen == std::string::npos ? local : local.substr(0, lastOpen);
    if (lookups.GetUserByAddress(name + "@" + hostPart, domain)) return address;

    std::size_t firstOpen = local.find('{');
    std::size_t lastClose = local.rfind('}');
    if (firstOpen == std::string::npos || lastClose == std::string::npos || lastClose < firstOpen)
        return address;
    std::string host = local.substr(firstOpen + 1, lastClose - firstOpen - 1);
    return name + "@" + host;
}

// Verb, what must have come before, handler. Verbs are compared without regard to case over
// the first four characters of the line.
const SmtpServer::Command SmtpServer::kCommands[] = {
    {"XYZZ", kNoNeed, &SmtpServer::DoXyzzy},
    {"HELO", kNoNeed, &SmtpServer::DoHelo},
    {"EHLO", kNoNeed, &SmtpServer::DoEhlo},
    {"MAIL", kHelo, &SmtpServer::DoMail},
    {"SEND", kHelo, &SmtpServer::DoMail},
    {"SAML", kHelo, &SmtpServer::DoMail},
    {"SOML", kHelo, &SmtpServer::DoMail},
    {"RCPT", kHelo | kMail, &SmtpServer::DoRcpt},
    {"VRFY", kNoNeed, &SmtpServer::DoVrfy},
    {"EXPN", kNoNeed, &SmtpServer::DoExpn},
    {"RSET", kNoNeed, &SmtpServer::DoRset},
    {"HELP", kNoNeed, &SmtpServer::DoHelp},
    {"NOOP", kNoNeed, &SmtpServer::DoNoop},
    {"TURN", kNoNeed, &SmtpServer::DoTurn},
    {"DATA", kHelo | kMail | kRcpt, &SmtpServer::DoData},
    {"QUIT", kNoNeed, &SmtpServer::DoQuit},
};

SmtpServer::SmtpServer(SmtpLookups& lookups, ServerIdentity identity)
    : lookups_(lookups), identity_(std::move(identity)) {}

void SmtpServer::Start() {
    Reply(FormatReply(text::kSmtpGreeting, 220, identity_.domainName, identity_.productId,
                      std::string(text::kProductRelease)));
}

void SmtpServer::Feed(std::string_view bytes) {
    if (state_ == State::kEnded) return;
    framer_.Append(bytes);
    Run();
}

void SmtpServer::DataFileOpened(bool ok) {
    if (pending_ != Pending::kDataFile) return;
    pending_ = Pending::kNone;
    if (ok) {
        dots_.Reset();
        EnterState(State::kData);
        Reply(FormatReply(text::kSmtpEnterMail, 354));
    } else {
        // A file that cannot be created now may be creatable later: a temporary failure.
        Reply(FormatReply(text::kSmtpNoDataFile, 451));
    }
    Run();
}

void SmtpServer::MessagesSaved(bool ok) {
    if (pending_ != Pending::kSaved) return;
    pending_ = Pending::kNone;
    Reply(ok ? FormatReply(text::kSmtpMessageSaved, 250) : FormatReply(text::kSmtpNotSaved, 451));
    tx_ = Transaction{};
    Run();
}

std::vector<SmtpAction> SmtpServer::TakeActions() {
    return std::exchange(actions_, {});
}

void SmtpServer::EnterState(State state) {
    state_ = state;
    // Nothing a client sends after the end is read.
    if (state == State::kEnded) framer_.TakeRest();
}

void SmtpServer::Run() {
    while (state_ != State::kEnded && pending_ == Pending::kNone) {
        if (state_ == State::kData) {
            std::string bytes = framer_.TakeRest();
            if (bytes.empty()) return;
            std::string data;
            DotRemover::Result r = dots_.Feed(bytes, data);
            if (!data.empty()) Emit(SmtpAction::Kind::kWriteData, std::move(data));
            if (!r.ended) return;
            framer_.Append(std::string_view(bytes).substr(r.consumed));
            EndOfData();
            continue;
        }
        std::string line;
        switch (framer_.TakeLine(line)) {
            case LineFramer::Next::kNone:
                return;
            case LineFramer::Next::kOverlong:
                Reply(FormatReply(text::kSmtpLineTooLong, 500));
                break;
            case LineFramer::Next::kLine:
                HandleLine(line);
                break;
        }
    }
}

void SmtpServer::HandleLine(const std::string& line) {
    CommandLine command(line);
    if (command.IsSilent()) return;
    Transcript(command.TranscriptText());
    if (command.HasNul()) {
        Reply(FormatReply(text::kSmtpWhat, 500));
        return;
    }
    for (const Command& row : kCommands) {
        if (!command.VerbIs(row.verb)) continue;
        unsigned seen = (session_.heloSeen ? kHelo : 0u) | (tx_.mailSeen ? kMail : 0u) |
                        (tx_.rcptSeen ? kRcpt : 0u);
        if ((row.need & seen) != row.need) {
            Reply(FormatReply(text::kSmtpOutOfSequence, 503));
            return;
        }
        (this->*row.handler)(command.Argument());
        return;
    }
    Reply(FormatReply(text::kSmtpWhat, 500));
}

void SmtpServer::DoXyzzy(const std::string&) {
    Reply(text::kSmtpNothingHappens);
}

void SmtpServer::DoHelo(const std::string& argument) {
    session_.peerName = argument;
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
    Reply(FormatReply(text::kSmtpEhloExpn, 250));
}

void SmtpServer::DoMail(const std::string& argument) {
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
    while ((comma = rest.find(',')) != std::string::npos) {
        std::string address = rest.substr(0, comma);
        rest.erase(0, comma + 1);
        strremove(rest, ' ', 1);
        StripSpaces(address);
        addresses.push_back(std::move(address));
    }
    addresses.push_back(std::move(rest));
    // An address no client may write (a control character, a brace, nothing at all) refuses
    // the whole command, before any of its addresses is taken.
    for (std::string& address : addresses) {
        address = ConvertGatewayRecipient(address, identity_.domainName, lookups_);
        if (!IsAcceptableClientRecipient(address)) {
            Reply(FormatReply(text::kSmtpBadAddress, 501));
            return;
        }
    }
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        AddRecipient(std::move(addresses[i]), i + 1 == addresses.size());
    }
    tx_.rcptSeen = true;
}

void SmtpServer::AddRecipient(std::string address, bool last) {
    if (tx_.recipients.size() >= kMaxRecipients) {
        Reply(FormatReply(text::kSmtpTooManyRecipients, 452));
        return;
    }
    CutTo(address, kFieldLength);
    tx_.recipients.push_back(address);
    Reply(FormatReply(last ? text::kSmtpRecipientOk : text::kSmtpRecipientOkMore, 250, address));
}

void SmtpServer::DoVrfy(const std::string& argument) {
    std::string name = StripAngleBrackets(argument);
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
    std::string list = StripAngleBrackets(argument);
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
    for (std::string line : *lines) {
        CutTo(line, kFieldLength);
        if (std::optional<std::string> member = MemberAddress(line, identity_.domainName))
            members.push_back(std::move(*member));
    }
    if (members.empty()) {
        Reply(FormatReply(text::kSmtpListEmpty, 550, list));
        return;
    }
    for (std::size_t i = 0; i < members.size(); ++i) {
        std::optional<SmtpAccount> account =
            lookups_.GetUserByAddress(members[i], identity_.domainName);
        std::string realName = account && !account->realName.empty() ? account->realName : "N/A";
        bool last = i + 1 == members.size();
        Reply(FormatReply(last ? text::kSmtpMember : text::kSmtpMemberMore, 250, realName,
                          members[i]));
    }
}

void SmtpServer::DoRset(const std::string&) {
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
    pending_ = Pending::kDataFile;
    Emit(SmtpAction::Kind::kOpenDataFile);
}

void SmtpServer::DoQuit(const std::string&) {
    session_.quitSeen = true;
    Reply(FormatReply(text::kSmtpBye, 221));
    Emit(SmtpAction::Kind::kClose);
    EnterState(State::kEnded);
}

void SmtpServer::EndOfData() {
    EnterState(State::kCommand);
    std::vector<Recipient> recipients;
    recipients.reserve(tx_.recipients.size());
    for (const std::string& address : tx_.recipients)
        recipients.push_back(Recipient::Direct(address));
    lookups_.ExpandMailingLists(tx_.sender, recipients);

    SmtpAction spawn{SmtpAction::Kind::kSpawnMessages, {}, {}, {}};
    spawn.traceLine =
        FormatTraceLine(session_.peerName, identity_.peerAddress, identity_.domainName,
                        identity_.domainAddress, lookups_.GetDateStamp());
    for (const Recipient& recipient : recipients) spawn.copies.push_back(PlanCopy(recipient));
    pending_ = Pending::kSaved;
    actions_.push_back(std::move(spawn));
}

MessageCopyPlan SmtpServer::PlanCopy(const Recipient& recipient) const {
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
    actions_.push_back(SmtpAction{kind, std::move(text), {}, {}});
}

}  // namespace korvane
