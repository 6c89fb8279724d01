#include "services/DeliveryEffects.h"

#include "services/Daemon.h"

namespace korvane {

DeliveryEffects::~DeliveryEffects() {
    Abandon();
}

void DeliveryEffects::Add(std::function<void(const std::string&)> complete,
                          std::function<void()> abandon) {
    steps_.push_back({std::move(complete), std::move(abandon)});
}

void DeliveryEffects::AddRaw(std::unique_ptr<StagedFile> raw, std::function<void()> done,
                             std::function<void()> failed) {
    if (!raw) return;
    // std::function needs a copyable callable: the file is shared by the two handlers.
    std::shared_ptr<StagedFile> file(std::move(raw));
    Add(
        [file, done = std::move(done), failed = std::move(failed)](const std::string&) {
            if (Daemon::CommitReply(*file)) {
                if (done) done();
            } else if (failed) {
                failed();
            }
        },
        [file]() { file->Discard(); });
}

void DeliveryEffects::Complete(const std::string& delivered) {
    std::vector<Step> steps = std::move(steps_);
    steps_.clear();
    for (Step& s : steps) {
        if (s.complete) s.complete(delivered);
    }
}

void DeliveryEffects::Abandon() {
    std::vector<Step> steps = std::move(steps_);
    steps_.clear();
    for (Step& s : steps) {
        if (s.abandon) s.abandon();
    }
}

}  // namespace korvane
