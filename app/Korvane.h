#pragma once

#include "app/CommandLine.h"

namespace korvane {

// The application: resolves the home, keeps one server per home, chooses the windowed or the
// headless console, runs the router on the event loop and takes it down in order.
class Korvane {
  public:
    // Runs the process for a parsed command line; the process's exit code.
    static int Run(int argc, char** argv, const CommandLine& commandLine);

  private:
    static int SendCommand(int argc, char** argv, const std::string& home,
                           const std::string& command);
    static int Serve(int argc, char** argv, const std::string& home, bool headless);
};

}  // namespace korvane
