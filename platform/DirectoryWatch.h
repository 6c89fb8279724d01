#pragma once

#include <string>
#include <vector>

namespace korvane::platform {

// Reports the names that appear in or vanish from watched directories, whoever made the
// change, at the moment it happened: a directory's time stamp cannot tell two changes within
// one tick of the file system's clock apart, a watch can. One object watches any number of
// directories; nothing waits.
class DirectoryWatch {
  public:
    struct Change {
        int watch;         // the id Add gave the directory
        std::string name;  // the entry's name within it
        bool removed;      // vanished (deleted or renamed away); otherwise appeared
    };

    DirectoryWatch();
    ~DirectoryWatch();
    DirectoryWatch(const DirectoryWatch&) = delete;
    DirectoryWatch& operator=(const DirectoryWatch&) = delete;

    // Starts watching an existing directory; its id (the same id for the same directory
    // reached by another path), or -1 when it cannot be watched.
    int Add(const std::string& dir);

    // Appends the changes since the last call. A watch whose directory went away (deleted,
    // renamed, unmounted) is listed in `ended` and gives no more changes. False when changes
    // were lost (too many at once): every watched directory must then be looked at afresh.
    bool Drain(std::vector<Change>& changes, std::vector<int>& ended);

  private:
    int fd_ = -1;
};

}  // namespace korvane::platform
