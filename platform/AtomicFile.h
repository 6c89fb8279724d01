#pragma once

#include <string>
#include <string_view>

namespace korvane::platform {

class LoopTurn;

// Replacing a file that others read so that they see either the old file or the new one,
// whole, and never half of it: the new content is written under a temporary name beside the
// file and renamed over it. The new file keeps the mode and owner of the one it replaces (a
// table may hold passwords), and a symbolic link stays a link: its target is replaced.
// Durable replacements (files whose loss loses data, such as the account list) are flushed
// to the disk before the rename and their directory after it. Given the loop's turns, a
// replacement starts a new turn, so a file read through them in this turn is looked at again.
class AtomicFile {
  public:
    // Writes bytes as the whole new content of path. False, with path untouched and no
    // temporary file left, when anything fails. newMode (less the umask) is the mode of a
    // file that did not exist yet, and of the temporary file while it is written: 0600 keeps
    // a file of passwords from ever being readable by others.
    static bool Replace(const std::string& path, std::string_view bytes, bool durable,
                        unsigned newMode = 0666, LoopTurn* turns = nullptr);

    // Writes bytes as the new content of path into a temporary file beside the file that a
    // replacement writes (Target(path) + ".tmp"; a leftover of a crash goes first), with that
    // file's mode and owner, for a group commit to rename over it (a FlushEntry that replaces)
    // together with other files. Returns the temporary path, or empty when anything failed
    // (nothing is left then). One replacement of a path is prepared at a time.
    static std::string Prepare(const std::string& path, std::string_view bytes,
                               unsigned newMode = 0666);

    // Gives the complete file temp (in the same directory) the name path, replacing the file
    // there with the same guarantees. temp is removed when this fails.
    static bool RenameOver(const std::string& temp, const std::string& path, bool durable,
                           LoopTurn* turns = nullptr);

    // The file a replacement of path writes: the target of a symbolic link, else path.
    static std::string Target(const std::string& path);
};

}  // namespace korvane::platform
