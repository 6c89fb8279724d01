#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "queue/StagedFile.h"

namespace korvane {

// What a delivery does besides storing its copy: forwarded copies, confirmations and
// automatic replies (RAW files), extracted attachments and the auto-process program. They are
// prepared while the message is routed and carried out only once its copy is durable, in the
// order they were added; a delivery that fails abandons them (prepared RAW files are discarded,
// extracted files removed), so a message retried later never does any of them twice.
class DeliveryEffects {
  public:
    DeliveryEffects() = default;
    // Abandons what was not carried out.
    ~DeliveryEffects();
    DeliveryEffects(const DeliveryEffects&) = delete;
    DeliveryEffects& operator=(const DeliveryEffects&) = delete;

    // A step: complete gets the delivered copy's path; abandon undoes the preparation.
    void Add(std::function<void(const std::string& delivered)> complete,
             std::function<void()> abandon = {});
    // A RAW file written under a temporary name, given its name in the RAW directory on
    // completion; done (optional) runs when that succeeded, failed (optional) when not.
    void AddRaw(std::unique_ptr<StagedFile> raw, std::function<void()> done = {},
                std::function<void()> failed = {});

    bool Empty() const { return steps_.empty(); }
    // Carries every step out, once.
    void Complete(const std::string& delivered);
    // Undoes every prepared step (also done by the destructor).
    void Abandon();

  private:
    struct Step {
        std::function<void(const std::string&)> complete;
        std::function<void()> abandon;
    };
    std::vector<Step> steps_;
};

}  // namespace korvane
