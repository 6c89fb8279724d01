#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>

namespace korvane {

namespace platform {
class DirectoryWatch;
}

// What the queue directories hold, in memory: which numbers are taken for a prefix and an
// extension ("KV" + "%04d" + ".MSG") and which lock files exist (".LCK" in any case). Each
// directory is listed once and then kept exact by a directory watch: names that appear or
// vanish, by this server's hand or another program's, are applied as they come, so a routing
// pass over 100,000 messages lists each directory once instead of once per message. A
// directory that cannot be watched (or whose watch lost changes) is listed again at the next
// question. One index serves the whole process (Shared()); tests may make their own.
class DirectoryIndex {
  public:
    DirectoryIndex();
    ~DirectoryIndex();
    DirectoryIndex(const DirectoryIndex&) = delete;
    DirectoryIndex& operator=(const DirectoryIndex&) = delete;

    static DirectoryIndex& Shared();

    // The lowest number that no file prefix + "%04d" + extension in dir has and that is not
    // reserved. Names are compared exactly; "%04d" writes at least four digits and no other
    // leading zeros, so "KV00007.MSG" takes no number.
    long LowestFree(const std::string& dir, const std::string& prefix,
                    const std::string& extension);
    // Records a number as taken now (a file just made under it).
    void MarkUsed(const std::string& dir, const std::string& prefix, const std::string& extension,
                  long number);
    // Keeps a number from being handed out while a file is on its way to that name.
    void Reserve(const std::string& dir, const std::string& prefix, const std::string& extension,
                 long number);
    void Release(const std::string& dir, const std::string& prefix, const std::string& extension,
                 long number);

    // True when dir holds a file named lockName, compared without regard to case.
    bool HasLock(const std::string& dir, const std::string& lockName);

    // The number in name when it is prefix + digits + extension, else -1.
    static long NumberIn(const std::string& name, const std::string& prefix,
                         const std::string& extension);

  private:
    struct Numbers {
        std::unordered_set<long> used;
        std::multiset<long> reserved;
        long lowest = 0;  // every number below it is used or reserved
    };
    struct Dir {
        int watch = -1;
        bool exact = false;  // listed, and every change since has been applied
        bool locksListed = false;
        std::set<std::string> locks;  // lower-case names ending in ".lck"
        std::map<std::pair<std::string, std::string>, Numbers> numbers;
        std::set<std::pair<std::string, std::string>> listed;  // keys filled from a listing
    };

    Dir& Prepare(const std::string& dir);
    void ApplyChanges();
    Numbers& NumbersFor(Dir& d, const std::string& dir, const std::string& prefix,
                        const std::string& extension);

    std::unique_ptr<platform::DirectoryWatch> watch_;
    std::map<std::string, Dir> dirs_;
};

}  // namespace korvane
