/*
 * Asks statvfs about a path and turns its block counts into bytes.
 */
#include "platform/FileSystemSpace.h"

#include <sys/statvfs.h>

namespace korvane::platform {

std::optional<FileSystemSpace> FileSystemSpace::Of(const std::string& path) {
    struct statvfs vfs {};
    if (::statvfs(path.c_str(), &vfs) != 0) return std::nullopt;
    // Block counts are in units of f_frsize, or f_bsize when that is zero: 1000 blocks of 4096
    // give 4,096,000 bytes.
    const std::uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    FileSystemSpace space;
    space.totalBytes = static_cast<std::uint64_t>(vfs.f_blocks) * unit;
    space.freeBytes = static_cast<std::uint64_t>(vfs.f_bavail) * unit;
    space.totalInodes = vfs.f_files;
    space.freeInodes = vfs.f_favail;
    return space;
}

}  // namespace korvane::platform
