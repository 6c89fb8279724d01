// Measures one routing pass over a spool of N local messages for a few accounts, as the
// server runs it: steps on the event loop, event lines to the log, deliveries made durable by
// the flush worker before the spool files go.
//   route_bench [N ...]        (default: 1000 10000 100000)
// Prints messages per second for each N, the CPU time per message (the whole process, the flush
// worker's thread included, until the spool files set aside are freed) and how many cores that
// kept busy, and how the cost per message grows with N.
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchHome.h"
#include "config/ServerContext.h"
#include "config/Setup.h"
#include "engine/Router.h"
#include "platform/HeadlessConsole.h"
#include "platform/ProfileFile.h"
#include "platform/SpareFiles.h"

namespace fs = std::filesystem;
using namespace korvane;

namespace {

constexpr int kAccounts = 4;

std::string Record(const std::string& mailbox, const std::string& real) {
    auto pad = [](std::string s, std::size_t w) {
        s.resize(w, ' ');
        return s;
    };
    return pad(mailbox, 30) + pad(real, 30) + pad("users/" + mailbox + "/", 90) +
           pad("users/" + mailbox + "/files/", 90) + pad(mailbox, 20) + pad("pw", 20) + "NNYN" +
           std::string(16, ' ') + "\r\n";
}

std::string Message(int i, const std::string& to) {
    std::string m =
        "Recieved: from client.example [192.0.2.7] by bench.example [127.0.0.1]; Sat, 12 Dec 26 "
        "12:00:00 UTC\r\n";
    m += "From: Sender " + std::to_string(i) + " <sender" + std::to_string(i % 97) +
         "@example.net>\r\n";
    m += "To: " + to + "\r\n";
    m += "Subject: benchmark message " + std::to_string(i) + "\r\n";
    m += "Message-Id: <" + std::to_string(i) + "@example.net>\r\n";
    m += "Date: Sat, 12 Dec 26 12:00:00 UTC\r\n\r\n";
    return m + bench::Body();
}

// CPU time of this process so far (all its threads), in seconds.
double CpuSeconds() {
    rusage use{};
    ::getrusage(RUSAGE_SELF, &use);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return s(use.ru_utime) + s(use.ru_stime);
}

double RunOnce(int n, double& freedAfter, double& cpu) {
    const std::string home = bench::MakeHome("korvane-bench", n);
    {
        std::ofstream users(home + "userlist.dat", std::ios::binary);
        for (int a = 0; a < kAccounts; ++a)
            users << Record("user" + std::to_string(a), "User " + std::to_string(a));
    }

    FILE* devnull = std::fopen("/dev/null", "w");
    // Event lines gathered and written once per turn of the loop, as the server does.
    platform::HeadlessConsole console(devnull, devnull, true);
    double seconds = 0;
    {
        Router router(console, nullptr, nullptr);
        int code = 0;
        if (!router.SetupWindow(&code)) {
            std::fprintf(stderr, "start-up failed\n");
            std::exit(1);
        }
        std::string spool = router.GetSetup()->GetMailSpoolPath();
        for (int i = 0; i < n; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "KV%04d.MSG", i);
            std::ofstream out(spool + name, std::ios::binary);
            out << Message(i, "user" + std::to_string(i % kAccounts) + "@bench.example");
        }
        const double cpuBefore = CpuSeconds();
        auto start = std::chrono::steady_clock::now();
        QEventLoop wait;
        bool ended = false;
        router.RouteMail(spool, [&]() {
            ended = true;
            wait.quit();
        });
        if (!ended) wait.exec();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The spool files set aside are freed by the worker afterwards: shown apart.
        while (!router.GetFlushWorker().FreeingDone()) ::usleep(10000);
        freedAfter =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu = CpuSeconds() - cpuBefore;

        std::size_t delivered = 0;
        for (int a = 0; a < kAccounts; ++a) {
            for (const auto& e : fs::directory_iterator(home + "users/user" + std::to_string(a))) {
                if (e.is_regular_file()) ++delivered;
            }
        }
        std::size_t left = 0;
        for (const auto& e : fs::directory_iterator(spool)) left += e.is_regular_file() ? 1 : 0;
        // The trash holds the spare files kept to be written over, nothing else.
        std::size_t trash = 0;
        for (const auto& e : fs::directory_iterator(spool + ".kvtrash"))
            trash += e.exists() ? 1 : 0;
        left += trash - std::min(trash, router.GetFlushWorker().Spares().Count());
        if (delivered != static_cast<std::size_t>(n) || left != 0) {
            std::fprintf(stderr, "N=%d: %zu delivered, %zu left in the spool\n", n, delivered,
                         left);
            std::exit(1);
        }
    }
    std::fclose(devnull);
    bench::RemoveHome(home);
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {1000, 10000, 100000};

    std::printf("%10s %10s %12s %12s %14s %12s %7s\n", "messages", "seconds", "messages/s",
                "wall us/msg", "spool freed s", "cpu us/msg", "cores");
    std::vector<double> times;
    for (int n : sizes) {
        double freed = 0, cpu = 0;
        double s = RunOnce(n, freed, cpu);
        times.push_back(s);
        std::printf("%10d %10.3f %12.0f %12.1f %14.3f %12.1f %7.2f\n", n, s, n / s, s * 1e6 / n,
                    freed, cpu * 1e6 / n, cpu / freed);
        std::fflush(stdout);
    }
    bench::PrintGrowth(sizes, times, "message");
    return 0;
}
