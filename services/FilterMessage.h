#pragma once

#include <string>

#include "config/ServerContext.h"

namespace korvane {

class Rfc822;

namespace platform {
class SpareFiles;
}

// How FilterMessage takes its format and what it does with the result. The defaults are the
// local and gateway delivery's: a format name, no reply, the message kept.
struct FilterOptions {
    // true: the format names <format>.mbf in the program directory; false: it is the
    // template's path (response scripts).
    bool formatIsName = true;
    // Mail the work file back to the message's sender as a RAW reply (Daemon::SendMessageA,
    // which consumes the work file). When the reply is refused or fails, the work file is
    // removed and the result is empty.
    bool sendAsReply = false;
    // false: the message file is deleted afterwards (only on success).
    bool keepMessage = true;
    // Not empty: the work file is made in this directory under a hidden delivery name
    // (StagedFile::OpenHidden) for a DeliveryBatch to take over where it lies, instead of in
    // the program directory (a local delivery writes its copy straight into the mailbox).
    std::string stageDir{};
    // With stageDir: spare files to write the copy over instead of making a new file (null:
    // always a new one).
    platform::SpareFiles* spares = nullptr;
};

// Writes a message through a mailbox-format template into a new work file in the program
// directory (first free of 0000.WRK, 0001.WRK, ...): "$HEADERS$", "$BODY$",
// "$ATTACHMENTS$" and "$ATTACHMENT(n)$" repeat their line per item; field words
// ("$SENDER$", "$SUBJECT$", ...) are replaced; "\" starts a character escape; a line that is
// the hide marker is not written. Header and body lines are copied whole, byte for byte (not
// cut at 254 characters), each written line ending in CR LF. Escapes and field words act on
// the template's own text only: a value put in for a field word is written as it stands.
// Returns the work file's path (also put in workFile), or empty when nothing was produced
// (no template, work file not writable): then nothing is left behind and the message is
// untouched. The work file appears under its name only when complete and flushed.
std::string FilterMessage(const ServerContext& server, Rfc822& message, const std::string& format,
                          std::string& workFile, const FilterOptions& options = {});

}  // namespace korvane
