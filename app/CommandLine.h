#pragma once

#include <string>
#include <vector>

namespace korvane {

// korvane [--home DIR] [--headless] [--command NAME|NUMBER] [--version] [--help]
struct CommandLine {
    std::string home;  // empty: $KORVANE_HOME, else the current directory
    bool headless = false;
    std::string command;  // non-empty: hand this command to the running instance
    bool version = false;
    bool help = false;
    std::string error;  // non-empty when the arguments were not understood

    static CommandLine Parse(const std::vector<std::string>& args);
    static const char* Usage();
};

}  // namespace korvane
