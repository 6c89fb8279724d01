/*
 * Stages deliveries as hidden files and records each with its target name and original in a shared
 * Pending record, which Commit hands to the flush worker. Add moves or copies the source under a
 * hidden name, then AddWritten reserves the final name through ReservedName and appends a
 * FlushEntry tagged with the open unit. Every entry has a matching slot in names, so TruncateTo
 * and Commit release reservations in step with entries. Commit swaps in a fresh Pending so the
 * batch is usable at once, while the callback keeps the old one alive until the worker reports.
 * Pending's destructor removes any hidden files it still owns.
 */
#include "queue/DeliveryBatch.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/FileHelpers.h"
#include "base/Strings.h"
#include "queue/MessageFileName.h"
#include "queue/StagedFile.h"

namespace korvane {

namespace {

// Copies src into a new file at dst (never an existing one); 0 or errno.
int CopyInto(const std::string& src, const std::string& dst) {
    // Cleared so a failure that sets no errno is reported as EIO rather than a stale code.
    errno = 0;
    std::FILE* in = std::fopen(src.c_str(), "rb");
    if (!in) return errno != 0 ? errno : EIO;
    // "x" opens exclusively and fails with EEXIST on an existing file, which sends Add on to its
    // next hidden name.
    std::FILE* out = std::fopen(dst.c_str(), "wbx");
    if (!out) {
        int err = errno != 0 ? errno : EIO;
        std::fclose(in);
        return err;
    }
    char block[65536];
    int err = 0;
    std::size_t n = 0;
    while ((n = std::fread(block, 1, sizeof block, in)) > 0) {
        if (std::fwrite(block, 1, n, out) != n) {
            err = errno != 0 ? errno : EIO;
            break;
        }
    }
    // Tells a read error apart from end of file.
    if (err == 0 && std::ferror(in)) err = errno != 0 ? errno : EIO;
    std::fclose(in);
    // Closing flushes buffered data, so a close failure counts as a write failure.
    if (std::fclose(out) != 0 && err == 0) err = errno != 0 ? errno : EIO;
    // A failed copy leaves no partial hidden file.
    if (err != 0) std::remove(dst.c_str());
    return err;
}

// Moves src (a file of our own) to the new name dst when both are on one file system.
bool MoveInto(const std::string& src, const std::string& dst) {
    // When the rename fails (another file system, name taken), Add tries a copy into the same name
    // instead.
    return platform::FlushWorker::RenameNoReplace(src, dst) == 0;
}

}  // namespace

struct DeliveryBatch::Pending {
    std::vector<platform::FlushEntry> entries;
    // Index i here belongs to entries[i]; TruncateTo and Commit rely on the two staying the same
    // length.
    std::vector<ReservedName> names;  // one per entry (empty when the caller holds the name)
    int unit = -1;                    // the open unit
    int units = 0;                    // units begun so far

    // Uncommitted hidden files are removed; removal entries have no staged name and are skipped.
    ~Pending() {
        for (const platform::FlushEntry& e : entries) {
            if (!e.staged.empty()) std::remove(e.staged.c_str());
        }
    }
};

DeliveryBatch::DeliveryBatch() : pending_(std::make_shared<Pending>()) {}

DeliveryBatch::~DeliveryBatch() = default;

std::size_t DeliveryBatch::Size() const {
    return pending_->entries.size();
}

void DeliveryBatch::TruncateTo(std::size_t size) {
    auto& entries = pending_->entries;
    while (entries.size() > size) {
        if (!entries.back().staged.empty()) std::remove(entries.back().staged.c_str());
        entries.pop_back();
        pending_->names.back().Release();
        pending_->names.pop_back();
    }
}

std::string DeliveryBatch::Add(const std::string& source, bool takeSource, const std::string& dir,
                               const std::string& prefix, const std::string& extension,
                               const std::string& original, int* error) {
    std::string staged;
    int err = EEXIST;
    // Only EEXIST moves on to the next of up to 100 hidden names; any other error ends the loop at
    // once.
    for (unsigned attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
        staged = StagedFile::HiddenName(dir, attempt);
        if (takeSource && MoveInto(source, staged)) {
            err = 0;
        } else {
            err = CopyInto(source, staged);
        }
    }
    // After 100 taken names, err is still EEXIST and is the error reported.
    if (err != 0) {
        if (error) *error = err;
        return {};
    }
    return AddWritten(staged, dir, prefix, extension, original);
}

std::string DeliveryBatch::AddWritten(const std::string& staged, const std::string& dir,
                                      const std::string& prefix, const std::string& extension,
                                      const std::string& original) {
    // An original starts a new unit; otherwise the entry joins the open unit, or a first one when
    // none exists.
    if (!original.empty() || pending_->unit < 0) StartUnit();
    ReservedName name(dir, prefix, extension);
    std::string target = name.Path();
    pending_->entries.push_back({staged, target, original, pending_->unit, true});
    pending_->names.push_back(std::move(name));
    return target;
}

void DeliveryBatch::StartUnit() {
    // Units are numbered 0, 1, 2… in order of starting.
    pending_->unit = pending_->units++;
}

std::string DeliveryBatch::AddStaged(const std::string& staged, const std::string& dir,
                                     const std::string& prefix, const std::string& extension) {
    if (pending_->unit < 0) StartUnit();
    ReservedName name(dir, prefix, extension);
    std::string target = name.Path();
    pending_->entries.push_back({staged, target, std::string(), pending_->unit, true});
    pending_->names.push_back(std::move(name));
    return target;
}

void DeliveryBatch::AddStagedAs(const std::string& staged, const std::string& target) {
    if (pending_->unit < 0) StartUnit();
    pending_->entries.push_back({staged, target, std::string(), pending_->unit, true});
    pending_->names.emplace_back();
}

void DeliveryBatch::AddRemoval(const std::string& path, bool trash) {
    if (pending_->unit < 0) StartUnit();
    // A removal has no staged file or target; its path rides in the original slot so it is deleted
    // with its unit.
    pending_->entries.push_back({std::string(), std::string(), path, pending_->unit, trash});
    pending_->names.emplace_back();
}

void DeliveryBatch::Commit(platform::FlushWorker::Client& client, Done done) {
    // The caller's batch gets a fresh Pending at once; this group lives on in the callback.
    std::shared_ptr<Pending> group = std::move(pending_);
    pending_ = std::make_shared<Pending>();
    if (group->entries.empty()) {
        if (done) done({}, true);
        return;
    }
    // Copied because the group keeps its own entries to build outcomes and clean up.
    std::vector<platform::FlushEntry> entries = group->entries;
    client.Submit(std::move(entries),
                  [group, done = std::move(done)](const platform::FlushResult& result) {
                      std::vector<Outcome> outcomes;
                      outcomes.reserve(group->entries.size());
                      for (std::size_t i = 0; i < group->entries.size(); ++i) {
                          const platform::FlushEntry& e = group->entries[i];
                          // A result shorter than the batch counts each missing entry as EIO.
                          int err = i < result.errors.size() ? result.errors[i] : EIO;
                          outcomes.push_back({e.target, e.original, err});
                      }
                      // Hidden files that did not reach their names go; the names are free again.
                      for (std::size_t i = 0; i < group->entries.size(); ++i) {
                          // A renamed file no longer sits under its hidden name, so it must not be
                          // removed.
                          if (outcomes[i].error == 0) group->entries[i].staged.clear();
                      }
                      for (const platform::FlushEntry& e : group->entries) {
                          if (!e.staged.empty()) std::remove(e.staged.c_str());
                      }
                      // Emptied so Pending's destructor removes nothing a second time.
                      group->entries.clear();
                      for (ReservedName& name : group->names) name.Release();
                      if (done) done(outcomes, result.flushed);
                  });
}

int DeliveryBatch::RemoveLeftovers(const std::string& dir) {
    int removed = 0;
    std::error_code ec;
    // An empty dir means the current directory; names are appended to dir directly.
    std::filesystem::directory_iterator it(dir.empty() ? "." : dir, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (StagedFile::IsHiddenName(name) && it->is_regular_file(ec) && DeleteFile(dir + name))
            ++removed;
    }
    return removed;
}

}  // namespace korvane
