#pragma once

#include <cstdint>
#include <string>

namespace korvane {

// Files that were there but could not be read (a table, a list, a companion or template file),
// as their readers meet them. A reader that cannot read a file it needs reports it here rather
// than taking it for empty, since an empty alias table, list or forwarding file would send mail
// somewhere else or nowhere. Whoever depends on the readings (the routing pass, the RAW
// converter) takes Count() before and compares after: when it grew, the message waits.
class UnreadableFiles {
  public:
    // error: errno of the failed open or read.
    void Note(const std::string& path, int error) {
        ++count_;
        lastPath_ = path;
        lastError_ = error;
    }
    // How many failures were noted so far (only ever grows).
    std::uint64_t Count() const { return count_; }
    // The last file noted, and why.
    const std::string& LastPath() const { return lastPath_; }
    int LastError() const { return lastError_; }

  private:
    std::uint64_t count_ = 0;
    std::string lastPath_;
    int lastError_ = 0;
};

}  // namespace korvane
