#pragma once

#include <string>

namespace korvane {

class Setup;

// The server log: a header when opened, one dated line per event, a trailer when closed.
// Every write opens, appends and closes the file, so other programs may read it at any time.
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

    std::string path_;
    long limit_;
};

}  // namespace korvane
