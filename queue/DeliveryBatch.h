#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/FlushWorker.h"

namespace korvane {

// A routing pass's deliveries on their way to their final names, made durable as one group.
// Each delivery is written first as a hidden file in its target directory (".kv" + a unique
// part + ".tmp": a dot-file, which no reader of a mailbox or a queue directory takes for a
// message), while its final name (the lowest free number) is held back for it. Commit hands
// the group to the flush worker, which flushes the data, renames every file to its final name
// without replacing anything, flushes the directories and only then deletes the originals.
// Entries are grouped in units that stand or fall together (platform::FlushEntry): a delivery
// of one original with the RAW files and attachments that go with it, or a RAW file with the
// messages converted from it. A crash at any moment leaves each unit whole in place or still
// only in its original place (the flush worker's journal finishes a commit that was under way);
// start-up removes leftover hidden files (RemoveLeftovers).
class DeliveryBatch {
  public:
    static constexpr std::size_t kMaxPending = 512;

    struct Outcome {
        std::string target;    // the final name
        std::string original;  // the file deleted once target was durable
        int error = 0;         // 0: in place and original gone; else errno, original kept
    };
    // flushed: false when the data could not be flushed (nothing was renamed or deleted).
    using Done = std::function<void(const std::vector<Outcome>& outcomes, bool flushed)>;

    DeliveryBatch();
    // Removes what was added and never committed.
    ~DeliveryBatch();
    DeliveryBatch(const DeliveryBatch&) = delete;
    DeliveryBatch& operator=(const DeliveryBatch&) = delete;

    // Adds a delivery of source into dir under prefix + number + extension; original (may be
    // empty) goes once the delivery is durable. takeSource: source is a file of our own (a
    // converted work file) that may be moved instead of copied. Returns the final name, or
    // empty with *error set when nothing could be staged (source is then untouched).
    // A delivery with an original begins a new unit; one without joins the open unit.
    std::string Add(const std::string& source, bool takeSource, const std::string& dir,
                    const std::string& prefix, const std::string& extension,
                    const std::string& original, int* error = nullptr);
    // The same for a delivery already written in dir under a hidden name
    // (StagedFile::OpenHidden): the batch owns that file from now on and renames it to its final
    // name in the commit, with no move before.
    std::string AddWritten(const std::string& staged, const std::string& dir,
                           const std::string& prefix, const std::string& extension,
                           const std::string& original);
    // Begins a new unit: what is added next stands or falls together.
    void StartUnit();
    // Joins a file written under a temporary name in dir (which no reader takes) to the open
    // unit; the batch owns it from now on. It is renamed to a name reserved now (prefix, number,
    // extension) and that name is returned.
    std::string AddStaged(const std::string& staged, const std::string& dir,
                          const std::string& prefix, const std::string& extension);
    // The same for a file whose final name target the caller holds for it.
    void AddStagedAs(const std::string& staged, const std::string& target);
    // A file that goes with the open unit's originals; trash: a queue file (set aside and freed
    // later) rather than a file deleted at once.
    void AddRemoval(const std::string& path, bool trash);
    std::size_t Size() const;
    // Takes back the entries added after the batch held size entries (their hidden files are
    // removed and their names freed): a caller whose group of deliveries could not be staged
    // whole stages none of it.
    void TruncateTo(std::size_t size);
    bool Full() const { return Size() >= kMaxPending; }
    bool Empty() const { return Size() == 0; }

    // Hands everything added so far to the worker; the batch is empty again afterwards. done
    // runs on the loop thread with every entry's outcome (a failed entry's hidden file has been
    // removed by then), unless client is destroyed first.
    void Commit(platform::FlushWorker::Client& client, Done done);

    // Deletes hidden delivery files left in dir by a run that ended before its commit.
    static int RemoveLeftovers(const std::string& dir);

  private:
    struct Pending;
    std::shared_ptr<Pending> pending_;
};

}  // namespace korvane
