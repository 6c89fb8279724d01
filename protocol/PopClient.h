#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/DotStuffing.h"

namespace korvane {

// The POP3 collecting client (the protocol of PopWnd in the client role), without sockets or
// files: the host's bytes go in (Feed), actions come out (TakeActions) for the session to carry
// out in order.
//
// The dialogue: USER, PASS, STAT, UIDL, then for each message RETR and, once the session has
// stored the message durably (MessageStored), DELE (or NOOP when mail stays on the host), and
// QUIT. Any reply other than "+OK" ends the dialogue with QUIT; nothing is retried.
//
// The unique ids (UIDL) let a collection skip what an earlier one already stored: with mail
// left on the host each message is collected once; with mail removed, a message stored by a
// collection that broke off before its QUIT is only deleted, not stored twice. A host without
// UIDL is collected as the ids were unknown.
//
// Message data ends only at the line "." at the start of the data or after CR LF, and the
// transparency dots are removed (DotRemover), so the data written is the message as stored on
// the host.

struct PopClientAction {
    enum class Kind {
        kSend,          // send text to the host; write transcript (the command, or the hidden
                        // password) to the transcript
        kTranscript,    // write text to the transcript (a reply line)
        kOpenMessage,   // message number (uidl) begins: create its temporary file
        kWriteData,     // append text to it, exactly
        kStoreMessage,  // the message is complete with size bytes: store it durably, then
                        // answer MessageStored
        kClose,         // the session ends in order
    };
    Kind kind = Kind::kClose;
    std::string text;
    std::string transcript;
    int number = 0;
    std::string uidl;
    long size = 0;
};

class PopClient {
  public:
    // A reply line longer than this ends the session (RFC 1939 allows 512 bytes).
    static constexpr std::size_t kMaxReplyLine = 4096;
    static constexpr std::size_t kMaxUniqueId = 70;  // RFC 1939
    // Unique ids kept from one listing; a longer listing is read and the rest ignored.
    static constexpr std::size_t kMaxListedIds = 100000;

    enum class Step {
        kGreeting,
        kUser,
        kPass,
        kStat,
        kUidl,      // the status line of UIDL
        kUidlList,  // its lines, up to "."
        kRetr,
        kData,
        kStoring,  // waiting for MessageStored; nothing is read meanwhile
        kDeleOrNoop,
        kQuit,
        kEnded,
    };

    // collected: the unique ids an earlier collection of this mailbox stored.
    PopClient(std::string user, std::string password, bool removeMail,
              std::set<std::string> collected);

    void Feed(std::string_view bytes);
    // The answer to kStoreMessage: the message is durable (true), or it could not be stored
    // (it then stays on the host and the collection ends).
    void MessageStored(bool stored);
    std::vector<PopClientAction> TakeActions();

    Step GetStep() const { return step_; }
    bool IsEnded() const { return step_ == Step::kEnded; }
    bool IsWaiting() const { return step_ == Step::kStoring; }
    std::size_t HeldBytes() const { return buffer_.size(); }
    int GetMessageCount() const { return count_; }
    int GetCurrent() const { return current_; }
    // The unique ids the host listed, by message number.
    const std::map<int, std::string>& GetListedIds() const { return listed_; }

    // The message count of a STAT reply: the number after the first space, up to the next
    // space; 0 when there is none.
    static int ParseStatCount(std::string_view line);
    // True when the line's status (its first four characters without trailing blanks and
    // line ends) is "+OK".
    static bool IsPositive(std::string_view line);

  private:
    void Send(std::string text, std::string transcript);
    void Act(const std::string& line);
    void ListLine(const std::string& line);
    void NextMessage();
    void Quit();
    bool TakeLine(std::string& line);
    // Message data to the file; true when the message has ended.
    bool ReadData();

    std::string user_;
    std::string password_;
    bool removeMail_;
    std::set<std::string> collected_;
    std::map<int, std::string> listed_;
    std::map<std::string, int> idOwners_;  // the message each listed id belongs to
    std::set<std::string> sharedIds_;      // ids the host gave more than one message
    Step step_ = Step::kGreeting;
    int count_ = 0;
    int current_ = 0;
    long size_ = 0;
    std::string buffer_;
    DotRemover remover_;
    std::vector<PopClientAction> actions_;
};

}  // namespace korvane
