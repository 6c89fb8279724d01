#include "net/SpoolCommitter.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "base/FileHelpers.h"
#include "base/Strings.h"
#include "platform/MessageWindow.h"

namespace korvane {

namespace {
constexpr int kCommitNow = 1;
constexpr int kGatherTimer = 1;
// How long a commit waits for the rest of a busy moment's transactions.
constexpr int kGatherMs = 2;
}  // namespace

struct SpoolCommitter::Group {
    std::vector<Transaction> transactions;
};

SpoolCommitter::SpoolCommitter(platform::FlushWorker& worker)
    : client_(worker),
      window_(std::make_unique<platform::MessageWindow>(
          [this](int, std::uintptr_t, std::intptr_t) { Start(); }, [this](int) { Start(); })) {}

SpoolCommitter::~SpoolCommitter() {
    window_.reset();
    for (Transaction& tx : waiting_) Discard(tx);
    // A running commit finishes at the worker; its files stay where it puts them (a message
    // that reached its name is routed, one that did not is removed at the next start).
}

std::string SpoolCommitter::StagedName(const std::string& dir) {
    static unsigned long counter = 0;
    static const unsigned long pid = static_cast<unsigned long>(::getpid());
    return text::Format("%s.kv%lx-%lu.tmp", dir.c_str(), pid, ++counter);
}

std::size_t SpoolCommitter::Pending() const {
    return waiting_.size() + (running_ ? running_->transactions.size() : 0);
}

unsigned SpoolCommitter::Submit(std::vector<Copy> copies, std::string dataFile, Done done) {
    if (++nextTicket_ == 0) ++nextTicket_;
    if (companions_) {
        for (Copy& c : companions_()) copies.push_back(std::move(c));
    }
    waiting_.push_back(
        Transaction{nextTicket_, std::move(copies), std::move(dataFile), std::move(done)});
    Schedule();
    return nextTicket_;
}

void SpoolCommitter::Forget(unsigned ticket) {
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if (it->ticket != ticket) continue;
        Discard(*it);
        waiting_.erase(it);
        return;
    }
    if (!running_) return;
    for (Transaction& tx : running_->transactions) {
        if (tx.ticket == ticket) tx.done = nullptr;
    }
}

// A commit costs a disk flush whatever its size, so transactions go together: those ending in
// one turn of the loop, and while a commit runs, all that end until it is back. After a busy
// commit the next one waits a moment (kGatherMs) for as many transactions as the last one
// carried, since their sessions are only a few replies behind; a lone session never waits.
void SpoolCommitter::Schedule() {
    if (running_ || waiting_.empty()) return;
    if (waiting_.size() >= lastGroup_) {
        if (gathering_) window_->KillTimer(kGatherTimer);
        gathering_ = false;
        if (!scheduled_) window_->Post(kCommitNow);
        scheduled_ = true;
    } else if (!gathering_ && !scheduled_) {
        gathering_ = window_->SetTimer(kGatherTimer, kGatherMs);
        if (!gathering_) {
            window_->Post(kCommitNow);
            scheduled_ = true;
        }
    }
}

void SpoolCommitter::Start() {
    scheduled_ = false;
    if (gathering_) window_->KillTimer(kGatherTimer);
    gathering_ = false;
    if (running_ || waiting_.empty()) return;
    lastGroup_ = waiting_.size();
    auto group = std::make_shared<Group>();
    group->transactions = std::move(waiting_);
    waiting_.clear();
    std::vector<platform::FlushEntry> entries;
    int unit = 0;
    for (const Transaction& tx : group->transactions) {
        // A transaction's copies (and its read-only warnings) stand or fall together.
        for (const Copy& copy : tx.copies) {
            bool replace = !copy.replaces.empty();
            entries.push_back(
                {copy.staged, replace ? copy.replaces : copy.name.Path(), {}, unit, true, replace});
            if (copy.unnamed.Descriptor() >= 0) {
                entries.back().staged = copy.unnamed.Label();
                entries.back().fd = copy.unnamed.Descriptor();
            }
        }
        ++unit;
    }
    running_ = group;
    ++commits_;
    carried_ += static_cast<long>(group->transactions.size());
    client_.Submit(std::move(entries),
                   [this, group](const platform::FlushResult& result) { Finished(group, result); });
}

void SpoolCommitter::Finished(const std::shared_ptr<Group>& group,
                              const platform::FlushResult& result) {
    running_.reset();
    std::size_t index = 0;
    std::vector<std::pair<Done, bool>> answers;
    for (Transaction& tx : group->transactions) {
        bool saved = result.flushed;
        std::size_t first = index;
        for (std::size_t i = 0; i < tx.copies.size(); ++i, ++index) {
            if (index >= result.errors.size() || result.errors[index] != 0) saved = false;
        }
        // A transaction is kept whole or not at all: copies that reached their names go again
        // when another did not (the client will send the message once more).
        for (std::size_t i = 0; i < tx.copies.size(); ++i) {
            Copy& copy = tx.copies[i];
            bool inPlace =
                first + i < result.errors.size() && result.errors[first + i] == 0 && result.flushed;
            if (!inPlace) {
                if (!copy.staged.empty()) std::remove(copy.staged.c_str());
            } else if (!saved && copy.replaces.empty()) {
                std::remove(copy.name.Path().c_str());
            }
            copy.unnamed.Close();  // one that got no name is gone now
            copy.name.Release();
        }
        if (!tx.dataFile.empty()) std::remove(tx.dataFile.c_str());
        if (tx.done) answers.emplace_back(std::move(tx.done), saved);
    }
    group->transactions.clear();
    // The next group goes to the worker before the answers run, so sessions that answer and
    // end a new message at once find it gathering.
    Schedule();
    for (auto& [done, saved] : answers) done(saved);
}

void SpoolCommitter::Discard(Transaction& tx) {
    for (Copy& copy : tx.copies) {
        if (!copy.staged.empty()) std::remove(copy.staged.c_str());
        copy.unnamed.Close();
        copy.name.Release();
    }
    if (!tx.dataFile.empty()) std::remove(tx.dataFile.c_str());
    tx.copies.clear();
}

}  // namespace korvane
