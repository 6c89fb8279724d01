/*
 * Writes, reads and replays the group-commit journal. Encode lays out a header, one U line per
 * unit with its R and O lines, and an END line holding the unit count and a checksum of all bytes
 * before it. Decode accepts exactly that layout and nothing else. Recover reads the file and
 * checks each unit's files by inode to roll it forward or back. It then flushes each touched
 * directory once and truncates and flushes the journal.
 */
#include "platform/CommitJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string_view>

#include "platform/FileSync.h"
#include "platform/FlushWorker.h"

namespace korvane::platform {

namespace {

constexpr std::string_view kHeader = "KVJOURNAL 1\n";

std::uint64_t Checksum(std::string_view bytes) {
    std::uint64_t h = 1469598103934665603ULL;  // FNV-1a
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    return h;
}

// A path as "<length>:<bytes>", so any byte may stand in it.
void PutField(std::string& out, const std::string& s) {
    // Example: "a b" is written as "3:a b". The reader takes exactly the counted bytes, so spaces,
    // colons and newlines inside a path do not end the field.
    out += std::to_string(s.size());
    out += ':';
    out += s;
}

class Reader {
  public:
    explicit Reader(std::string_view s) : s_(s) {}
    bool Literal(std::string_view word) {
        if (s_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }
    bool Number(unsigned long long& n) {
        std::size_t start = pos_;
        n = 0;
        // At most 20 digits are read; the call fails only when no digit is there at all.
        while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9' && pos_ - start < 20) {
            n = n * 10 + static_cast<unsigned>(s_[pos_++] - '0');
        }
        return pos_ > start;
    }
    bool Field(std::string& out) {
        unsigned long long n = 0;
        // The length must fit in what is left of the input, so a damaged length cannot read past
        // the end.
        if (!Number(n) || !Literal(":") || n > s_.size() - pos_) return false;
        out.assign(s_.substr(pos_, n));
        pos_ += n;
        return true;
    }
    std::size_t Pos() const { return pos_; }

  private:
    std::string_view s_;
    std::size_t pos_ = 0;
};

std::string DirOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// The inode at path, or 0 when nothing (or no regular file) is there.
ino_t InodeAt(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return st.st_ino;
}

}  // namespace

std::string CommitJournal::Encode(const std::vector<Unit>& units) {
    std::string out(kHeader);
    for (const Unit& u : units) {
        // Example: one unit renaming staged "a" to "b" with inode 7 and no originals gives "U 1
        // 0\nR 7 1:a 1:b\n" after the header.
        out += "U " + std::to_string(u.renames.size()) + " " + std::to_string(u.originals.size()) +
               "\n";
        for (const Rename& r : u.renames) {
            out += "R " + std::to_string(r.inode) + " ";
            PutField(out, r.staged);
            out += ' ';
            PutField(out, r.target);
            out += '\n';
        }
        for (const Original& o : u.originals) {
            out += "O " + std::to_string(o.inode) + " ";
            PutField(out, o.path);
            out += '\n';
        }
    }
    char end[64];
    std::snprintf(end, sizeof end, "END %zu %016llx\n", units.size(),
                  static_cast<unsigned long long>(Checksum(out)));
    return out + end;
}

bool CommitJournal::Decode(const std::string& bytes, std::vector<Unit>& units) {
    units.clear();
    Reader in(bytes);
    if (!in.Literal(kHeader)) return false;
    while (true) {
        if (in.Literal("U ")) {
            unsigned long long renames = 0, originals = 0;
            // Every entry takes at least one byte, so counts larger than the whole input are
            // rejected before any loop runs on them.
            if (!in.Number(renames) || !in.Literal(" ") || !in.Number(originals) ||
                !in.Literal("\n") || renames + originals > bytes.size())
                return false;
            Unit u;
            for (unsigned long long i = 0; i < renames; ++i) {
                Rename r;
                unsigned long long inode = 0;
                if (!in.Literal("R ") || !in.Number(inode) || !in.Literal(" ") ||
                    !in.Field(r.staged) || !in.Literal(" ") || !in.Field(r.target) ||
                    !in.Literal("\n"))
                    return false;
                r.inode = static_cast<ino_t>(inode);
                u.renames.push_back(std::move(r));
            }
            for (unsigned long long i = 0; i < originals; ++i) {
                Original o;
                unsigned long long inode = 0;
                if (!in.Literal("O ") || !in.Number(inode) || !in.Literal(" ") ||
                    !in.Field(o.path) || !in.Literal("\n"))
                    return false;
                o.inode = static_cast<ino_t>(inode);
                u.originals.push_back(std::move(o));
            }
            units.push_back(std::move(u));
            continue;
        }
        // Anything other than a U line must be the END line, which holds the number of units
        // decoded and the checksum of every byte up to here. Nothing may follow it.
        std::size_t body = in.Pos();
        char end[64];
        std::snprintf(
            end, sizeof end, "END %zu %016llx\n", units.size(),
            static_cast<unsigned long long>(Checksum(std::string_view(bytes).substr(0, body))));
        return in.Literal(end) && in.Pos() == bytes.size();
    }
}

CommitJournal::Recovery CommitJournal::Recover(const std::string& path) {
    Recovery report;
    std::string bytes;
    {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return report;  // no journal: no commit was cut short
        char block[65536];
        ssize_t n = 0;
        while ((n = ::read(fd, block, sizeof block)) > 0) bytes.append(block, std::size_t(n));
        ::close(fd);
    }
    if (bytes.empty()) return report;

    std::vector<Unit> units;
    // A journal that is cut short was never flushed whole: the commit renamed nothing.
    if (Decode(bytes, units)) {
        std::set<std::string> dirs;
        for (const Unit& u : units) {
            bool complete = true;
            for (const Rename& r : u.renames) {
                // A target that already holds the staged inode is done. Any other rename can only
                // be finished while its staged file is still in place and no regular file occupies
                // the target.
                if (InodeAt(r.target) == r.inode) continue;
                if (InodeAt(r.staged) != r.inode || InodeAt(r.target) != 0) complete = false;
            }
            if (complete) {
                for (const Rename& r : u.renames) {
                    if (InodeAt(r.target) == r.inode) continue;
                    // A nonzero result from the rename turns the unit into a rollback below.
                    if (FlushWorker::RenameNoReplace(r.staged, r.target) != 0) complete = false;
                    dirs.insert(DirOf(r.target));
                }
            }
            if (complete) {
                for (const Rename& r : u.renames) dirs.insert(DirOf(r.target));
                for (const Original& o : u.originals) {
                    // An original is removed only while the same inode still sits at its path, so
                    // a file that took the name since is kept.
                    if (InodeAt(o.path) == o.inode && ::unlink(o.path.c_str()) == 0) {
                        dirs.insert(DirOf(o.path));
                    }
                }
                ++report.finished;
            } else {
                // Back to where the commit began: the originals stay and are delivered again.
                for (const Rename& r : u.renames) {
                    // Only targets holding the staged inode are removed, so a different file under
                    // the target name stays.
                    if (InodeAt(r.target) == r.inode && ::unlink(r.target.c_str()) == 0) {
                        dirs.insert(DirOf(r.target));
                    }
                }
                ++report.undone;
            }
        }
        // The set flushes each touched directory once, however many units touched it.
        for (const std::string& dir : dirs) FileSync::SyncDirectory(dir);
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    // Truncation also runs when the journal did not decode. ok is false when the file cannot be
    // opened, truncated or flushed.
    report.ok = fd >= 0 && ::ftruncate(fd, 0) == 0 && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    return report;
}

}  // namespace korvane::platform
