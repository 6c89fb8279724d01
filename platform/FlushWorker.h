#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace korvane::platform {

class SpareFiles;

// A group commit: files written under temporary names become durable under their final names
// together, paying a few disk flushes for the whole group instead of one per file. Entries are
// grouped in units (the entries sharing a unit number, or an entry on its own): a unit's targets
// appear and its originals go together, or none of it happens. For the group as a whole:
//   0. when units take originals away and the worker keeps a journal (UseJournal), the units
//      are written to the journal (CommitJournal), which is flushed with the data in step 1;
//   1. the staged files' data is flushed to the disk (fsync each, or syncfs once per file
//      system for a large group);
//   2. each staged file is renamed to its final name, never replacing a file already there
//      (except an entry marked replace, renamed over its target after the unit's other names);
//      a unit in which one rename fails has its other renames undone;
//   3. the directories that received final names are flushed, so the names survive a crash;
//   4. the originals of the units now in place leave their directory (a routing pass's spool
//      files, a RAW pass's RAW files; none for received mail): queue files are moved into a
//      hidden ".kvtrash/" directory beside them, and the worker keeps them as spare files to be
//      written over (SpareFiles) or frees them, when it has no commit to run (on a file system
//      that discards freed blocks at once an unlink costs up to a millisecond; the move does
//      not, so freeing space never holds up mail); others (a RAW file's attachments) are
//      deleted;
//   5. the journal is emptied.
// A crash at any moment leaves each unit either whole under its final names or only in its
// original place (and its staged files, under names no reader takes): never lost, never
// partial. With a journal, a crash between steps 1 and 5 is finished at the next start
// (CommitJournal::Recover), so not even the units of the group in flight are delivered twice.
struct FlushEntry {
    std::string staged;    // written and closed, under a temporary name; empty: none
    std::string target;    // where it is to appear; empty: flush only, no rename
    std::string original;  // deleted once the unit is durable; empty: none
    int unit = -1;         // entries with one unit number (>= 0) stand or fall together
    bool trash = true;     // the original is a queue file, set aside and freed later
    // staged takes the place of the file at target (a table rewritten whole with the unit, such
    // as the ids of collected messages). It is renamed last in its unit, so a unit that stops
    // before it keeps the old file and can be taken back; one such entry per unit, in a unit
    // that takes no originals away (a journal cannot undo a replacement).
    bool replace = false;
    // staged is an unnamed file (UnnamedFile) open at this descriptor, which its owner keeps
    // open until the commit is reported: it is flushed through the descriptor and linked to
    // target (a unit that cannot have all its names has it unlinked again). Only in units that
    // take no originals away: a journal could not find the file again.
    int fd = -1;
};

// Commits that go first on a shared disk: the worker that leads (received mail, whose sessions
// wait for their 250) marks each commit from hand-in to end; a worker that follows (a routing
// pass) waits before each of its own while one is marked, for kMaxWait at most, so a flood of
// routing writes never stands between a client and its reply, and routing never starves.
class CommitPriority {
  public:
    static constexpr int kMaxWaitMs = 5;
    void Begin();
    void End();
    // Waits until no marked commit is left, or kMaxWaitMs have passed.
    void WaitQuiet();

  private:
    std::mutex mutex_;
    std::condition_variable quiet_;
    int busy_ = 0;
};

struct FlushResult {
    bool flushed = false;     // step 1 succeeded; otherwise nothing was renamed or deleted
    std::vector<int> errors;  // per entry: 0 when in place (and its original gone), else errno
    std::vector<std::string> trash;  // originals moved aside, to be freed
    bool halted = false;             // stopped at a crash point (tests): nothing after it ran
};

// Points where a crash test has the worker stop a commit, as a kill there would (HaltAt).
enum class CommitHalt {
    kNever,
    kBeforeCommit,      // nothing of the commit is done
    kAfterRenames,      // the final names are in place; the originals are still there
    kBeforeJournalEnd,  // everything is done but the journal is still full
};

// One thread that runs group commits in the order they were handed in, so the event loop never
// waits for a disk. Each completion is reported back on the loop thread, to the Client that
// handed the job in; a Client that is destroyed, or a worker that is destroyed, drops the
// completions still pending (the jobs themselves still run to their end: a commit that was
// started is finished, so nothing is left half done).
class FlushWorker {
  public:
    using Done = std::function<void(const FlushResult&)>;

    // Created on the loop thread, which receives the completions. eachFile: every staged file
    // is flushed on its own, never the whole file system at once (which is cheaper for a large
    // group, but waits for whatever else the file system has to write: a commit of received
    // mail must not wait for the mailboxes a routing pass is filling).
    explicit FlushWorker(bool eachFile = false);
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
        // Hands the removal of files to the worker (RemoveFiles), reported like a commit.
        void Remove(std::vector<std::string> paths, Done done);
        // Jobs handed in whose completion has not been reported yet.
        int Pending() const;

        struct State;  // shared with the completions on their way back

      private:
        FlushWorker& worker_;
        std::shared_ptr<State> state_;
    };

    // This worker's commits lead (marked in priority) or follow (wait for the marked ones); the
    // priority is shared by the workers, so either may go first.
    void Lead(std::shared_ptr<CommitPriority> priority);
    void Follow(std::shared_ptr<CommitPriority> priority);

    // Runs on the loop thread when a commit handed in takes more messages out of their queues
    // (units with originals) than any before it: the most that a stop of the server could find
    // in flight, for the log.
    void SetOnLargestGroup(std::function<void(std::size_t messages)> said);

    // From now on, commits whose units take originals away are journaled in the file at path
    // (recovered first, with CommitJournal::Recover, by the caller); false when it cannot be
    // opened (commits then run without one, as commits of received mail always do).
    bool UseJournal(const std::string& path);

    // For crash tests: the next commit stops at point, as the process would if it were killed
    // there: nothing after it is done or reported, and the worker runs no other commit and
    // frees nothing from then on (jobs handed in later are dropped when the worker goes).
    void HaltAt(CommitHalt point);

    // Frees every file in each directory (a ".kvtrash/" left by an earlier run) when the
    // worker has no commit to run.
    void FreeContents(const std::vector<std::string>& dirs);
    // Frees the files (moved out of every queue already) when the worker has no commit to run.
    void FreeFiles(std::vector<std::string> paths);
    // The files freed from the queues, kept to be written over (see SpareFiles): a file moved
    // aside by a commit, by FreeFiles or found by FreeContents becomes a spare instead of being
    // deleted where there is room.
    SpareFiles& Spares();
    // Files freed and still waiting to be freed (for a benchmark or a test that waits).
    bool FreeingDone() const;

    // The hidden directory beside a file where its original is moved: dir + ".kvtrash/".
    static std::string TrashDirFor(const std::string& path);
    // Moves a queue file into the trash directory beside it (made when it is not lastMade,
    // which then names it): the path it has there, or empty when it could not be moved.
    static std::string SetAside(const std::string& path, std::string& lastMade);
    // Runs one group commit right here (the worker thread uses it; so can a test); the
    // originals are left in result.trash, not freed. journalFd: the open journal, or -1.
    // halt: where a crash test stops the commit; eachFile: flush file by file (fsync) rather
    // than the whole file system (syncfs).
    static FlushResult Commit(const std::vector<FlushEntry>& entries, int journalFd = -1,
                              CommitHalt halt = CommitHalt::kNever, bool eachFile = false);
    // Takes files out of their directories for good, right here: each is moved into the trash
    // directory beside it (freed or kept as a spare later) or, where it cannot be, deleted;
    // then the directories they left are flushed, so the removal survives a crash. errors per
    // path: 0 when it is gone (or was gone already), else errno; the moved files in trash.
    static FlushResult RemoveFiles(const std::vector<std::string>& paths);
    // Renames a file without ever replacing one at the new name; 0 or errno (EEXIST).
    static int RenameNoReplace(const std::string& from, const std::string& to);
    // Gives the unnamed file open at fd the name to, never replacing a file; 0 or errno.
    static int LinkUnnamed(int fd, const std::string& to);

  private:
    void NoteGroup(const std::vector<FlushEntry>& entries);

    class Impl;
    std::unique_ptr<Impl> impl_;
    std::function<void(std::size_t)> onLargestGroup_;
    std::size_t largestGroup_ = 0;
};

}  // namespace korvane::platform
