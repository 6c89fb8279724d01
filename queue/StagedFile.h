#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/File.h"

namespace korvane {

namespace platform {
class SpareFiles;
}

// A new file that appears under its generated name only when it is complete: it is written
// under a temporary name in the target directory ("~kv...", with an extension no queue
// pass takes: ".TMP" in a queue directory, ".WRK" in the program directory so that start-up
// clears leftovers), flushed (to the disk, for a durable file), and then renamed, never
// replacing a file, to a name held back for it (ReservedName): nothing is ever created under
// the final name before the file is whole. A file that is to appear together with others (a
// forwarded copy with the delivery it belongs to) is handed to a DeliveryBatch (Release).
// Anything that fails removes what was created. Destroying a StagedFile that was not committed
// discards it.
class StagedFile {
  public:
    StagedFile() = default;
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Creates the temporary file in dir (which ends in "/") with the given extension.
    bool Open(const std::string& dir, const char* tempExtension);
    // Opens the file under its final name at once, GenMessageFileName(dir, prefix, extension):
    // for a work file that only the server reads within one operation, where staging buys
    // nothing (start-up sweeps leftover work files). Commit then only closes it.
    bool OpenNamed(const std::string& dir, const std::string& prefix, const char* extension);
    // Creates the file in dir under a hidden delivery name (HiddenName): for a file that a
    // DeliveryBatch takes over where it lies (Release), with no move. With spares, a spare file
    // moved there is written over (and cut to what was written) where one can be had.
    bool OpenHidden(const std::string& dir, platform::SpareFiles* spares = nullptr);
    // A hidden delivery name in dir: ".kv" + a unique part + ".tmp", a dot-file no reader of a
    // mailbox or a queue directory takes for a message, removed by start-up when left behind
    // (DeliveryBatch::RemoveLeftovers). attempt: the how-manieth try at a free name.
    static std::string HiddenName(const std::string& dir, unsigned attempt);
    // Whether path (a file name, with or without its directory) has that form.
    static bool IsHiddenName(std::string_view path);
    bool IsOpen() const { return static_cast<bool>(file_); }

    bool Write(std::string_view bytes);
    bool Put(char c);
    // "text" followed by CR LF.
    bool WriteLine(std::string_view text);
    // Appends a file's bytes unchanged; false when it cannot be read.
    bool AppendFile(const std::string& path);

    // Flushes the data and gives it a name GenMessageFileName(dir, prefix, extension). A
    // durable file (one that others take over, such as a RAW reply) is synced to the disk
    // before it gets its name, and its directory after, so it survives a crash; a work file
    // that lives only for one operation is not. Returns the final path, or empty on failure
    // (nothing is left behind then).
    std::string Commit(const std::string& prefix, const char* extension, bool durable);

    // Closes the file and hands it over under its temporary name (the caller, a DeliveryBatch,
    // now owns it): the path, or empty when a write failed (nothing is left behind then).
    std::string Release();
    // The directory the file is written in.
    const std::string& Directory() const { return dir_; }

    // Removes the temporary file.
    void Discard();

  private:
    File file_;
    std::string dir_;
    std::string tempPath_;
    bool failed_ = false;
    bool named_ = false;   // written under its final name (OpenNamed)
    bool reused_ = false;  // a spare file written over: cut to what was written at the end

    // Flushes the stream and, for a spare written over, cuts what lies beyond the new bytes.
    bool CutToWritten();
    char buffer_[65536];
};

}  // namespace korvane
