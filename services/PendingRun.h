#pragma once

#include <string>
#include <vector>

#include "config/ServerContext.h"

namespace korvane {

// What a delivery leaves to do once its copy is durable and that a crash must not lose: the
// auto-process program to start on the delivered file, and the note in the reply log that the
// sender was answered today. The record ("KVnnnn.RUN" in the mail spool, which no pass takes for
// a message) is committed in the same group as the copy; after the commit it is carried out and
// removed, and start-up carries out every record a crash left behind. The notes are written
// before the record goes (writing one twice changes nothing); the record goes just before the
// programs start, so a crash never starts a program twice (one in the few instructions between
// the two is not started).
class PendingRun {
  public:
    static constexpr const char* kPrefix = "KV";
    static constexpr const char* kExtension = ".RUN";

    struct Run {
        std::string program;
        bool passMessage = false;
        std::string message;  // the delivered file
    };
    struct Note {
        std::string day, mailbox, sender;
    };

    std::vector<Run> runs;
    std::vector<Note> notes;

    bool Empty() const { return runs.empty() && notes.empty(); }
    // One field a line, each line ended by CR LF; CR, LF and NUL in a value become spaces.
    std::string Encode() const;
    // False when the bytes are not a record.
    static bool Decode(const std::string& bytes, PendingRun& record);

    // Writes the notes (of the current day only: an older day's answers no longer count), then
    // removes the record at path (when not empty), then starts the programs; failures are lines.
    void CarryOut(const ServerContext& server, const std::string& path) const;
    // Carries out every record in dir, in the order of their names; the number carried out.
    static int CarryOutAll(const ServerContext& server, const std::string& dir);
};

}  // namespace korvane
