#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/FlushWorker.h"
#include "platform/UnnamedFile.h"
#include "queue/MessageFileName.h"

namespace korvane {

namespace platform {
class MessageWindow;
}

// Received messages on their way into the mail spool. A session writes each copy of a message
// into a file without a name (platform::UnnamedFile), or where the file system cannot make one
// under a staged name the router never takes (".kv...tmp"), and hands the transaction here with
// the copies' final names held back. Every transaction handed in while the loop turns, or while
// the previous commit is running, goes to the flush worker as ONE group commit: the data is
// flushed, each copy linked or renamed to its final "KVnnnn.MSG" name and the spool directory
// flushed. Only then is the session told "saved", so a message is durable before its 250 and the
// disk is flushed a few times for many messages instead of once per message. A transaction with any
// copy that did not reach its name keeps none: its other copies are removed again. The data
// file goes once the outcome is known, in either case.
class SpoolCommitter {
  public:
    // One copy: written and closed under staged, or written into unnamed (a file without a
    // name yet, which then gets its final name by a link); name is the final name held back
    // for it. A file that replaces another with the transaction names that file in replaces
    // instead (the ids of collected messages): it is renamed over it once the copies are in
    // place.
    struct Copy {
        std::string staged;
        ReservedName name;
        std::string replaces = {};
        platform::UnnamedFile unnamed = {};
    };
    using Done = std::function<void(bool saved)>;

    explicit SpoolCommitter(platform::FlushWorker& worker);
    // Transactions not yet handed to the worker are dropped with their files; no answer comes
    // after this.
    ~SpoolCommitter();
    SpoolCommitter(const SpoolCommitter&) = delete;
    SpoolCommitter& operator=(const SpoolCommitter&) = delete;

    // Files that go with the transaction being submitted, in its commit (the read-only
    // warning of a post that the list expansion just prepared); asked at each Submit.
    void SetCompanions(std::function<std::vector<Copy>()> companions) {
        companions_ = std::move(companions);
    }

    // Takes a transaction's copies and its data file; done runs on the loop once the outcome
    // is known, unless Forget(ticket) was called first. Returns the ticket (never 0).
    unsigned Submit(std::vector<Copy> copies, std::string dataFile, Done done);
    // The session no longer waits for the answer. A transaction not yet handed to the worker is
    // dropped with its files (its client was never told "saved"); one already being committed
    // runs to its end.
    void Forget(unsigned ticket);

    // Transactions waiting for a commit or in one.
    std::size_t Pending() const;
    // Group commits handed to the worker so far (for tests and the benchmark figures).
    long Commits() const { return commits_; }
    // Transactions those commits carried.
    long Carried() const { return carried_; }

    // A new, unused staged file name in dir (which ends in "/").
    static std::string StagedName(const std::string& dir);

  private:
    struct Transaction {
        unsigned ticket = 0;
        std::vector<Copy> copies;
        std::string dataFile;
        Done done;
    };
    struct Group;

    void Schedule();
    void Start();
    void Finished(const std::shared_ptr<Group>& group, const platform::FlushResult& result);
    static void Discard(Transaction& tx);

    platform::FlushWorker::Client client_;
    std::unique_ptr<platform::MessageWindow> window_;
    std::vector<Transaction> waiting_;
    std::shared_ptr<Group> running_;  // the one commit at the worker, if any
    bool scheduled_ = false;          // a commit is posted for this turn of the loop
    bool gathering_ = false;          // the gather timer runs
    std::size_t lastGroup_ = 1;       // transactions in the last commit
    unsigned nextTicket_ = 0;
    long commits_ = 0;
    std::function<std::vector<Copy>()> companions_;
    long carried_ = 0;
};

}  // namespace korvane
