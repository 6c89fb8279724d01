#pragma once

#include <cstdio>
#include <ctime>
#include <functional>
#include <string>

namespace korvane {

namespace platform {
class LoopTurn;
}

class Setup;

// The server log: a header when opened, one dated line per event, a trailer when closed.
// Each line reaches the file with its own write, so other programs may read it at any time.
// The file stays open between lines (a routing pass writes several lines per message); before
// each line its size on disk is compared with ours, and a log that was moved, deleted or
// written by someone else is opened afresh at its path.
// At the size limit the log moves to its ".OLD" name and a new one is started; the older
// generations move up one (korvane.OLD to korvane.OLD.1, and so on) and the oldest beyond the
// number kept goes. A log that cannot be moved keeps growing: nothing is deleted that was not
// kept. A log that cannot be written is skipped without a word. The log is readable by its
// owner and group only (0640).
//
// Given flushLater, lines are gathered instead and reach the file together when Flush runs:
// flushLater is called for the first line of each batch and arranges that Flush runs once
// the loop has finished its current work (the router posts an event), so a busy moment costs
// one write instead of one per line, and a crash loses at most the lines of that moment. A
// batch that grows past kBatchLimit is written at once.
class LogFile {
  public:
    // Opens (creating) the log at path and appends the header with setup's current values.
    // keepFiles gives, at each rotation, how many older logs are kept (1 when not given).
    static constexpr std::size_t kBatchLimit = 256 * 1024;

    // turns: the event loop's, in which the time zone of the stamps is looked at once.
    LogFile(std::string path, long limit, const Setup& setup, std::function<int()> keepFiles = {},
            std::function<void()> flushLater = {}, platform::LoopTurn* turns = nullptr);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Appends one event line: the date text padded to 28 characters, then text.
    void Write(const std::string& text);
    // Writes the gathered lines.
    void Flush();

    const std::string& Path() const { return path_; }
    // The path up to its last "." followed by ".OLD" (korvane.log gives korvane.OLD).
    std::string OldPath() const;
    // Older generation n: OldPath() for 0, then OldPath() followed by ".1", ".2", ...
    std::string OldPath(int generation) const;

  private:
    bool Append(const std::string& bytes);
    void Close();
    void RotateIfFull();
    bool Rotate(int keep);

    std::string path_;
    long limit_;
    std::function<int()> keepFiles_;
    bool rotating_ = false;
    long retryAt_ = 0;  // after a rotation failed: the size at which it is tried again
    std::FILE* file_ = nullptr;
    long size_ = 0;               // the file's size as our writes left it
    std::time_t stampTime_ = -1;  // the second stamp_ was made for
    std::string stamp_;           // the padded date text of that second
    std::function<void()> flushLater_;
    platform::LoopTurn* const turns_;
    std::string pending_;  // gathered lines not yet written
    bool flushAsked_ = false;
};

}  // namespace korvane
