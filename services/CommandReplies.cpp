/*
 * Holds staged reply files until Stage hands them all to a DeliveryBatch or Discard deletes them;
 * the destructor discards, so any reply still held is removed.
 */
#include "services/CommandReplies.h"

#include <cstdio>
#include <utility>

#include "queue/DeliveryBatch.h"

namespace korvane {

CommandReplies::~CommandReplies() {
    Discard();
}

void CommandReplies::Add(std::string dir, std::string staged) {
    replies_.push_back({std::move(dir), std::move(staged)});
}

void CommandReplies::Stage(DeliveryBatch& batch) {
    for (const Held& reply : replies_) batch.AddStaged(reply.staged, reply.dir, "KV", ".RAW");
    // Cleared after handing over, so the destructor does not delete files the batch now owns.
    replies_.clear();
}

void CommandReplies::Discard() {
    for (const Held& reply : replies_) std::remove(reply.staged.c_str());
    replies_.clear();
}

}  // namespace korvane
