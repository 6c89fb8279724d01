#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/LineReader.h"
#include "config/ServerContext.h"
#include "platform/FileCache.h"

namespace korvane {

// The plain tables (aliases, domain maps, the firewall): a block of "#" comment lines, then
// one entry per line. Editors load the entries and rewrite the file whole, comment block first.
namespace table_file {

// The table's path: a relative name resolves in the program directory.
std::string InHome(const ServerContext& server, const std::string& name);

// The text up to its first CR, LF or NUL: what one entry line can hold.
std::string_view OneLine(std::string_view text);

// The lines that are entries (neither empty nor beginning with "#"), each cut at maxLength
// characters, in file order. Empty when the file is missing or is not a regular file.
std::vector<std::string> ReadEntries(const std::string& path, std::size_t maxLength);

// A table opened for reading its lines (as LineReader reads them). Through the server's file
// cache when it has one, so an unchanged table is not read again for every message; a file
// too large for the cache is read from the disk. Not open when the file is missing, is no
// regular file (a pipe or device would never end) or cannot be read. A file that is there but
// cannot be read, or whose reading fails part of the way, is told to the server
// (ServerContext::NoteUnreadable): its caller must not take it for an empty table.
class Lines {
  public:
    Lines(const ServerContext& server, const std::string& path);
    bool IsOpen() const { return reader_.has_value(); }
    // The next line, at most maxLength characters; false at the end (or when not open).
    bool ReadLine(std::string& line, std::size_t maxLength);
    // Why the file could not be read whole (errno), or 0.
    int Error() const { return error_; }

  private:
    void Fail(int error);

    std::string path_;
    UnreadableFiles* unreadable_ = nullptr;
    std::shared_ptr<const platform::FileCache::Reading> reading_;
    std::optional<LineReader> reader_;
    int error_ = 0;
};

// The comment block that opens a default table text: its lines up to the first entry (empty
// lines included), each ended by CR LF.
std::string CommentHeader(std::string_view defaultText);

// Replaces the file whole with header and then every entry followed by CR LF. False, with the
// file untouched, when it cannot be written. turns: the event loop's, of which the write starts
// a new one (null: none).
bool Write(const std::string& path, std::string_view header,
           const std::vector<std::string>& entries, platform::LoopTurn* turns = nullptr);

// What a file held when an editor read it: its path and its bytes, or no bytes when it was
// missing (or was no regular file, or could not be read). An editor takes one before it loads
// its file and writes only while the file still holds the same, so a change made meanwhile by
// a command, a mail command or a hand edit is never overwritten unseen.
class Snapshot {
  public:
    Snapshot() = default;
    static Snapshot Of(const std::string& path);

    const std::string& Path() const { return path_; }
    // True when the file at path is the one taken and holds the same bytes (or is still
    // missing); a file created, changed or removed since, or another path, gives false.
    bool Unchanged(const std::string& path) const { return Of(path) == *this; }
    // The refusal an editor shows instead of saving when the file at path is not unchanged
    // (it names the file as read); empty when it is.
    // A file that is there but could not be read is refused too: the editor listed it as
    // empty, and saving would replace entries it never showed.
    std::string RefusalToSave(const std::string& path) const;

    bool operator==(const Snapshot&) const = default;

  private:
    std::string path_;
    std::optional<std::string> bytes_;
    bool unreadable_ = false;  // a regular file that could not be read whole
};

}  // namespace table_file
}  // namespace korvane
