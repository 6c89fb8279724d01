#pragma once

#include <functional>
#include <string>

namespace korvane {

class Setup;

// What every part of the server reaches process-wide: the program directory (the home,
// ending in "/"), the configuration object, and the one entry point for event lines. The
// router fills these in at start-up; tests fill them in for their fixtures.
namespace context {

const std::string& ProgramDir();
void SetProgramDir(std::string dir);

// The configuration object (the process-wide SetupParms); null before start-up creates it.
Setup* SetupParms();
void SetSetupParms(Setup* setup);

// Shows an event line in the status window and the log (the router's Display).
void Display(const std::string& text);
void SetDisplay(std::function<void(const std::string&)> display);

}  // namespace context

}  // namespace korvane
