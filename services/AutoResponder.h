#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "config/ServerContext.h"
#include "queue/StagedFile.h"

namespace korvane {

class Rfc822;

// An account's automatic reply and auto-process program (see tables/AutoResponseEditor).
//
// A reply is not sent to mail with an empty sender or from MAILER-DAEMON or postmaster, to
// mail whose "Auto-Submitted:" is anything but "no" (which covers everything the server
// composes, its own replies included), to mail marked "Precedence: bulk", "junk" or "list",
// nor to the server's own account; and each sender gets at most one reply per account per day.
// Those replies are remembered in the reply log (autoresp.log in the program directory: lines
// "YYYYMMDD mailbox sender", only the current day's kept, replaced whole at each write).
class AutoResponder {
  public:
    static constexpr const char* kReplyLogName = "autoresp.log";

    // Why the message gets no automatic reply, or empty when it may get one.
    static std::string ReasonNotToAnswer(const Rfc822& message);

    // The reply: the script expanded against the message (its mailbox-format template
    // language), from the message's recipient to its sender, subject "RE: " + subject,
    // marked "Auto-Submitted <auto-replied>". Returned under a temporary name in the RAW
    // directory (Daemon::CommitReply sends it); null when nothing could be made.
    static std::unique_ptr<StagedFile> PrepareResponse(const ServerContext& server, Rfc822& message,
                                                       const std::string& scriptPath);

    // The reply log for the day (YYYYMMDD, Today() by default).
    static bool AnsweredToday(const ServerContext& server, std::string_view mailbox,
                              std::string_view sender, const std::string& day = Today());
    static bool NoteAnswered(const ServerContext& server, std::string_view mailbox,
                             std::string_view sender, const std::string& day = Today());
    static std::string Today();

    // Starts the program without a shell: the program and, with passMessage, the delivered
    // file's path as its one argument. 0 when it started, else the start-failure code.
    static int RunAutoProcess(const std::string& program, bool passMessage,
                              const std::string& messagePath);
};

}  // namespace korvane
