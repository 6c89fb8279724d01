#pragma once

#include <string>
#include <vector>

namespace korvane {

// Makes a routing pass's copies durable before their originals go, without paying one disk
// flush per message: copies are recorded as they are made, and Commit flushes each file
// system that received copies once, then deletes the originals. A crash before Commit leaves
// the originals in place (the message is delivered again at worst, never lost).
class DeliveryBatch {
  public:
    static constexpr std::size_t kMaxPending = 256;

    ~DeliveryBatch();

    // A complete copy now exists at copy; original is deleted once the copy is on disk.
    void Add(const std::string& copy, const std::string& original);
    bool Full() const { return pending_.size() >= kMaxPending; }
    bool Empty() const { return pending_.empty(); }

    // Flushes and deletes the originals. When the flush fails, the copies are removed and
    // the originals kept (returns false).
    bool Commit();

  private:
    struct Entry {
        std::string copy;
        std::string original;
    };
    std::vector<Entry> pending_;
};

}  // namespace korvane
