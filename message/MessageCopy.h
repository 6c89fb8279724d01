#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "message/LineSource.h"

namespace korvane {

// One recipient's copy of a message received over SMTP: the received text rewritten so that
// the message model (Rfc822::ParseMessage) reads exactly this copy's recipient and reply-to.

// The text inserted at the top of the body of a list copy: the lines of the list's notice file
// (lines beginning with "#" are left out), in each of which the first "$LISTNAME$" and the first
// "$POSTER$" are replaced once.
struct ListNotice {
    std::vector<std::string> lines;
    std::string listName;
    std::string poster;
};

// True when a line (as read, with or without its line end; for a long line, its first piece)
// ends the header block: EndsHeaderBlock, the rule every reader of a header uses. A line of
// blanks only is folding white space, not the end.
bool IsHeaderBlockEnd(std::string_view line);

// "Recieved: from %s [%s] by %s [%s]; %s" (the server's own spelling): the peer's name as it
// announced itself, its address, this server's domain name and address, and the date stamp
// (cut before its last line feed). Line breaks and NULs in the values become blanks, so the
// trace line stays one line. No line end.
std::string FormatTraceLine(std::string_view peerName, std::string_view peerAddress,
                            std::string_view domainName, std::string_view domainAddress,
                            std::string_view dateStamp);

// One notice line with "$LISTNAME$" and "$POSTER$" replaced, each at its first occurrence in
// the line as written (a replacement is never searched again, so a list name holding
// "$POSTER$" stays as it is); the result is cut to 500 characters.
std::string FillNoticeLine(std::string_view line, std::string_view listName,
                           std::string_view poster);

// Writes one copy: the trace line (none when it is empty: a message in the queue that is split
// again keeps the trace lines it has), then the received text with its header block rewritten:
//   - the first "To:" field (with its continuation lines) becomes "To: " recipient and
//     "Reply-To: " replyTo; further "To:" fields are left out;
//   - "Reply-To:" fields and the client's own "X-To ", "X-From " and "X-Actual-To:" lines
//     (which the message model would take over the envelope) are left out, with their
//     continuation lines;
//   - a header block without a "To:" field gets the two lines at its end;
//   - a header block without a "From:" field gets "From: " sender at its end, when a sender is
//     given (a client may send bare text; the router reads the sender from the header);
//   - every other header line is copied as received.
// The line that ends the header block (the empty line) is copied, the notice (when
// given) follows it, and the body is copied untouched, byte for byte. Recipient and reply-to are
// cut at a line break or NUL. False when the sink fails.
bool CreateRfc822Message(LineSource& data, ByteSink& out, std::string_view traceLine,
                         std::string_view recipient, std::string_view replyTo,
                         const ListNotice* notice, std::string_view sender = {});

}  // namespace korvane
