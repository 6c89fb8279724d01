#pragma once

#include <cstdint>

namespace korvane::platform {

// The turns of the event loop: a number that changes each time the loop wakes up (and each time
// it is about to wait), so one turn is a stretch of work in which the loop does not wait. A file
// checked in the current turn need not be checked again in it: the settings and tables read many
// times while one batch of socket events is handled cost one stat instead of one per use. A
// change this process makes to a file (AtomicFile, a profile write) starts a new turn, so nothing
// it writes is missed; another program's edit counts from the next turn, as with one look per
// message.
//
// Only the loop thread sees turns, and only while EventLoop::Run counts them; elsewhere (tests,
// command-line tools, worker threads) Current() is 0 and every use looks at the file again.
class LoopTurn {
  public:
    // Counts the turns of the calling thread's event loop (its dispatcher must exist).
    static void Start();
    static void Stop();
    // The current turn on the loop thread while counted; 0 otherwise.
    static std::uint64_t Current();
    // This process changed a file: what was checked in the current turn is checked again.
    static void Changed();
};

}  // namespace korvane::platform
