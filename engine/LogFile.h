#pragma once

#include <cstdio>
#include <ctime>
#include <string>

namespace korvane {

class Setup;

// The server log: a header when opened, one dated line per event, a trailer when closed.
// Each line reaches the file with its own write, so other programs may read it at any time.
// The file stays open between lines (a routing pass writes several lines per message); before
// each line its size on disk is compared with ours, and a log that was moved, deleted or
// written by someone else is opened afresh at its path.
// At the size limit the log is copied to its ".OLD" name and started afresh; it is deleted
// only when that copy succeeded. A log that cannot be written is skipped without a word.
class LogFile {
  public:
    // Opens (creating) the log at path and appends the header with setup's current values.
    LogFile(std::string path, long limit, const Setup& setup);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Appends one event line: the date text padded to 28 characters, then text.
    void Write(const std::string& text);

    const std::string& Path() const { return path_; }
    // The path up to its last "." followed by ".OLD" (korvane.log gives korvane.OLD).
    std::string OldPath() const;

  private:
    bool Append(const std::string& bytes);
    void Close();

    std::string path_;
    long limit_;
    std::FILE* file_ = nullptr;
    long size_ = 0;               // the file's size as our writes left it
    std::time_t stampTime_ = -1;  // the second stamp_ was made for
    std::string stamp_;           // the padded date text of that second
};

}  // namespace korvane
