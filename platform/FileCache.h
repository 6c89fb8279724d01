#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ProfileFile.h"

namespace korvane::platform {

class LoopTurn;

// What identifies one version of a file or directory to a stat: its identity, size and times.
struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};

    static FileStamp Of(const struct stat& st);
    bool operator==(const FileStamp& o) const;

    // True once the stamp's last change lies far enough back that a further change cannot hide
    // behind the same time stamp (one within the same tick of the file system's clock, of the
    // same size, would not show in a stat). A reading of an unsettled file is kept for the
    // current turn of the loop only. With whole seconds: two of them.
    bool Settled(std::time_t now) const;
    // The same against the precise time: a file system whose times carry fractions of a second
    // ticks in milliseconds at most, so a tenth of a second is enough there; one whose times
    // are whole seconds (or coarser) waits two seconds.
    bool Settled(const timespec& now) const;
    // The wall clock as file times are taken.
    static timespec Now();
};

// The last reading of the small files and directories that the server looks at again and
// again (the tables it reads for every message and connection, the list of group files). A
// reading is used again only while a stat shows the same version of the file and that version
// has settled; otherwise the file is read afresh. So an edit counts at the next use, as with
// no cache, while an unchanged file costs one stat instead of an open and a read.
// Within one turn of the loop (turns) a file is looked at once. Safe to use from several threads.
class FileCache {
  public:
    // One reading of a file: whether a regular file was there, and its bytes when it could be
    // read whole (files larger than the limit given to Read are not read).
    struct Reading {
        bool regular = false;
        bool readable = false;
        std::string bytes;
        // A regular file that could not be opened or read: why (errno); 0 otherwise (also for
        // one merely too large to be read here).
        int error = 0;
    };

    // now: the clock that tells whether a version has settled (tests move it on). turns: the
    // loop's turns, within which a file checked once is not checked again (null: every use
    // looks at the file).
    explicit FileCache(std::function<std::time_t()> now = {}, LoopTurn* turns = nullptr);
    FileCache(const FileCache&) = delete;
    FileCache& operator=(const FileCache&) = delete;

    // The file as it is now (a symbolic link is followed).
    std::shared_ptr<const Reading> Read(const std::string& path, std::size_t maxSize);

    // One listing of a directory: every entry's name, in the order the file system lists them,
    // and what the listing said each one is. A name keeps its type while it stays in the
    // directory (becoming something else takes a new entry, which the directory's stamp shows);
    // a symbolic link can lead elsewhere at any time, so the caller asks where it leads.
    struct Names {
        enum class Kind : char { kRegular, kOther, kAsk };  // kAsk: a link, or not told
        std::vector<std::string> names;
        std::vector<Kind> kinds;  // one per name
    };

    // The directory as it is now; null when it cannot be listed.
    std::shared_ptr<const Names> List(const std::string& dir);

    // A profile file over path that keeps its reading between uses (ProfileFile reads the file
    // afresh whenever it has changed): for the small profiles read once or more per message.
    // It counts the same turns.
    ProfileFile Profile(const std::string& path);

    // The turns this cache counts (null: none).
    LoopTurn* Turns() const { return turns_; }

  private:
    // settled: kept while a stat shows the same stamp; otherwise used again only within the
    // loop turn it was read in.
    struct Entry {
        FileStamp stamp;
        std::shared_ptr<const Reading> reading;
        bool settled = false;
        std::uint64_t turn = 0;
    };
    struct Listing {
        FileStamp stamp;
        std::shared_ptr<const Names> names;
        bool settled = false;
        std::uint64_t turn = 0;
    };
    // Paths are few (the tables named in the settings); a cache that grows past this is
    // emptied rather than grown.
    static constexpr std::size_t kMaxEntries = 64;

    bool SettledNow(const FileStamp& stamp) const;

    std::function<std::time_t()> now_;
    LoopTurn* const turns_;
    std::mutex mutex_;
    std::map<std::string, Entry, std::less<>> files_;
    std::map<std::string, Listing, std::less<>> dirs_;
    std::map<std::string, ProfileFile, std::less<>> profiles_;
};

}  // namespace korvane::platform
