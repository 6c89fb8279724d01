#pragma once

#include <string>
#include <vector>

namespace korvane {

// korvane [--home DIR] [--headless] [--command NAME|NUMBER] [--version] [--help]
// korvane [--home DIR] ADMINISTRATION WORDS... (account add ann --name "Ann Example", ...)
struct ProgramArguments {
    std::string home;  // empty: $KORVANE_HOME, else the current directory
    bool headless = false;
    std::string command;  // non-empty: hand this command to the running instance
    bool version = false;
    bool help = false;
    // The first word that is not an option and every word after it: an administration request.
    std::vector<std::string> admin;
    std::string error;  // non-empty when the arguments were not understood

    static ProgramArguments Parse(const std::vector<std::string>& args);
    static const char* Usage();
    static const char* CheckConfigUsage();
};

}  // namespace korvane
