#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/ServerContext.h"
#include "queue/StagedFile.h"
#include "services/PendingRun.h"

namespace korvane {

class DeliveryBatch;

// What a delivery does besides storing its copy: forwarded copies, confirmations and
// automatic replies (RAW files), extracted attachments, the auto-process program and the note
// that a sender was answered. They are prepared while the message is routed and made durable
// in the same group commit as the copy, in the copy's unit (Stage): the RAW files and
// attachments get their final names there and then, and what can only happen afterwards (the
// program, the note) is a pending-run record committed with them. A crash therefore never
// keeps the copy without its effects, nor the effects without the copy, and a delivery that
// fails abandons them all, so a message retried later never does any of them twice.
class DeliveryEffects {
  public:
    DeliveryEffects() = default;
    explicit DeliveryEffects(ServerContext server) : server_(std::move(server)) {}
    // Abandons what was not carried out.
    ~DeliveryEffects();
    DeliveryEffects(const DeliveryEffects&) = delete;
    DeliveryEffects& operator=(const DeliveryEffects&) = delete;

    // A step of bookkeeping on the loop once the outcome is known: complete gets the delivered
    // copy's path; abandon undoes the preparation.
    void Add(std::function<void(const std::string& delivered)> complete,
             std::function<void()> abandon = {});
    // A RAW file written under a temporary name in the RAW directory, given its "KV" name in
    // the commit; done (optional) runs once that is durable, failed (optional) when the
    // delivery failed instead.
    void AddRaw(std::unique_ptr<StagedFile> raw, std::function<void()> done = {},
                std::function<void()> failed = {});
    // A file written under a hidden name, given its final name target (held by the caller) in
    // the commit.
    void AddFile(std::string staged, std::string target);
    // The auto-process program, started on the delivered copy once it is durable.
    void AddRun(std::string program, bool passMessage);
    // The reply log's note that sender got mailbox's automatic reply today.
    void AddAnsweredNote(std::string mailbox, std::string sender);

    bool Empty() const {
        return steps_.empty() && raws_.empty() && files_.empty() && runs_.Empty();
    }

    // Joins everything prepared to the open unit of batch, which holds the delivery's copy
    // (its final name: delivered); the pending-run record, when there is one, is written into
    // recordDir. False when something could not be staged (the caller takes the unit back;
    // what was prepared is abandoned).
    bool Stage(DeliveryBatch& batch, const std::string& delivered, const std::string& recordDir);
    // The commit made the copy durable: carries out the record and the bookkeeping, once.
    void Complete(const std::string& delivered);
    // Undoes every prepared step (also done by the destructor).
    void Abandon();

  private:
    struct Step {
        std::function<void(const std::string&)> complete;
        std::function<void()> abandon;
    };
    ServerContext server_;
    std::vector<Step> steps_;
    std::vector<std::unique_ptr<StagedFile>> raws_;           // until staged
    std::vector<std::pair<std::string, std::string>> files_;  // hidden, target; until staged
    PendingRun runs_;
    std::string record_;  // the record's final name, once staged
};

}  // namespace korvane
