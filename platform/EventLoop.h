#pragma once

namespace korvane::platform {

// The one event loop of the process (Qt's). The application object must exist before Run.
class EventLoop {
  public:
    // Runs until Quit; returns the exit code given to Quit.
    static int Run();
    static void Quit(int exitCode);
    // Handles the events that are waiting now, without blocking (used by tests and commands).
    static void ProcessPending();
};

}  // namespace korvane::platform
