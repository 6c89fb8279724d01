/*
 * Collects a delivery's side effects and ties their fate to the commit of the delivered copy. The
 * Add methods only record work; Stage hands the RAW and hidden files to the batch under their
 * final names and writes the program runs and notes into one pending-run record. Complete then
 * carries out that record and the completion steps, while Abandon deletes what was prepared and
 * runs the abandon steps. Both empty the state as they go, so a second call, or the destructor
 * afterwards, does nothing.
 */
#include "services/DeliveryEffects.h"

#include <cstdio>

#include "queue/DeliveryBatch.h"
#include "services/AutoResponder.h"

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
    // A null raw adds nothing, not even its callbacks.
    if (!raw) return;
    raws_.push_back(std::move(raw));
    // A step is added only when a callback was given; done ignores the delivered path.
    if (done || failed) {
        Add(
            [done = std::move(done)](const std::string&) {
                if (done) done();
            },
            std::move(failed));
    }
}

void DeliveryEffects::AddFile(std::string staged, std::string target) {
    files_.emplace_back(std::move(staged), std::move(target));
}

void DeliveryEffects::AddRun(std::string program, bool passMessage) {
    runs_.runs.push_back({std::move(program), passMessage, std::string()});
}

void DeliveryEffects::AddAnsweredNote(std::string mailbox, std::string sender) {
    runs_.notes.push_back({AutoResponder::Today(), std::move(mailbox), std::move(sender)});
}

bool DeliveryEffects::Stage(DeliveryBatch& batch, const std::string& delivered,
                            const std::string& recordDir) {
    // raws_ is emptied before the loop, so an Abandon on failure does not touch raws already
    // handed to batch.
    std::vector<std::unique_ptr<StagedFile>> raws = std::move(raws_);
    raws_.clear();
    for (std::unique_ptr<StagedFile>& raw : raws) {
        std::string dir = raw->Directory();
        std::string staged = raw->Release();
        // An empty name from Release counts as failure: staging stops and everything else prepared
        // is abandoned.
        if (staged.empty()) {
            Abandon();
            return false;
        }
        batch.AddStaged(staged, dir, "KV", ".RAW");
    }
    for (const auto& [hidden, target] : files_) batch.AddStagedAs(hidden, target);
    files_.clear();
    if (!runs_.Empty()) {
        // The delivered copy's final path is first known here, so every run gets it now.
        for (PendingRun::Run& r : runs_.runs) r.message = delivered;
        StagedFile out;
        std::string staged;
        // The record is written under a temporary name and joined to the same unit, receiving its
        // PendingRun::kPrefix name at commit.
        if (out.Open(recordDir, ".TMP") && out.Write(runs_.Encode())) staged = out.Release();
        if (staged.empty()) {
            Abandon();
            return false;
        }
        record_ = batch.AddStaged(staged, recordDir, PendingRun::kPrefix, PendingRun::kExtension);
    }
    return true;
}

void DeliveryEffects::Complete(const std::string& delivered) {
    raws_.clear();
    files_.clear();
    if (!record_.empty()) {
        // The commit made the record durable, so it is carried out now by its final name, then
        // forgotten.
        runs_.CarryOut(server_, record_);
        record_.clear();
    }
    runs_ = PendingRun();
    // Steps are moved out and steps_ cleared before any runs, so each step runs at most once.
    std::vector<Step> steps = std::move(steps_);
    steps_.clear();
    for (Step& s : steps) {
        if (s.complete) s.complete(delivered);
    }
}

void DeliveryEffects::Abandon() {
    for (std::unique_ptr<StagedFile>& raw : raws_) raw->Discard();
    raws_.clear();
    for (const auto& file : files_) std::remove(file.first.c_str());
    files_.clear();
    runs_ = PendingRun();
    record_.clear();
    std::vector<Step> steps = std::move(steps_);
    steps_.clear();
    for (Step& s : steps) {
        if (s.abandon) s.abandon();
    }
}

}  // namespace korvane
