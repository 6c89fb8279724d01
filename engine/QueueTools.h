#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "queue/QueueState.h"

namespace korvane {

// One message waiting in the mail spool, as the operator sees it.
struct QueuedMessage {
    std::string id;  // the file name without ".MSG"
    std::string path;
    std::string sender;
    std::string recipient;
    std::string subject;
    std::int64_t queued = 0;  // when it entered the queue (its state, else the file's time)
    QueueState state;
    bool hasState = false;  // tried at least once
    bool locked = false;    // being sent now
};

// The operator's view of the mail spool and what may be done to a message in it, for the
// administration requests ("queue list", "queue show", "queue retry", "queue delete") and the
// console's Queues window. Everything works on the files alone, so it is the same with or
// without a server running: a message being sent (locked) is never deleted or moved.
class QueueTools {
  public:
    QueueTools(std::string spoolDir, std::string badDir);

    // Every message in the spool, oldest first.
    std::vector<QueuedMessage> List() const;
    // The listing as a table: id, age, sender, recipient, attempts, next attempt, last error.
    static std::string Format(const std::vector<QueuedMessage>& messages, std::int64_t now);
    // One message: its state and its header block; false when there is no such id.
    bool Show(const std::string& id, std::int64_t now, std::string& out) const;
    // Makes the message (or every message, id "all") due at the next queue run; what was done,
    // or false with the reason.
    bool Retry(const std::string& id, std::string& out) const;
    // Deletes the message (and its state) at once, or with toBad moves it to the bad message
    // directory; false with the reason when there is no such message or it is being sent.
    bool Delete(const std::string& id, bool toBad, std::string& out) const;

    // "3d04h", "2h05m", "12m", "40s".
    static std::string Age(std::int64_t seconds);

  private:
    static std::string MessageLockNameOf(const std::string& path);
    bool Find(const std::string& id, QueuedMessage& out) const;
    QueuedMessage Read(const std::string& name) const;

    std::string spoolDir_;
    std::string badDir_;
};

}  // namespace korvane
