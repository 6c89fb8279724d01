#include "queue/DeliveryBatch.h"

#include <set>

#include "platform/FileSync.h"
#include "queue/MessageFileName.h"

namespace korvane {

DeliveryBatch::~DeliveryBatch() {
    Commit();
}

void DeliveryBatch::Add(const std::string& copy, const std::string& original) {
    pending_.push_back({copy, original});
}

bool DeliveryBatch::Commit() {
    if (pending_.empty()) return true;
    std::vector<std::string> copies;
    copies.reserve(pending_.size());
    for (const Entry& e : pending_) copies.push_back(e.copy);
    bool ok = platform::FileSync::SyncFileSystems(copies);
    for (const Entry& e : pending_) {
        if (ok) {
            DeleteMessageFile(e.original);
        } else {
            DeleteMessageFile(e.copy);
        }
    }
    pending_.clear();
    return ok;
}

}  // namespace korvane
