#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace korvane {

class DeliveryBatch;

// The replies of one command message on their way out. Each reply is written whole under a
// temporary name in the RAW directory ("~kv....TMP", which the converter never takes and
// start-up removes) and held here; Stage joins them all to the unit of a DeliveryBatch that
// removes the command message, where each gets its "KV....RAW" name. So a crash either keeps
// the message and sends none of its replies (it is run again), or sends every reply and removes
// the message: a message is never answered twice. Replies not staged are removed.
class CommandReplies {
  public:
    CommandReplies() = default;
    ~CommandReplies();
    CommandReplies(const CommandReplies&) = delete;
    CommandReplies& operator=(const CommandReplies&) = delete;

    // A reply written and closed under the temporary name staged in the RAW directory dir.
    void Add(std::string dir, std::string staged);
    std::size_t Size() const { return replies_.size(); }

    // Joins every reply to the open unit of batch, which owns them from now on.
    void Stage(DeliveryBatch& batch);
    // Removes the replies held.
    void Discard();

  private:
    struct Held {
        std::string dir, staged;
    };
    std::vector<Held> replies_;
};

}  // namespace korvane
