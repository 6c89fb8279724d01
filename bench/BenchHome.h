#pragma once

// What the routing and RAW benchmarks share: a fresh home with a ready configuration, the
// body of a typical message, and the line that tells how the cost per item grows with N.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "config/ServerContext.h"
#include "platform/ProfileFile.h"

namespace korvane::bench {

// A new, empty home under the temporary directory (ending in "/"), made the current directory
// (the program directory), with a configuration that needs no detection.
inline std::string MakeHome(const std::string& prefix, int n) {
    namespace fs = std::filesystem;
    std::string home = (fs::temp_directory_path() /
                        (prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(n)))
                           .string() +
                       "/";
    fs::remove_all(home);
    fs::create_directories(home);
    fs::current_path(home);
    platform::ProfileFile ini(home + "korvane.ini");
    ini.WriteString("Domain", "DomainName", "bench.example");
    ini.WriteString("Domain", "DomainIp", "127.0.0.1");
    ini.WriteString("Domain", "GatewayName", "localhost");
    ini.WriteString("Domain", "AutoDetectName", "No");
    ini.WriteString("Domain", "AutoDetectIp", "No");
    return home;
}

inline void RemoveHome(const std::string& home) {
    std::filesystem::current_path("/");
    std::filesystem::remove_all(home);
}

// Twenty lines of ordinary text, CR LF.
inline std::string Body() {
    std::string body;
    for (int line = 0; line < 20; ++line) {
        body += "Line " + std::to_string(line) +
                " of a body that looks like ordinary text, sixty-odd chars.\r\n";
    }
    return body;
}

// For each step between two sizes: how time grew against N, and the cost per item.
inline void PrintGrowth(const std::vector<int>& sizes, const std::vector<double>& times,
                        const char* item) {
    for (std::size_t i = 1; i < sizes.size(); ++i) {
        double growthN = static_cast<double>(sizes[i]) / sizes[i - 1];
        double perItem = (times[i] / sizes[i]) / (times[i - 1] / sizes[i - 1]);
        std::printf("N x%.0f -> time x%.2f (linear would be x%.0f), cost per %s x%.2f\n", growthN,
                    times[i] / times[i - 1], growthN, item, perItem);
    }
}

}  // namespace korvane::bench
