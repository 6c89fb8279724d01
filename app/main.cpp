#include <cstdio>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/Korvane.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    korvane::CommandLine commandLine = korvane::CommandLine::Parse(args);
    if (!commandLine.error.empty()) {
        std::fprintf(stderr, "korvane: %s\n%s", commandLine.error.c_str(),
                     korvane::CommandLine::Usage());
        return korvane::kExitUsage;
    }
    return korvane::Korvane::Run(argc, argv, commandLine);
}
