#pragma once

#include <string>
#include <vector>

namespace korvane::platform {

// Durability and exclusive creation, which the standard library does not offer.
class FileSync {
  public:
    // Flushes a file's data to the disk; false when it cannot be opened or flushed.
    static bool SyncFile(const std::string& path);
    // Flushes a directory, so a name created or removed in it survives a crash.
    static bool SyncDirectory(const std::string& dir);
    // Flushes every file system holding one of the paths, once each: the data and names of
    // all files written there so far reach the disk. False when a flush fails.
    static bool SyncFileSystems(const std::vector<std::string>& paths);
    // Creates an empty file only if no file of that name exists; false otherwise.
    static bool CreateExclusive(const std::string& path);
};

}  // namespace korvane::platform
