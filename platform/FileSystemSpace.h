#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace korvane::platform {

// How full the file system holding a path is, as statvfs tells it. Free counts are what an
// unprivileged user may still take (the blocks and inodes kept for root are not counted).
struct FileSystemSpace {
    std::uint64_t totalBytes = 0;
    std::uint64_t freeBytes = 0;
    std::uint64_t totalInodes = 0;  // 0: the file system has no fixed number of inodes
    std::uint64_t freeInodes = 0;

    // Nothing when the path cannot be asked about (it is missing, or not reachable).
    static std::optional<FileSystemSpace> Of(const std::string& path);
};

}  // namespace korvane::platform
