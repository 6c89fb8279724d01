/*
 * A POP3 server session with no I/O of its own. Feed passes bytes to the line framer, and Run
 * takes complete lines one at a time. HandleLine matches each line against kCommands by verb and
 * state and calls a Do handler, which queues PopActions that the session drains with TakeActions.
 * A transfer, a login check or a file deletion sets a waiting flag that stops Run until
 * TransferDone, LoginAnswered or FilesDeleted resumes it, so pipelined lines stay buffered in the
 * framer. The message index is built in memory when a login succeeds, and DELE and RSET only mark
 * it; the files go only after QUIT, in the update state.
 */
#include "protocol/PopServer.h"

#include <algorithm>
#include <utility>

#include "base/StringHelpers.h"
#include "base/Strings.h"
#include "protocol/CommandLine.h"
#include "protocol/Reply.h"
#include "protocol/Sasl.h"

namespace korvane {

namespace {

// "Where the table says trimmed": everything through the first blank goes, then everything
// from the last blank on.
std::string Trimmed(std::string argument) {
    // The second find runs on what the first step left, so "1 2" loses "1 " and becomes "2", which
    // has no blank left and is kept whole; an argument without a blank is returned unchanged.
    if (argument.find(' ') != std::string::npos) strdell(argument, " ");
    if (argument.find(' ') != std::string::npos) strdelr(argument, " ");
    return argument;
}

// Files of a mail directory that are not messages: the index itself, hidden files and the
// temporary files of deliveries still being written ("~" names), and names that cannot stand
// on one line of the index.
bool IsMessageFile(const std::string& name) {
    // The index name is compared without regard to case, so any spelling of it is skipped; control
    // bytes and DEL are refused because each name is written as one line of the index.
    if (name.empty() || name.front() == '.' || name.front() == '~') return false;
    if (EqualsIgnoringCase(name, text::kPopIndexName)) return false;
    for (char c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    }
    return true;
}

// topLines starts at -1, which for kSendMessage means the whole file, and files starts empty.
PopAction Act(PopAction::Kind kind, std::string text = {}, std::string path = {}) {
    PopAction action{kind, std::move(text), std::move(path), -1, {}};
    return action;
}

}  // namespace

// Example: a 90-byte name, size 1234 and no unique part give the suffix "-1234" (5 bytes), so the
// name keeps 65 bytes and the id is exactly 70.
std::string MakeUniqueId(const MailboxFile& file) {
    auto printable = [](std::string s) {
        for (char& c : s) {
            // Blanks count as outside the range, so a space in a file name also becomes "_".
            if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7e)
                c = '_';
        }
        return s;
    };
    std::string suffix = "-" + std::to_string(file.size);
    if (!file.uniquePart.empty()) suffix += "-" + printable(file.uniquePart);
    std::string name = printable(file.name);
    // The suffix is kept whole and only the name is cut; when the suffix alone reaches the limit,
    // room is 0 and the name vanishes.
    if (name.size() + suffix.size() > PopServer::kMaxUniqueId) {
        std::size_t room =
            suffix.size() < PopServer::kMaxUniqueId ? PopServer::kMaxUniqueId - suffix.size() : 0;
        name.resize(room);
    }
    std::string id = name + suffix;
    // This covers the case where the suffix alone is longer than the limit.
    CutTo(id, PopServer::kMaxUniqueId);
    return id;
}

// Verb, states in which it is valid, the reply in any other state, handler. "TOP" is compared
// over three characters, every other verb over four.
// The last column: the command changes nothing (no progress for the session's time-out).
const PopServer::Command PopServer::kCommands[] = {
    {"USER", kAuth, text::kPopOnlyAuthorization, &PopServer::DoUser, false},
    {"PASS", kAuth, text::kPopOnlyAuthorization, &PopServer::DoPass, false},
    {"STAT", kTrans, text::kPopOnlyTransaction, &PopServer::DoStat, false},
    {"LIST", kTrans, text::kPopOnlyTransaction, &PopServer::DoList, false},
    {"RETR", kTrans, text::kPopOnlyTransaction, &PopServer::DoRetr, false},
    {"UIDL", kTrans, text::kPopOnlyTransaction, &PopServer::DoUidl, false},
    {"NOOP", kTrans, text::kPopOnlyTransaction, &PopServer::DoNoop, true},
    {"DELE", kTrans, text::kPopOnlyTransaction, &PopServer::DoDele, false},
    {"RSET", kTrans, text::kPopOnlyTransaction, &PopServer::DoRset, true},
    {"TOP", kTrans, text::kPopOnlyTransaction, &PopServer::DoTop, false},
    {"QUIT", kAuth | kTrans, text::kPopUnknown, &PopServer::DoQuit, false},  // in every state
    {"CAPA", kAuth | kTrans, text::kPopUnknown, &PopServer::DoCapa, true},   // in every state
    {"STLS", kAuth, text::kPopOnlyAuthorization, &PopServer::DoStls, false},
    {"AUTH", kAuth, text::kPopOnlyAuthorization, &PopServer::DoAuth, false},
};

// lookups is held by reference, so it must outlive the server.
PopServer::PopServer(PopLookups& lookups, ServerIdentity identity, PopPolicy policy)
    : lookups_(lookups), identity_(std::move(identity)), policy_(policy) {}

void PopServer::Start(int openSessions, int maxSessions) {
    // openSessions includes this session, so with the default limit of 10 the tenth open window
    // already gets the busy reply.
    if (openSessions >= maxSessions) {
        Reply(FormatReply(text::kPopBusy, 0));
        Close();
        return;
    }
    Reply(FormatReply(text::kPopGreeting, 0, identity_.domainName, identity_.productId,
                      std::string(text::kProductRelease), lookups_.GetDateStamp()));
}

void PopServer::Feed(std::string_view bytes) {
    // Once the session has ended, bytes are dropped without being buffered.
    if (state_ == State::kEnded) return;
    framer_.Append(bytes);
    Run();
}

void PopServer::TransferDone(bool ok) {
    // An answer with no transfer pending is ignored; on success Run resumes with any lines that
    // arrived during the transfer.
    if (!waitingForTransfer_) return;
    waitingForTransfer_ = false;
    if (!ok) {
        Close();
        return;
    }
    Run();
}

std::vector<PopAction> PopServer::TakeActions() {
    // The caller gets every queued action in order, and the queue is left empty for the next
    // round.
    return std::exchange(actions_, {});
}

void PopServer::EnterState(State state) {
    state_ = state;
    // Nothing a client sends after the end is read.
    if (state == State::kEnded) framer_.TakeRest();
}

void PopServer::Run() {
    // A handler that sets one of the waiting flags stops the loop after its own line, so the lines
    // behind it stay in the framer until the matching answer calls Run again.
    while (state_ != State::kEnded && !waitingForTransfer_ && !waitingForLogin_ &&
           !waitingForDelete_) {
        std::string line;
        switch (framer_.TakeLine(line)) {
            case LineFramer::Next::kNone:
                return;
            case LineFramer::Next::kOverlong:
                // An overlong line gets a reply and counts as idle, and reading goes on with the
                // next line.
                ++idleInARow_;
                Reply(FormatReply(text::kPopLineTooLong, 0));
                break;
            case LineFramer::Next::kLine:
                // After a bare "AUTH PLAIN", the next line is the base64 response rather than a
                // command; it counts as progress and is written to the transcript only as the
                // hidden marker.
                if (authPlainPending_) {
                    idleInARow_ = 0;
                    authPlainPending_ = false;
                    Emit(Act(PopAction::Kind::kTranscript, text::kAuthResponseHidden));
                    AuthResponse(CommandLine(line).Text());
                } else {
                    HandleLine(line);
                }
                break;
        }
    }
}

void PopServer::HandleLine(const std::string& line) {
    CommandLine command(line);
    // Until a command that does something, the line counts as one that changes nothing.
    ++idleInARow_;
    if (command.IsSilent()) return;
    if (command.VerbIs("XYZZ")) {
        Emit(Act(PopAction::Kind::kSend, text::kPopNothingHappens));
        return;
    }
    std::string shown = command.TranscriptText();
    // Even a PASS sent in the wrong state never reaches the transcript in clear.
    if (command.VerbIs("PASS")) shown = text::kPopPassHidden;
    if (command.VerbIs("AUTH")) {
        // An initial response holds the password: only the mechanism is written down.
        std::string mechanism = command.HasBlank() ? command.Argument() : std::string();
        // Only the first word is kept, so "AUTH PLAIN xyz" is written down as "PLAIN". The word is
        // cut to 20 characters and its control bytes become '?', which keeps it on one transcript
        // line.
        mechanism = mechanism.substr(0, mechanism.find(' '));
        CutTo(mechanism, 20);
        for (char& c : mechanism) {
            if (static_cast<unsigned char>(c) < 0x20) c = '?';
        }
        shown = text::Format(text::kPopAuthHidden, mechanism.c_str());
    }
    Emit(Act(PopAction::Kind::kTranscript, shown));
    // The line is already in the transcript but is not run as a command.
    if (command.HasNul()) {
        Reply(FormatReply(text::kPopUnknown, 0));
        return;
    }
    // Outside authorization and transaction the bit is 0, so any matching verb gets its
    // wrong-state reply.
    unsigned bit = state_ == State::kAuthorization ? kAuth
                   : state_ == State::kTransaction ? kTrans
                                                   : 0u;
    for (const Command& row : kCommands) {
        // TOP is matched as a prefix, so a verb such as "TOPX" runs DoTop; the first matching row
        // decides.
        bool match = std::string_view(row.verb).size() == 3 ? command.VerbStartsWith(row.verb)
                                                            : command.VerbIs(row.verb);
        if (!match) continue;
        if ((row.validIn & bit) == 0) {
            Reply(FormatReply(row.wrongStateReply, 0));
            return;
        }
        if (!row.changesNothing) idleInARow_ = 0;
        (this->*row.handler)(command.Argument(), command.HasBlank());
        return;
    }
    // No row matched the verb.
    Reply(FormatReply(text::kPopUnknown, 0));
}

void PopServer::DoUser(const std::string& argument, bool) {
    // While USER/PASS is not allowed, the reply is the ready-made text that points the client to
    // STLS.
    if (!PlainAllowed()) {
        Reply(text::kPopUseStls);
        return;
    }
    // The account is looked up only for the real name shown in the window, and the reply is the
    // same whether or not the name exists.
    userName_ = Trimmed(argument);
    CutTo(userName_, kFieldLength);
    std::optional<PopAccount> account = lookups_.GetUserByPopName(userName_);
    realName_ = account ? account->realName : std::string();
    Reply(FormatReply(text::kPopUserOk, 0, userName_));
}

void PopServer::DoPass(const std::string& argument, bool hasArgument) {
    if (!PlainAllowed()) {
        Reply(text::kPopUseStls);
        return;
    }
    // The password is the whole argument: RFC 1939 lets it hold blanks.
    std::string password = hasArgument ? argument : std::string();
    // The name used is the one from the last USER, or an empty one if USER never came.
    CutTo(password, kFieldLength);
    TryLogin(userName_, password);
}

void PopServer::TryLogin(const std::string& user, const std::string& password) {
    std::optional<PopAccount> account = lookups_.GetUserByPopName(user);
    // An account with an empty password can never be logged into. The result is only held here,
    // and the reply waits for LoginAnswered.
    loginOk_ = account && !account->password.empty() && password == account->password;
    waitingForLogin_ = true;
    PopAction action = Act(PopAction::Kind::kLogin, user);
    action.topLines = loginOk_ ? 1 : 0;
    Emit(std::move(action));
}

// The account is looked up again by name rather than kept from TryLogin. loginOk_ is cleared so a
// later login starts from false.
void PopServer::LoginAnswered() {
    if (!waitingForLogin_) return;
    waitingForLogin_ = false;
    std::optional<PopAccount> account =
        loginOk_ ? lookups_.GetUserByPopName(userName_) : std::nullopt;
    loginOk_ = false;
    if (!account) {
        Reply(FormatReply(text::kPopBadPassword, 0));
    } else {
        OpenMailbox(*account);
    }
    Run();
}

void PopServer::OpenMailbox(const PopAccount& account) {
    realName_ = account.realName;
    // The state changes before the lock check, so a locked mailbox also ends the session from the
    // transaction state.
    EnterState(State::kTransaction);

    std::string mailDir = account.mailDir;
    if (!mailDir.empty() && mailDir.back() != '/') mailDir += '/';
    std::string indexPath = mailDir + text::kPopIndexName;
    // An existing index file means another session holds this mailbox.
    if (lookups_.FileExists(indexPath)) {
        Reply(FormatReply(text::kPopLocked, 0));
        Close();
        return;
    }
    BuildPopIndex(mailDir);
    // An empty mailbox gets no index file, and so no lock.
    if (!index_.empty()) {
        indexPath_ = indexPath;
        Emit(Act(PopAction::Kind::kWriteIndex, IndexFileText(), indexPath_));
    }
    long total = 0;
    for (const Entry& e : index_) total += e.size;
    // The size total is a long, and the count is narrowed to int for the reply.
    Reply(FormatReply(text::kPopMailboxHas, 0, userName_, static_cast<int>(index_.size()), total));
}

// ---- CAPA, STLS, AUTH ---------------------------------------------------------------------------

void PopServer::DoCapa(const std::string&, bool) {
    // The list is one multi-line reply ending in the "." line.
    std::string list = text::kPopCapaHead;
    // Commands may come several at once (RFC 2449): they are answered in order, and reading
    // pauses while answers wait for a slow reader.
    list += "TOP\r\nUIDL\r\nPIPELINING\r\n";
    bool authorization = state_ == State::kAuthorization;
    // USER, SASL PLAIN and STLS are offered only before login, and only when the policy allows
    // them.
    if (authorization && PlainAllowed()) list += "USER\r\nSASL PLAIN\r\n";
    if (authorization && policy_.tlsAvailable && !policy_.tlsActive) list += "STLS\r\n";
    list += ".\r\n";
    Reply(std::move(list));
}

void PopServer::DoStls(const std::string&, bool) {
    if (policy_.tlsActive) {
        Reply(text::kPopStlsActive);
        return;
    }
    if (!policy_.tlsAvailable) {
        Reply(text::kPopStlsUnavailable);
        return;
    }
    // The reply is queued before kStartTls, so it is still sent in clear.
    Reply(text::kPopStlsReady);
    Emit(Act(PopAction::Kind::kStartTls));
    // What came with the command was sent in clear: dropped, and the name given before too.
    framer_.TakeRest();
    userName_.clear();
    realName_.clear();
    // From here on PlainAllowed is true, and a second STLS gets the already-active reply.
    policy_.tlsActive = true;
}

void PopServer::DoAuth(const std::string& argument, bool hasArgument) {
    if (!hasArgument) {
        // The mechanisms, for clients that ask with a bare AUTH (RFC 1734).
        Reply(PlainAllowed() ? "+OK\r\nPLAIN\r\n.\r\n" : "+OK\r\n.\r\n");
        return;
    }
    if (!PlainAllowed()) {
        Reply(text::kPopUseStls);
        return;
    }
    std::string mechanism = argument.substr(0, argument.find(' '));
    // The mechanism is compared without regard to case; PLAIN is the only one accepted.
    if (!EqualsIgnoringCase(mechanism, "PLAIN")) {
        Reply(text::kPopAuthMechanism);
        return;
    }
    std::size_t blank = argument.find(' ');
    if (blank == std::string::npos) {
        // Run hands the next complete line to AuthResponse instead of HandleLine.
        authPlainPending_ = true;
        Reply(text::kPopAuthContinue);
        return;
    }
    std::string initial = argument.substr(blank + 1);
    // A single "=" as the initial response stands for an empty response.
    AuthResponse(initial == "=" ? std::string() : initial);
}

void PopServer::AuthResponse(const std::string& line) {
    // A cancel gets its own reply, and no login is tried.
    if (IsSaslCancel(line)) {
        Reply(text::kPopAuthCancelled);
        return;
    }
    std::optional<std::string> decoded = DecodeSaslBase64(line);
    // When decoding or parsing fails, the user and password are both empty, so TryLogin fails and
    // the client is still answered through kLogin like any wrong password.
    std::optional<SaslCredentials> credentials = decoded ? ParseSaslPlain(*decoded) : std::nullopt;
    userName_ = credentials ? credentials->user : std::string();
    CutTo(userName_, kFieldLength);
    TryLogin(userName_, credentials ? credentials->password : std::string());
}

void PopServer::BuildPopIndex(const std::string& mailDir) {
    index_.clear();
    // The order of the listing fixes the message numbers: index_[i] is message i+1 for the whole
    // session.
    for (const MailboxFile& file : lookups_.ListMailbox(mailDir)) {
        if (!IsMessageFile(file.name)) continue;
        index_.push_back(Entry{file.size, mailDir + file.name, MakeUniqueId(file)});
    }
}

std::string PopServer::IndexFileText() const {
    // Each message gives five lines, each key formatted with its 1-based number; its deleted flag
    // is written as TRUE or FALSE.
    std::string out = text::Format("[%s]\r\n", text::kPopIndexSection);
    auto line = [&out](text::FormatString<int> keyFormat, int n, const std::string& value) {
        out += text::Format(keyFormat, n) + "=" + value + "\r\n";
    };
    for (std::size_t i = 0; i < index_.size(); ++i) {
        const Entry& e = index_[i];
        int n = static_cast<int>(i) + 1;
        line(text::kPopKeyIndex, n, std::to_string(n));
        line(text::kPopKeyDelFlag, n, e.deleted ? "TRUE" : "FALSE");
        line(text::kPopKeySize, n, std::to_string(e.size));
        line(text::kPopKeyMsgFile, n, e.path);
        line(text::kPopKeyId, n, e.id);
    }
    return out;
}

const PopServer::Entry* PopServer::ValidMessage(int n) const {
    // Numbers start at 1, so 0 and negative numbers find nothing.
    if (n < 1 || static_cast<std::size_t>(n) > index_.size()) return nullptr;
    const Entry& e = index_[static_cast<std::size_t>(n) - 1];
    return e.deleted ? nullptr : &e;
}

int PopServer::CalcValidMsgTotal() const {
    int total = 0;
    for (const Entry& e : index_) total += e.deleted ? 0 : 1;
    return total;
}

long PopServer::CalcValidMsgSize() const {
    long size = 0;
    for (const Entry& e : index_) size += e.deleted ? 0 : e.size;
    return size;
}

void PopServer::DoStat(const std::string&, bool) {
    Reply(FormatReply(text::kPopStat, 0, CalcValidMsgTotal(), CalcValidMsgSize()));
}

void PopServer::DoList(const std::string& argument, bool) {
    int n = ReadNumber(argument);
    // A number beyond the message count gets the "only present" reply with the count of undeleted
    // messages.
    if (n > static_cast<int>(index_.size())) {
        Reply(FormatReply(text::kPopOnlyPresent, 0, CalcValidMsgTotal()));
    } else if (n == 0) {
        // With 0, the whole list is sent. Numbers are positions, so when message 2 of 3 is marked
        // deleted, the lines are for 1 and 3.
        Reply(FormatReply(text::kPopStat, 0, CalcValidMsgTotal(), CalcValidMsgSize()));
        for (std::size_t i = 0; i < index_.size(); ++i) {
            if (!index_[i].deleted)
                Reply(FormatReply(text::kPopScanLine, 0, static_cast<int>(i) + 1, index_[i].size));
        }
        Reply(".\r\n");
    } else if (const Entry* e = ValidMessage(n)) {
        Reply(FormatReply(text::kPopStat, 0, n, e->size));
    } else {
        Reply(FormatReply(text::kPopNoSuchMessage, 0));
    }
}

void PopServer::DoRetr(const std::string& argument, bool) {
    int n = ReadNumber(Trimmed(argument));
    const Entry* e = ValidMessage(n);
    // The file is checked when the message is asked for, and a vanished file is reported as no
    // such message.
    if (!e || !lookups_.FileExists(e->path)) {
        Reply(FormatReply(text::kPopNoSuchMessage, 0));
        return;
    }
    Reply(FormatReply(text::kPopOctets, 0, e->size));
    SendMessage(n, -1);
}

void PopServer::DoTop(const std::string& argument, bool) {
    // The cut to 31 bytes limits the two numbers. With "2 10", first keeps what comes before the
    // last blank ("2") and second keeps what follows the first blank ("10").
    std::string numbers = argument;
    CutTo(numbers, 31);
    std::string first = numbers;
    strdelr(first, " ");
    std::string second = numbers;
    strdell(second, " ");
    int n = ReadNumber(first);
    // A negative count sends no body line, as "at most m lines" reads; it must never fall
    // through to the whole message.
    int lines = std::max(0, ReadNumber(second));
    const Entry* e = ValidMessage(n);
    if (!e || !lookups_.FileExists(e->path)) {
        Reply(FormatReply(text::kPopNoSuchMessage, 0));
        return;
    }
    // TOP writes its own transcript line, so SendMessage writes one only for RETR.
    Emit(Act(PopAction::Kind::kTranscript, text::Format(text::kPopSendingTop, n)));
    Reply(FormatReply(text::kPopOk, 0));
    SendMessage(n, lines);
}

void PopServer::SendMessage(int n, long topLines) {
    // Callers check n with ValidMessage first, so the index here is in range.
    const Entry& e = index_[static_cast<std::size_t>(n) - 1];
    if (topLines < 0) {
        Emit(Act(PopAction::Kind::kTranscript,
                 text::Format(text::kSendingFile, e.path.c_str(), identity_.peerAddress.c_str())));
    }
    PopAction send = Act(PopAction::Kind::kSendMessage, {}, e.path);
    send.topLines = topLines;
    Emit(std::move(send));
    // Run stops after this line until TransferDone, so no reply can be mixed into the message
    // data.
    waitingForTransfer_ = true;
}

void PopServer::DoUidl(const std::string& argument, bool hasArgument) {
    std::string number = argument;
    StripSpaces(number);
    // An argument of blanks only is treated as no argument, and the full list is sent.
    if (hasArgument && !number.empty()) {
        // "UIDL n" answers for one message (RFC 1939).
        int n = ReadNumber(number);
        const Entry* e = ValidMessage(n);
        Reply(e ? FormatReply(text::kPopIdOne, 0, n, e->id)
                : FormatReply(text::kPopNoSuchMessage, 0));
        return;
    }
    // Messages marked deleted are left out, and the others keep their original numbers.
    Reply(FormatReply(text::kPopOk, 0));
    for (std::size_t i = 0; i < index_.size(); ++i) {
        if (!index_[i].deleted)
            Reply(FormatReply(text::kPopIdLine, 0, static_cast<int>(i) + 1, index_[i].id));
    }
    Reply(".\r\n");
}

void PopServer::DoNoop(const std::string&, bool) {
    Reply(FormatReply(text::kPopOk, 0));
}

void PopServer::DoDele(const std::string& argument, bool) {
    int n = ReadNumber(Trimmed(argument));
    // A number of 0 or less gets "no such message".
    if (n < 1) {
        Reply(FormatReply(text::kPopNoSuchMessage, 0));
        return;
    }
    // A number beyond the count is not checked: it is answered as deleted and marks nothing.
    if (static_cast<std::size_t>(n) > index_.size()) {
        Reply(FormatReply(text::kPopDeleted, 0, n));
        return;
    }
    Entry& e = index_[static_cast<std::size_t>(n) - 1];
    if (e.deleted) {
        Reply(FormatReply(text::kPopAlreadyDeleted, 0, n));
        return;
    }
    // Only the in-memory mark is set here; RSET can undo it until QUIT.
    e.deleted = true;
    Reply(FormatReply(text::kPopDeleted, 0, n));
}

void PopServer::DoRset(const std::string&, bool) {
    for (Entry& e : index_) e.deleted = false;
    Reply(FormatReply(text::kPopOk, 0));
}

void PopServer::DoQuit(const std::string&, bool) {
    // A QUIT before login writes nothing and removes nothing.
    if (state_ == State::kAuthorization) {
        Reply(FormatReply(text::kPopBye, 0, userName_));
        Close();
        return;
    }
    EnterState(State::kUpdate);
    // Update: the index as it ends, then the marked messages go; the sign-off is sent only
    // once their removal is on the disk, so a client told "+OK" never sees them again.
    if (!indexPath_.empty()) Emit(Act(PopAction::Kind::kWriteIndex, IndexFileText(), indexPath_));
    PopAction remove = Act(PopAction::Kind::kDeleteFiles);
    for (const Entry& e : index_) {
        if (e.deleted) remove.files.push_back(e.path);
    }
    // With nothing marked, the sign-off is sent at once and nothing waits for FilesDeleted.
    if (remove.files.empty()) {
        SignOff();
        return;
    }
    waitingForDelete_ = true;
    Emit(std::move(remove));
}

void PopServer::FilesDeleted(bool ok) {
    // An answer with no removal pending is ignored. On failure the session ends without a
    // sign-off.
    if (!waitingForDelete_) return;
    waitingForDelete_ = false;
    if (!ok) {
        Reply(text::kPopSomeNotRemoved);
        Close();
        return;
    }
    SignOff();
}

void PopServer::SignOff() {
    // The count is of messages not marked deleted, that is, those still in the mailbox; 0 chooses
    // the empty-mailbox wording.
    int left = CalcValidMsgTotal();
    Reply(left == 0 ? FormatReply(text::kPopSignOffEmpty, 0, userName_, identity_.domainName)
                    : FormatReply(text::kPopSignOff, 0, userName_, identity_.domainName, left));
    Close();
}

// A reply is both sent and written to the transcript, unlike kSend, which is only sent.
void PopServer::Reply(std::string text) {
    Emit(Act(PopAction::Kind::kReply, std::move(text)));
}

void PopServer::Emit(PopAction action) {
    actions_.push_back(std::move(action));
}

void PopServer::Close() {
    // kClose is queued before the state ends, and EnterState then drops whatever the framer still
    // holds.
    Emit(Act(PopAction::Kind::kClose));
    EnterState(State::kEnded);
}

}  // namespace korvane
