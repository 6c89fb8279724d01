#pragma once

#include <string>
#include <string_view>

#include "config/ServerContext.h"

namespace korvane {

// The reply writers of the server account: each writes one RAW file into the RAW directory
// (a fresh "KV" name), beginning with "From <...>", "To <...>" and "Subject <...>" lines and
// an empty line, every line ended by CR LF. They write nothing when the reply address is
// empty or begins with "Korvane" (seven characters, any case), so replies cannot loop.
class Daemon {
  public:
    // Each RAW file is written under a temporary name in the RAW directory, flushed, and only
    // then renamed onto its generated "KV" name, so the converter never takes half a reply.
    // A failure (no configuration, unwritable directory, unreadable message or body file)
    // leaves nothing behind and returns false.

    // "no such user" notice with the undeliverable message appended unchanged (the message
    // file itself stays). True when the notice was written.
    static bool SendNoSuchUserMessage(const ServerContext& server, std::string_view to,
                                      std::string_view user, const std::string& messageFile);

    // A generic reply whose body is bodyFile; subject gets "RE: ". The body file is deleted
    // once the reply is written; it is left as it was when nothing was written.
    static bool SendMessageA(const ServerContext& server, std::string_view to,
                             std::string_view from, std::string_view subject,
                             const std::string& bodyFile);

    // True when replies to this address are refused (empty, or the server's own).
    static bool IsRefusedReplyAddress(std::string_view to);
};

}  // namespace korvane
