#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::platform {

// Files freed from every queue, kept to be written over by the next new files instead of being
// deleted. On a file system that scans the inodes it freed in the last seconds each time it makes
// a new one, and discards freed blocks at once (ext4 without a journal, mounted with discard), a
// mail server that makes one file and deletes another per message spends most of its time there;
// a spare file costs a rename instead. The flush worker keeps a file only once the removal of its
// queue name is on the disk, so a crash can never show a spare under its old name; a file with
// other names, or too large to be worth keeping, is freed as before. Thread-safe: the worker keeps
// files, the loop takes them.
class SpareFiles {
  public:
    explicit SpareFiles(std::size_t capacity = 4096, long long maxBytes = 256 * 1024);
    SpareFiles(const SpareFiles&) = delete;
    SpareFiles& operator=(const SpareFiles&) = delete;

    // Keeps the file at path (in a hidden trash directory, owned by nobody else); false when it
    // is not kept (full, not a plain file, linked under another name, larger than maxBytes, not
    // this process's own or not with the mode a new file gets): the caller frees it.
    bool Keep(const std::string& path);
    // Moves a spare file to path, a new name on the same file system that is never a file
    // already there, and returns true; false when there is no spare or it cannot go there
    // (another file system): nothing is made at path then.
    bool TakeAs(const std::string& path);
    // Files kept now.
    std::size_t Count() const;

    // Writes bytes over the file at path from its start and cuts it to their length (a spare
    // holds an earlier file's bytes); false when that failed.
    static bool WriteOver(const std::string& path, std::string_view bytes);

  private:
    const std::size_t capacity_;
    const long long maxBytes_;
    const unsigned mode_;  // of a new file: 0666 less the umask
    mutable std::mutex mutex_;
    std::vector<std::string> files_;
};

}  // namespace korvane::platform
