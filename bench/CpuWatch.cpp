// Runs a load client and reports, beside its wall time, the CPU time the servers spent meanwhile
// (each given by the pid of its top process: the process and all below it) and the client's own.
//   cpu_watch [--pid PID]... [--messages N] -- COMMAND [ARGUMENT...]
// After the command ends it prints one line on standard output, fields for scripts to pick:
//   cpu_watch: seconds=2.41 server_cpu=1.30 client_cpu=0.42 server_us_per_msg=650
//              client_us_per_msg=210 processes=smtpd:0.90,cleanup:0.31,...
// (the per-message fields only with --messages). It exits with the command's status.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ProcCpu.h"

using namespace korvane::bench;

int main(int argc, char** argv) {
    std::vector<pid_t> servers;
    long messages = 0;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        std::string key = argv[i];
        if (i + 1 >= argc) break;
        if (key == "--pid") {
            servers.push_back(static_cast<pid_t>(std::atol(argv[++i])));
        } else if (key == "--messages") {
            messages = std::atol(argv[++i]);
        } else {
            std::fprintf(stderr, "cpu_watch: unknown option %s\n", key.c_str());
            return 2;
        }
    }
    if (i + 1 >= argc) {
        std::fprintf(stderr,
                     "usage: cpu_watch [--pid PID]... [--messages N] -- COMMAND [ARGUMENT...]\n");
        return 2;
    }
    char** command = argv + i + 1;

    ProcWatch watch(servers);
    auto start = std::chrono::steady_clock::now();
    pid_t child = ::fork();
    if (child < 0) {
        std::perror("cpu_watch: fork");
        return 2;
    }
    if (child == 0) {
        ::execvp(command[0], command);
        std::fprintf(stderr, "cpu_watch: cannot run %s: %s\n", command[0], std::strerror(errno));
        ::_exit(127);
    }
    int status = 0;
    rusage client{};
    while (::wait4(child, &status, 0, &client) < 0) {
        if (errno != EINTR) {
            std::perror("cpu_watch: wait4");
            return 2;
        }
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    CpuUse server = watch.End();
    auto cpu = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    double clientCpu = cpu(client.ru_utime) + cpu(client.ru_stime);

    std::printf("cpu_watch: seconds=%.3f server_cpu=%.3f client_cpu=%.3f", seconds, server.seconds,
                clientCpu);
    if (messages > 0) {
        std::printf(" server_us_per_msg=%.0f client_us_per_msg=%.0f",
                    server.seconds * 1e6 / static_cast<double>(messages),
                    clientCpu * 1e6 / static_cast<double>(messages));
    }
    std::printf(" processes=");
    bool first = true;
    for (const auto& [name, secs] : server.byName) {
        if (secs <= 0) continue;
        std::string word = name;
        for (char& c : word) c = (c == ' ' || c == ',' || c == ':') ? '_' : c;
        std::printf("%s%s:%.2f", first ? "" : ",", word.c_str(), secs);
        first = false;
    }
    std::printf("%s\n", first ? "none" : "");
    std::fflush(stdout);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
