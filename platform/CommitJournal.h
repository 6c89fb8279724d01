#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace korvane::platform {

// The record of one group commit whose units take originals away, written and flushed before
// the first rename, so that a restart after a crash finishes what the commit began instead of
// delivering its messages again.
//
// A unit is a set of renames (a staged file to its final name) and the originals that go once
// every one of its names is in place: a spool message with its mailbox copy and the RAW files of
// its forwarded copy and replies, or a RAW file with the messages converted from it. Files are
// recognised by their inode, so a name that was freed and taken again by another file is never
// mistaken for one of the commit's own.
//
// Recover, at start-up before anything routes or listens, takes each unit of a journal left
// behind: when every target is in place or its staged file still waits under its staged name,
// the unit is rolled forward (the rest renamed, the directories flushed, the originals removed);
// otherwise it is rolled back (the targets already placed are removed, the originals kept, so
// the unit is delivered again whole). Then the journal is emptied.
class CommitJournal {
  public:
    struct Rename {
        std::string staged, target;
        ino_t inode = 0;  // of the staged file, kept by the rename
    };
    struct Original {
        std::string path;
        ino_t inode = 0;
    };
    struct Unit {
        std::vector<Rename> renames;
        std::vector<Original> originals;
    };

    struct Recovery {
        int finished = 0;  // units rolled forward
        int undone = 0;    // units rolled back
        bool ok = true;    // false: the journal could not be emptied (recovery runs again)
    };

    // The bytes of a journal: a header, the units, and a closing line with a checksum, so a
    // journal cut short by a crash is recognised (nothing was renamed under it).
    static std::string Encode(const std::vector<Unit>& units);
    // False when the bytes are empty, cut short or damaged.
    static bool Decode(const std::string& bytes, std::vector<Unit>& units);

    // Rolls the units of the journal at path forward or back (see above) and empties it. A
    // missing or empty journal is no work.
    static Recovery Recover(const std::string& path);
};

}  // namespace korvane::platform
