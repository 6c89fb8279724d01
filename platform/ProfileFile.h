#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::platform {

class LoopTurn;

// An INI-style "private profile" file with the semantics the server was written against:
// sections and keys are matched without regard to case and the first match wins; a write
// replaces a value in place or appends the key at the end of its section (a new section
// goes to the end of the file); keys and whole sections can be removed. Every call sees the
// file as it is now: a read reuses the last reading only while the file's identity, size and
// times are unchanged and it was not modified in the last seconds (a change within the file
// system's clock tick could look unchanged); a write always reads afresh. It is written back with
// CR LF line ends, every untouched line as it was, replacing it atomically (AtomicFile: keeping its
// mode and owner, and through a symbolic link) so a crash never leaves half a configuration behind.
// A durable profile (one whose loss loses data) is flushed to the disk at every write.
// Given the loop's turns, a reading checked in the current turn is used again in it without a
// stat, and a write starts a new turn.
class ProfileFile {
  public:
    explicit ProfileFile(std::string path, bool durable = false, LoopTurn* turns = nullptr);

    const std::string& Path() const { return path_; }

    // Why a file that is there could not be read (errno: closed to this user, failed, too
    // large), or 0 when it was read or is missing. Reads then answer as for a missing file,
    // which a caller that must not take it for empty asks here first.
    int ReadError() const;

    // The value of the key, or the default when the section, the key or its "=" is missing.
    // A value enclosed in matching quotes loses them. At most maxLength characters are kept.
    // readError (optional) receives ReadError() of the same reading.
    std::string GetString(std::string_view section, std::string_view key, std::string_view def,
                          std::size_t maxLength = 65535, int* readError = nullptr) const;

    // Whether the key is present with a value.
    bool HasKey(std::string_view section, std::string_view key) const;

    // The key names of a section in file order (lines with a value only).
    std::vector<std::string> GetKeys(std::string_view section) const;

    // Writes the value; creates the file, the section and the key as needed. The value is
    // one line: it ends at its first CR, LF or NUL. False, with the file untouched, for a
    // section name holding "]" or a line break, a key that is empty, holds "=" or a line break
    // or starts with "[" or ";", a file that exists but cannot be read, or a failed write.
    bool WriteString(std::string_view section, std::string_view key, std::string_view value);

    // Removes the first line of the key; true when the file is fine afterwards.
    bool RemoveKey(std::string_view section, std::string_view key);

    // Removes the first section of that name with all its lines.
    bool RemoveSection(std::string_view section);

    // The last reading, kept between calls (opaque outside the implementation).
    struct Cache;

  private:
    std::string path_;
    bool durable_ = false;
    std::shared_ptr<Cache> cache_;
};

}  // namespace korvane::platform
