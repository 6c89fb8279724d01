#pragma once

#include <string>
#include <vector>

#include "config/ServerContext.h"
#include "platform/FlushWorker.h"

namespace korvane {

class Setup;
class DeliveryBatch;

// How long undeliverable mail waits in the queue before it goes back to its sender, unless
// [Queue] MaxQueueDays says otherwise.
inline constexpr int kMaxQueueDays = 5;
// True when the message file was written more than days ago.
bool QueuedTooLong(const std::string& messagePath, int days = kMaxQueueDays);

// Returns undeliverable messages to their senders: a RAW file in the RAW directory with the
// returned-mail text, the session transcript and the message as it was queued. The RAW file is
// written under a hidden name, made durable by the flush worker and only then given its name,
// and the message leaves its queue in the same commit, so a crash leaves either the message
// queued or its return in place, never neither. The message keeps its lock until the commit has
// reported back, so no routing pass takes it meanwhile. Mail from the server's own account is
// never returned: it is deleted.
class ReturnedMail {
  public:
    ReturnedMail(ServerContext server, const Setup& setup, platform::FlushWorker& worker);
    ~ReturnedMail();
    ReturnedMail(const ReturnedMail&) = delete;
    ReturnedMail& operator=(const ReturnedMail&) = delete;

    // lockPath: the message's lock, which this takes over and removes once the return is
    // settled (one is made here when it is empty). False when the return could not be written:
    // the message then stays queued and an event line says why.
    bool Return(const std::string& messagePath, std::string lockPath, const std::string& sender,
                const std::vector<std::string>& transcript);
    // Returns handed to the flush worker whose outcome has not come back yet.
    int Pending() const { return client_.Pending(); }

    // The return of a message written whole under a work name in the RAW directory and added
    // to batch, the message being the original that goes once the return is durable: for a
    // caller that commits a batch of its own (a routing pass). The RAW file's final name, or
    // empty with *why set when nothing could be staged (the message then stays).
    static std::string Stage(DeliveryBatch& batch, const std::string& rawDir,
                             const std::string& domain, const std::string& messagePath,
                             const std::string& sender, const std::vector<std::string>& transcript,
                             std::string* why);

  private:
    ServerContext server_;
    const Setup& setup_;
    platform::FlushWorker::Client client_;
};

// The message's lock file as this server writes it: the name up to its last "." plus ".LCK".
std::string MessageLockName(const std::string& messagePath);
// Creates (or replaces) a lock file holding the line "Lockcount=1"; false when it cannot.
bool WriteMessageLock(const std::string& lockPath);

}  // namespace korvane
