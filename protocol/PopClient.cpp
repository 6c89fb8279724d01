/*
 * Runs the client side of a POP3 collection without sockets: the host's bytes go in through Feed,
 * and the commands to send, transcript lines, message data and store requests pile up as actions
 * the caller takes with TakeActions. step_ names the reply awaited as the session walks greeting,
 * USER, PASS, STAT, UIDL, then RETR followed by DELE or NOOP for each message, and QUIT. Once a
 * message's data ends, the client holds in kStoring until the caller answers through
 * MessageStored. Messages whose unique id is already in collected_ are not fetched again, and are
 * deleted when removeMail_ is set.
 */
#include "protocol/PopClient.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "base/Strings.h"
#include "protocol/Reply.h"

namespace korvane {

namespace {
// The caller fills in number, uidl and size where an action needs them.
PopClientAction Action(PopClientAction::Kind kind, std::string text, std::string transcript) {
    PopClientAction action;
    action.kind = kind;
    action.text = std::move(text);
    action.transcript = std::move(transcript);
    return action;
}
}  // namespace

PopClient::PopClient(std::string user, std::string password, bool removeMail,
                     std::set<std::string> collected)
    : user_(std::move(user)),
      password_(std::move(password)),
      removeMail_(removeMail),
      collected_(std::move(collected)) {}

std::vector<PopClientAction> PopClient::TakeActions() {
    std::vector<PopClientAction> out;
    out.swap(actions_);
    return out;
}

// Only the first four bytes count, less trailing blanks, CR or LF. "+OK 2 320" and "+OK" are
// positive; "+OKAY" (cut to "+OKA") and "-ERR" are not.
bool PopClient::IsPositive(std::string_view line) {
    std::string_view status = line.substr(0, 4);
    while (!status.empty() &&
           (status.back() == ' ' || status.back() == '\r' || status.back() == '\n')) {
        status.remove_suffix(1);
    }
    return status == "+OK";
}

// Reads the digits after the first blank, so "+OK 2 320" gives 2. No blank or no digit gives 0,
// and a count past INT_MAX stops at INT_MAX.
int PopClient::ParseStatCount(std::string_view line) {
    std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return 0;
    long long count = 0;
    for (std::size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        count = count * 10 + (line[i] - '0');
        if (count > INT_MAX) return INT_MAX;
    }
    return static_cast<int>(count);
}

// ---- input ------------------------------------------------------------------------------------

void PopClient::Feed(std::string_view bytes) {
    if (step_ == Step::kEnded) return;
    buffer_.append(bytes);
    // The loop stops in kStoring, so the reply after a message's data is not read until
    // MessageStored has sent DELE or NOOP. The bytes stay in buffer_ until its Feed({}) reads
    // them.
    while (step_ != Step::kEnded && step_ != Step::kStoring) {
        if (step_ == Step::kData) {
            if (!ReadData()) return;
            continue;
        }
        std::string line;
        if (!TakeLine(line)) return;
        if (step_ == Step::kUidlList) {
            ListLine(line);
        } else {
            Act(line);
        }
    }
}

// One line, cut at LF and at CR; false when no complete line is waiting. A line too long for
// any reply ends the session: the host is not speaking POP3.
bool PopClient::TakeLine(std::string& line) {
    std::size_t lf = buffer_.find('\n');
    if (lf == std::string::npos) {
        if (buffer_.size() > kMaxReplyLine) {
            buffer_.clear();
            actions_.push_back(
                Action(PopClientAction::Kind::kTranscript, {}, text::kCollectionLineTooLong));
            actions_.push_back(Action(PopClientAction::Kind::kClose, {}, {}));
            step_ = Step::kEnded;
        }
        return false;
    }
    // A complete line longer than kMaxReplyLine is cut to that length, and the rest up to its LF
    // is dropped.
    line.assign(buffer_, 0, std::min(lf, kMaxReplyLine));
    buffer_.erase(0, lf + 1);
    std::size_t cr = line.find('\r');
    if (cr != std::string::npos) line.resize(cr);
    return true;
}

bool PopClient::ReadData() {
    std::string out;
    DotRemover::Result result = remover_.Feed(buffer_, out);
    // The remover may keep bytes unconsumed, such as a trailing "." that may end the data. These
    // stay in buffer_ for the next Feed.
    buffer_.erase(0, result.consumed);
    if (!out.empty()) {
        // size_ counts the bytes the remover gives out, not the bytes received.
        size_ += static_cast<long>(out.size());
        actions_.push_back(Action(PopClientAction::Kind::kWriteData, std::move(out), {}));
    }
    // Everything was read (a "." that may end the data waits inside the remover).
    if (!result.ended) return false;
    // The data has ended, so the caller is asked to store the message. Feed's loop then halts
    // because the step is kStoring.
    PopClientAction store = Action(PopClientAction::Kind::kStoreMessage, {}, {});
    store.number = current_;
    auto id = listed_.find(current_);
    if (id != listed_.end()) store.uidl = id->second;
    store.size = size_;
    actions_.push_back(std::move(store));
    step_ = Step::kStoring;
    return true;
}

void PopClient::ListLine(const std::string& line) {
    if (line == ".") {
        NextMessage();
        return;
    }
    // Past kMaxListedIds entries, further lines are ignored, and their messages are collected as
    // if they had no id.
    if (listed_.size() >= kMaxListedIds) return;
    // "n id"; an id is printable ASCII without blanks, at most 70 characters.
    std::size_t space = line.find(' ');
    if (space == std::string::npos || space == 0) return;
    long long number = 0;
    // The number must be all digits and no greater than the STAT count. With count_ 3, "4 abc" is
    // dropped at its first digit.
    for (std::size_t i = 0; i < space; ++i) {
        if (line[i] < '0' || line[i] > '9') return;
        number = number * 10 + (line[i] - '0');
        if (number > count_) return;
    }
    std::string id = line.substr(space + 1);
    while (!id.empty() && id.back() == ' ') id.pop_back();
    if (number < 1 || id.empty() || id.size() > kMaxUniqueId) return;
    for (char c : id) {
        if (c < 0x21 || c > 0x7e) return;
    }
    // A number listed again keeps its first id. An id listed for two messages tells neither
    // apart: both are collected as if the host had no ids, since taking one for the other
    // would delete a message that was never stored.
    const int n = static_cast<int>(number);
    if (listed_.count(n) != 0 || sharedIds_.count(id) != 0) return;
    // When a second number claims the same id, the first owner loses it and the id goes to
    // sharedIds_, so later listings are dropped too. With "1 x", "2 x", "3 x", no message keeps x.
    auto [owner, fresh] = idOwners_.emplace(id, n);
    if (!fresh) {
        listed_.erase(owner->second);
        idOwners_.erase(owner);
        sharedIds_.insert(std::move(id));
        return;
    }
    listed_[n] = std::move(id);
}

// ---- the dialogue -----------------------------------------------------------------------------

void PopClient::Send(std::string text, std::string transcript) {
    actions_.push_back(
        Action(PopClientAction::Kind::kSend, std::move(text), std::move(transcript)));
}

void PopClient::Act(const std::string& line) {
    actions_.push_back(Action(PopClientAction::Kind::kTranscript, {}, line + "\r\n"));
    bool positive = IsPositive(line);
    // Any reply to QUIT, positive or not, ends the session.
    if (step_ == Step::kQuit) {
        actions_.push_back(Action(PopClientAction::Kind::kClose, {}, {}));
        step_ = Step::kEnded;
        return;
    }
    if (step_ == Step::kUidl && !positive) {
        // A host without unique ids: every message is collected.
        NextMessage();
        return;
    }
    // Any other refusal, including one of USER or PASS, ends the session with QUIT.
    if (!positive) {
        Quit();
        return;
    }
    switch (step_) {
        case Step::kGreeting: {
            std::string command = FormatReply(text::kPopClientUser, 0, user_);
            Send(command, command);
            step_ = Step::kUser;
            break;
        }
        case Step::kUser:
            Send(FormatReply(text::kPopClientPass, 0, password_), text::kPopPassHidden);
            step_ = Step::kPass;
            break;
        case Step::kPass: {
            std::string command = FormatReply(text::kPopClientStat, 0);
            Send(command, command);
            step_ = Step::kStat;
            break;
        }
        case Step::kStat: {
            count_ = ParseStatCount(line);
            // A count of 0 or an unreadable count quits without asking for UIDL.
            if (count_ < 1) {
                Quit();
                break;
            }
            Send("UIDL\r\n", "UIDL\r\n");
            step_ = Step::kUidl;
            break;
        }
        case Step::kUidl:
            // The lines after a positive UIDL reply form the list; ListLine reads them until ".".
            step_ = Step::kUidlList;
            break;
        case Step::kRetr:
            // The remover and the size start fresh for each message before its data lines arrive.
            remover_.Reset();
            size_ = 0;
            {
                PopClientAction open = Action(PopClientAction::Kind::kOpenMessage, {}, {});
                open.number = current_;
                auto id = listed_.find(current_);
                if (id != listed_.end()) open.uidl = id->second;
                actions_.push_back(std::move(open));
            }
            step_ = Step::kData;
            break;
        case Step::kDeleOrNoop:
            NextMessage();
            break;
        default:
            break;
    }
}

void PopClient::NextMessage() {
    // A message with a stored id sends nothing unless removeMail_ is set, in which case it gets
    // DELE. The walk goes on until a message needs a command; past the last one it sends QUIT.
    while (current_ < count_) {
        ++current_;
        auto id = listed_.find(current_);
        bool stored = id != listed_.end() && collected_.count(id->second) > 0;
        if (!stored) {
            std::string command = FormatReply(text::kPopClientRetr, 0, current_);
            Send(command, command);
            step_ = Step::kRetr;
            return;
        }
        if (removeMail_) {
            // Stored by an earlier collection that ended before the host removed it.
            std::string command = FormatReply(text::kPopClientDele, 0, current_);
            Send(command, command);
            step_ = Step::kDeleOrNoop;
            return;
        }
    }
    Quit();
}

void PopClient::MessageStored(bool stored) {
    // This is ignored unless a message is waiting to be stored, so a second report for the same
    // message does nothing.
    if (step_ != Step::kStoring) return;
    if (!stored) {
        // The message stays on the host; a spool that cannot take one message takes no more.
        Quit();
        Feed({});
        return;
    }
    auto id = listed_.find(current_);
    // Recording the id makes NextMessage treat that message as stored from now on.
    if (id != listed_.end()) collected_.insert(id->second);
    std::string command = removeMail_ ? FormatReply(text::kPopClientDele, 0, current_)
                                      : FormatReply(text::kPopClientNoop, 0);
    Send(command, command);
    step_ = Step::kDeleOrNoop;
    Feed({});  // a reply that came early is read now
}

// No actions are issued until the reply to QUIT arrives; Act then emits kClose.
void PopClient::Quit() {
    std::string command = FormatReply(text::kPopClientQuit, 0);
    Send(command, command);
    step_ = Step::kQuit;
}

}  // namespace korvane
