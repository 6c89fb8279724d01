#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/ServerContext.h"

namespace korvane {

class Rfc822;
class ReservedName;

// Base64 attachments of a multipart message, decoded into a file directory for accounts with
// automatic decoding and for gateways that extract.
//
// The message is rewritten as a plain text message: the boundary lines that open parts and
// the first header line of each part go, the text of other parts stays, and each decoded
// attachment is replaced by the note ": Decoded File:  (n) path". Its header block stays as it
// was except for what says what the message is: the content type becomes "text/plain" with the
// charset of the first text part kept that names one other than us-ascii (else us-ascii), and
// the transfer encoding "8bit" when the text holds bytes above 127 ("7bit" where the header had
// one, else none is added). A closing boundary line ends an attachment; after it, as after any
// text part, the lines are text again up to a line that opens another part.
//
// The rewritten text is a new work file; the message file itself is never changed, so a
// failure at any point (a full disk, an unwritable directory) leaves it exactly as it was. The
// decoded files are written as hidden files in the directory and reach their names only when
// Place is called, once the delivery they belong to is durable; Discard removes them instead.
//
// A part whose header names a file ("name=" or "filename=") takes the next of the message's
// attachment slots, and it is extracted when it is Base64-encoded. The file name is only the
// text after the last "/", "\" or ":"; an empty name, ".", ".." or a name holding control
// characters is refused, an existing file is never overwritten ("name-1.ext", "name-2.ext", ...
// instead), and the final path lies in the directory. With an attachment prefix the name is the
// prefix, four digits and the attachment extension instead. A named part that is not extracted
// (not Base64, a refused name) stays in the text; its slot keeps its number but names no file,
// since none was made. Once the 24 slots are taken, further parts stay in the text.
class AttachmentExtractor {
  public:
    // Names held for files on their way, so two deliveries in flight never pick the same one.
    using Claims = std::set<std::string>;

    struct File {
        std::string hidden;  // the decoded bytes, under a hidden name in the directory
        std::string target;  // the name it gets
        std::shared_ptr<ReservedName> reserved;  // the number held, for prefixed names
    };

    struct Result {
        bool ok = true;         // false: nothing changed, nothing left behind (see error)
        std::string error;      // why, when !ok
        std::string rewritten;  // the rewritten message (a work file); empty: not multipart
        std::vector<File> files;
    };

    // The message must have been parsed. directory ends in "/". Records the part boundary and
    // the attachment slots in the message (each extracted file's target; empty for a named part
    // left in the text); shows "[RFC822] Decoding Base64/MIME: ..." for each extracted file.
    static Result ExtractEncodedFiles(const ServerContext& server, Rfc822& message,
                                      const std::string& directory, const std::string& prefix,
                                      const std::string& extension, Claims& claims);

    // Gives a decoded file its name (never replacing a file). False when it could not; the
    // hidden file is removed then. The claim on the name is released either way.
    static bool Place(const File& file, Claims& claims);
    // Removes a decoded file that will not be placed and releases its name.
    static void Discard(const File& file, Claims& claims);

    // The base name of an attachment name as it appears in the mail, or empty when refused.
    static std::string SafeName(std::string_view name);
    // The boundary of a content type ("--" is not included): the boundary parameter's value.
    static std::string BoundaryOf(std::string_view contentType);
};

}  // namespace korvane
