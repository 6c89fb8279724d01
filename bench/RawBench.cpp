// Measures the RAW pass of a queue run over N RAW files (one recipient each), as the server
// runs it: each file parsed and converted into a message in the mail spool, the messages made
// durable by the flush worker in group commits, then the RAW files removed.
//   raw_bench [N ...]        (default: 1000 10000)
// Prints RAW files per second for each N and how the cost per file grows with N.
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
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
#include "engine/MailProcesser.h"
#include "engine/Router.h"
#include "platform/HeadlessConsole.h"
#include "platform/ProfileFile.h"

namespace fs = std::filesystem;
using namespace korvane;

namespace {

std::string RawFile(int i) {
    std::string m = "From <sender" + std::to_string(i % 97) + "@example.net>\r\n";
    m += "To <user" + std::to_string(i % 4) + "@bench.example>\r\n";
    m += "Subject <benchmark message " + std::to_string(i) + ">\r\n\r\n";
    return m + bench::Body();
}

double RunOnce(int n) {
    const std::string home = bench::MakeHome("korvane-rawbench", n);

    FILE* devnull = std::fopen("/dev/null", "w");
    platform::HeadlessConsole console(devnull, devnull);
    double seconds = 0;
    {
        Router router(console, nullptr, nullptr);
        int code = 0;
        if (!router.SetupWindow(&code)) {
            std::fprintf(stderr, "start-up failed\n");
            std::exit(1);
        }
        std::string raw = router.GetSetup()->GetRawFilePath();
        std::string spool = router.GetSetup()->GetMailSpoolPath();
        for (int i = 0; i < n; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "R%06d.RAW", i);
            std::ofstream out(raw + name, std::ios::binary);
            out << RawFile(i);
        }
        auto start = std::chrono::steady_clock::now();
        QEventLoop wait;
        bool ended = false;
        int converted = 0;
        router.GetMailProcesser()->ConvertRawFiles([&](int count) {
            converted = count;
            ended = true;
            wait.quit();
        });
        if (!ended) wait.exec();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        std::size_t messages = 0, left = 0;
        for (const auto& e : fs::directory_iterator(spool)) messages += e.is_regular_file() ? 1 : 0;
        for (const auto& e : fs::directory_iterator(raw)) left += e.is_regular_file() ? 1 : 0;
        if (converted != n || messages != static_cast<std::size_t>(n) || left != 0) {
            std::fprintf(stderr, "N=%d: %d converted, %zu messages, %zu RAW files left\n", n,
                         converted, messages, left);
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
    if (sizes.empty()) sizes = {1000, 10000};

    std::printf("%10s %10s %12s %10s\n", "RAW files", "seconds", "files/s", "us/file");
    std::vector<double> times;
    for (int n : sizes) {
        double s = RunOnce(n);
        times.push_back(s);
        std::printf("%10d %10.3f %12.0f %10.1f\n", n, s, n / s, s * 1e6 / n);
        std::fflush(stdout);
    }
    bench::PrintGrowth(sizes, times, "file");
    return 0;
}
