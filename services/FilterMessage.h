#pragma once

#include <string>

namespace korvane {

class Rfc822;

// Writes a message through a mailbox-format template into a new work file in the program
// directory (first free of 0000.WRK, 0001.WRK, ...): "$HEADERS$", "$BODY$",
// "$ATTACHMENTS$" and "$ATTACHMENT(n)$" repeat their line per item; field words
// ("$SENDER$", "$SUBJECT$", ...) are replaced; "\" starts a character escape; a line that is
// the hide marker is not written. Header and body lines are copied whole, byte for byte (not
// cut at 254 characters), each written line ending in CR LF. Escapes and field words act on
// the template's own text only: a value put in for a field word is written as it stands.
//   formatIsName 1: format names <format>.mbf in the program directory; 0: it is the path.
//   sendAsReply 1: the work file is mailed back to the sender (as a RAW reply, through
//                  Daemon::SendMessageA, which consumes the work file). When the reply is
//                  refused or fails, the work file is removed and the result is empty.
//   keepMessage 0: the message file is deleted afterwards (only on success).
// Returns the work file's path (also put in workFile), or empty when nothing was produced
// (no template, work file not writable): then nothing is left behind and the message is
// untouched. The work file appears under its name only when complete and flushed.
std::string FilterMessage(Rfc822& message, const std::string& format, std::string& workFile,
                          int formatIsName, int sendAsReply, int keepMessage);

}  // namespace korvane
