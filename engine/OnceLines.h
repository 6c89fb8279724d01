#pragma once

#include <set>
#include <string>

namespace korvane {

// Event lines about a state that lasts (a file that cannot be read, a directory that is
// missing), said once while it lasts instead of at every pass. A line is known by its key (the
// file and the reason): Once is true the first time a key is met, and again only after a round
// (a pass over a queue) in which it was not met, so a state that ends and comes back, or
// changes its reason, is said again.
class OnceLines {
  public:
    // True when the line of this key is to be shown now.
    bool Once(const std::string& key) {
        met_.insert(key);
        return shown_.insert(key).second;
    }
    // Ends a round: keys not met since the last one are forgotten.
    void EndRound() {
        shown_ = std::move(met_);
        met_.clear();
    }

  private:
    std::set<std::string> shown_;  // said, and met in this round or the last
    std::set<std::string> met_;    // met in this round
};

}  // namespace korvane
