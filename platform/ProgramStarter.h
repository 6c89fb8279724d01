#pragma once

#include <string>
#include <vector>

namespace korvane::platform {

// Starts an external program without waiting for it, as the server starts its inpost,
// outpost and auto-process programs. The command line is split at blanks; the first word is
// the program (looked up on PATH when it holds no "/"). No shell is involved.
class ProgramStarter {
  public:
    // 0 when the program started; otherwise the start-failure code: 2 file not found,
    // 3 path not found, 5 access denied, 8 out of memory, 11 not an executable, 1 otherwise.
    static int Start(const std::string& commandLine);
    // The same with the words given apart (argv[0] is the program): a word may hold blanks,
    // so a file path given to a program stays one argument.
    static int StartWords(const std::vector<std::string>& words);

    // Splits a command line at blanks (spaces and tabs).
    static std::vector<std::string> SplitCommandLine(const std::string& commandLine);

    // Collects the exit status of programs that have ended, so none lingers as a zombie.
    static void ReapFinished();
};

}  // namespace korvane::platform
