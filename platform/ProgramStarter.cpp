/*
 * Starts programs without waiting for them. StartWords builds an argv, spawns with stdin from
 * /dev/null, an empty signal mask and a process group of its own, and records the pid in a
 * process-wide set. Every start first calls ReapFinished, which collects children that have ended
 * and drops them from that set.
 */
#include "platform/ProgramStarter.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

extern char** environ;

namespace korvane::platform {

namespace {

// Pids of spawned children not yet reaped. The set is a function-local static, so it exists on
// first use.
std::set<pid_t>& Children() {
    static std::set<pid_t> children;
    return children;
}

// posix_spawnp returns the error number itself; any error not listed here becomes 1.
int FailureCode(int err) {
    switch (err) {
        case ENOENT:
            return 2;
        case ENOTDIR:
            return 3;
        case EACCES:
        case EPERM:
            return 5;
        case ENOMEM:
        case E2BIG:
            return 8;
        case ENOEXEC:
            return 11;
        default:
            return 1;
    }
}

}  // namespace

// Runs of blanks, tabs, CR and LF count as one separator, and leading or trailing separators give
// no empty word: "  prog  a\tb " gives {"prog", "a", "b"}. Quotes have no special meaning.
std::vector<std::string> ProgramStarter::SplitCommandLine(const std::string& commandLine) {
    std::vector<std::string> words;
    std::string word;
    for (char c : commandLine) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

int ProgramStarter::Start(const std::string& commandLine) {
    return StartWords(SplitCommandLine(commandLine));
}

int ProgramStarter::StartWords(const std::vector<std::string>& givenWords) {
    ReapFinished();
    // The words are copied because argv needs non-const char pointers into strings that live
    // through the spawn.
    std::vector<std::string> words = givenWords;
    if (words.empty() || words.front().empty()) return 2;
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so the server's ignored SIGPIPE would otherwise
    // carry over into the program.
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Its own process group: an interrupt meant for the server does not reach the program.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    pid_t pid = 0;
    int err = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) return FailureCode(err);
    Children().insert(pid);
    return 0;
}

void ProgramStarter::ReapFinished() {
    auto& children = Children();
    for (auto it = children.begin(); it != children.end();) {
        int status = 0;
        pid_t r = ::waitpid(*it, &status, WNOHANG);
        // A child is dropped once it is reaped or is no longer a child of this process (ECHILD). A
        // running child (r == 0) is kept for a later pass.
        if (r == *it || (r < 0 && errno == ECHILD)) {
            it = children.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace korvane::platform
