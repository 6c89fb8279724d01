#pragma once

#include <string>
#include <string_view>

namespace korvane::platform {

// A new file without a name in a directory (O_TMPFILE), written whole and then given its name
// by a group commit (FlushEntry::fd) once its data is on the disk. No reader sees it before,
// there is no temporary name to create and remove again, and a file that never gets its name
// goes with its descriptor (after a kill too): nothing is left to sweep. Not every file system
// makes one: Create is false there, and the caller writes under a temporary name instead.
class UnnamedFile {
  public:
    UnnamedFile() = default;
    ~UnnamedFile();
    UnnamedFile(UnnamedFile&& other) noexcept;
    UnnamedFile& operator=(UnnamedFile&& other) noexcept;
    UnnamedFile(const UnnamedFile&) = delete;
    UnnamedFile& operator=(const UnnamedFile&) = delete;

    // Makes the file in dir (mode 0666 less the umask, as a new named file); false when the
    // file system cannot.
    bool Create(const std::string& dir);
    // Appends bytes; false when they were not all written.
    bool Write(std::string_view bytes);
    // The open descriptor; -1 when there is none.
    int Descriptor() const { return fd_; }
    // A path that reaches the file while it is open ("/proc/self/fd/N"), for messages and the
    // commit.
    std::string Label() const;
    // Closes the descriptor: a file without a name is gone then.
    void Close();

  private:
    int fd_ = -1;
};

}  // namespace korvane::platform
