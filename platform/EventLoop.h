#pragma once

#include "platform/LoopTurn.h"

namespace korvane::platform {

// The one event loop of the process (Qt's), and the count of its turns, which what reads files
// on the loop is handed (Turns). The application object must exist before Run.
class EventLoop {
  public:
    // Runs until Quit, counting the turns meanwhile; returns the exit code given to Quit.
    int Run();
    LoopTurn& Turns() { return turns_; }

    static void Quit(int exitCode);
    // Handles the events that are waiting now, without blocking (used by tests and commands).
    static void ProcessPending();

  private:
    LoopTurn turns_;
};

}  // namespace korvane::platform
