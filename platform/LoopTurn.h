#pragma once

#include <QMetaObject>
#include <atomic>
#include <cstdint>
#include <thread>

namespace korvane::platform {

// The turns of the event loop: a number that changes each time the loop wakes up (and each time
// it is about to wait), so one turn is a stretch of work in which the loop does not wait. A file
// checked in the current turn need not be checked again in it: the settings and tables read many
// times while one batch of socket events is handled cost one stat instead of one per use. A
// change this process makes to a file (AtomicFile, a profile write) starts a new turn, so nothing
// it writes is missed; another program's edit counts from the next turn, as with one look per
// message.
//
// The event loop owns one and counts its turns while it runs; what reads files on the loop is
// handed it. Only the loop thread sees turns, and only while they are counted; elsewhere (worker
// threads, and tests and command-line tools, which have none to hand) Current() is 0 and every
// use looks at the file again.
class LoopTurn {
  public:
    LoopTurn() = default;
    ~LoopTurn();
    LoopTurn(const LoopTurn&) = delete;
    LoopTurn& operator=(const LoopTurn&) = delete;

    // Counts the turns of the calling thread's event loop (its dispatcher must exist) until
    // Stop or the end of this object.
    void Start();
    void Stop();
    // The current turn on the loop thread while counted; 0 otherwise.
    std::uint64_t Current() const;
    // This process changed a file: what was checked in the current turn is checked again.
    void Changed();

    // True when the local time zone is to be looked at again: once per turn on the loop
    // thread, at every call elsewhere (LocalTime).
    bool ZoneDue();

    // Advances turns when there are any (null: none counted).
    static void Changed(LoopTurn* turns) {
        if (turns != nullptr) turns->Changed();
    }
    // turns->Current(), or 0 without turns.
    static std::uint64_t Current(const LoopTurn* turns) {
        return turns != nullptr ? turns->Current() : 0;
    }

  private:
    void Next();

    std::atomic<std::uint64_t> turn_{1};
    std::atomic<bool> counting_{false};
    std::atomic<std::thread::id> loopThread_{};
    std::uint64_t zoneTurn_ = 0;  // the turn the zone was last looked at in (loop thread only)
    QMetaObject::Connection awake_;
    QMetaObject::Connection aboutToBlock_;
};

}  // namespace korvane::platform
