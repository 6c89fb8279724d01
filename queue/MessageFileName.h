#pragma once

#include <string>

namespace korvane {

// Names for new message, RAW, work and temporary files: directory, prefix, a number of at
// least four digits, extension ("%s%s%04d%s"). The number is the lowest free one, and the file
// is created empty before the name is returned, so two callers never get the same name.
// The extension gets a leading "." when it has none (the caller's text is changed too).
// When the file cannot be created (a missing directory) the name is returned all the same.
// Which numbers are taken comes from the process's DirectoryIndex, not from probing.
std::string GenMessageFileName(const std::string& directory, const std::string& prefix,
                               std::string& extension);
std::string GenMessageFileName(const std::string& directory, const std::string& prefix,
                               const char* extension);

// A free name that is held back for a file on its way there (written under a temporary name,
// flushed, then renamed without replacing anything): no other caller of GenMessageFileName or
// ReserveMessageFileName gets it until it is released. Nothing is created.
class ReservedName {
  public:
    ReservedName() = default;
    ReservedName(const std::string& directory, const std::string& prefix, std::string extension);
    ~ReservedName();
    ReservedName(ReservedName&& other) noexcept;
    ReservedName& operator=(ReservedName&& other) noexcept;
    ReservedName(const ReservedName&) = delete;
    ReservedName& operator=(const ReservedName&) = delete;

    const std::string& Path() const { return path_; }
    // Lets the number go (the file now exists under it, or never will).
    void Release();

  private:
    std::string directory_, prefix_, extension_, path_;
    long number_ = -1;
};

// Deletes a file that GenMessageFileName may have named; true when the file is gone.
bool DeleteMessageFile(const std::string& path);

}  // namespace korvane
