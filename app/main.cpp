#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/Korvane.h"
#include "app/ProgramArguments.h"

int main(int argc, char** argv) {
    // Mailboxes, messages, queues and tables hold private mail and passwords: what the server
    // creates is its owner's alone, except where a mode is chosen (the home 0750, the log 0640).
    ::umask(077);
    std::vector<std::string> args(argv + 1, argv + argc);
    korvane::ProgramArguments commandLine = korvane::ProgramArguments::Parse(args);
    if (!commandLine.error.empty()) {
        std::fprintf(stderr, "korvane: %s\n%s", commandLine.error.c_str(),
                     korvane::ProgramArguments::Usage());
        return korvane::kExitUsage;
    }
    return korvane::Korvane::Run(argc, argv, commandLine);
}
