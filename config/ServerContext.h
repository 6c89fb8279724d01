#pragma once

#include <functional>
#include <string>

namespace korvane {

class Setup;
namespace platform {
class FileCache;
}

// What a module needs of the running server, handed in by its caller: the program directory
// (the home, ending in "/"), the configuration (null before start-up creates it) and the one
// entry point for event lines (the router's Display), and the cache through which the tables
// read for every message are read (null: each use reads the file).
struct ServerContext {
    std::string programDir = "./";
    const Setup* setup = nullptr;
    std::function<void(const std::string&)> display;
    platform::FileCache* files = nullptr;

    void Display(const std::string& text) const {
        if (display) display(text);
    }
};

// The same values kept process-wide, for the modules that still reach them there. The router
// fills these in at start-up; new code takes a ServerContext as a parameter.
namespace context {

const std::string& ProgramDir();
void SetProgramDir(std::string dir);

// The configuration object (the process-wide SetupParms); null before start-up creates it.
Setup* SetupParms();
void SetSetupParms(Setup* setup);

// Shows an event line in the status window and the log (the router's Display).
void Display(const std::string& text);
void SetDisplay(std::function<void(const std::string&)> display);

// The process-wide values as one ServerContext.
ServerContext Current();

}  // namespace context

}  // namespace korvane
