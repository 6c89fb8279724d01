#pragma once

#include "app/ProgramArguments.h"

namespace korvane {

// The process's exit codes (the README lists them for the operator).
inline constexpr int kExitOk = 0;        // done; a second start handed over to the running server
inline constexpr int kExitFailed = 1;    // the server could not start or stopped on an error;
                                         // --command: no server runs in the home
inline constexpr int kExitUsage = 2;     // arguments not understood, unknown command name
inline constexpr int kExitRefused = 3;   // --command: the server refused the command
inline constexpr int kExitNoAnswer = 4;  // --command: taken but not answered in time
inline constexpr int kExitBusy = 5;      // --command: a queue run was already in progress

// The application: resolves the home, keeps one server per home, chooses the windowed or the
// headless console, runs the router on the event loop and takes it down in order.
class Korvane {
  public:
    // Runs the process for a parsed command line; the process's exit code.
    static int Run(int argc, char** argv, const ProgramArguments& commandLine);

  private:
    static int SendCommand(int argc, char** argv, const std::string& home,
                           const std::string& command);
    static int Serve(int argc, char** argv, const std::string& home, bool headless);
    // notAsServiceUser: why the check could not become the user the server runs as (empty:
    // it runs as that user, or as whoever started it when the home names none).
    static int CheckConfig(int argc, char** argv, const std::string& home,
                           const std::string& notAsServiceUser);
};

}  // namespace korvane
