#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvane::platform {

// A group commit: files written under temporary names become durable under their final names
// together, paying a few disk flushes for the whole group instead of one per file. For each
// entry, in this order for the group as a whole:
//   1. the staged files' data is flushed to the disk (fsync each, or syncfs once per file
//      system for a large group);
//   2. each staged file is renamed to its final name, never replacing a file already there;
//   3. the directories that received final names are flushed, so the names survive a crash;
//   4. the originals of the entries now in place leave their directory (a routing pass's spool
//      files; none for received mail): they are moved into a hidden ".kvtrash/" directory
//      beside them, and the worker frees them when it has no commit to run. On a file system
//      that discards freed blocks at once an unlink costs up to a millisecond; the move does
//      not, so freeing space never holds up mail.
// A crash at any moment leaves each message either whole under its final name or only in its
// original place (and its staged file, under a name no reader takes): never lost, never partial.
struct FlushEntry {
    std::string staged;    // written and closed, under a temporary name
    std::string target;    // where it is to appear; empty: flush only, no rename
    std::string original;  // deleted once target is durable; empty: none
};

struct FlushResult {
    bool flushed = false;     // step 1 succeeded; otherwise nothing was renamed or deleted
    std::vector<int> errors;  // per entry: 0 when in place (and its original gone), else errno
    std::vector<std::string> trash;  // originals moved aside, to be freed
};

// One thread that runs group commits in the order they were handed in, so the event loop never
// waits for a disk. Each completion is reported back on the loop thread, to the Client that
// handed the job in; a Client that is destroyed, or a worker that is destroyed, drops the
// completions still pending (the jobs themselves still run to their end: a commit that was
// started is finished, so nothing is left half done).
class FlushWorker {
  public:
    using Done = std::function<void(const FlushResult&)>;

    // Created on the loop thread, which receives the completions.
    FlushWorker();
    // Finishes the jobs handed in, then stops the thread; no completion is reported after.
    ~FlushWorker();
    FlushWorker(const FlushWorker&) = delete;
    FlushWorker& operator=(const FlushWorker&) = delete;

    // The handle of one owner (a routing pass, an SMTP session).
    class Client {
      public:
        explicit Client(FlushWorker& worker);
        ~Client();
        Client(const Client&) = delete;
        Client& operator=(const Client&) = delete;

        // Hands a group commit to the worker; done runs later on the loop thread, unless this
        // client or the worker is destroyed first.
        void Submit(std::vector<FlushEntry> entries, Done done);
        // Jobs handed in whose completion has not been reported yet.
        int Pending() const;

        struct State;  // shared with the completions on their way back

      private:
        FlushWorker& worker_;
        std::shared_ptr<State> state_;
    };

    // Frees every file in each directory (a ".kvtrash/" left by an earlier run) when the
    // worker has no commit to run.
    void FreeContents(const std::vector<std::string>& dirs);
    // Files freed and still waiting to be freed (for a benchmark or a test that waits).
    bool FreeingDone() const;

    // The hidden directory beside a file where its original is moved: dir + ".kvtrash/".
    static std::string TrashDirFor(const std::string& path);
    // Runs one group commit right here (the worker thread uses it; so can a test); the
    // originals are left in result.trash, not freed.
    static FlushResult Commit(const std::vector<FlushEntry>& entries);
    // Renames a file without ever replacing one at the new name; 0 or errno (EEXIST).
    static int RenameNoReplace(const std::string& from, const std::string& to);

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace korvane::platform
