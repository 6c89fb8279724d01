#pragma once

#include <string>
#include <string_view>

#include "config/ServerContext.h"

namespace korvane {

// The auto-response file (autoresp.dat by default, in the program directory, INI form): one
// section per account, named by its mailbox, with "MailBackFile" (a response script mailed
// back to the sender of each delivered message), "RunProcess" (a program started for each
// delivered message) and "PassMessage" (Yes: the program gets the delivered file's path).
// Read afresh at every query, so an edit takes effect with the next message.
class AutoResponseEditor {
  public:
    struct Entry {
        std::string mailBackFile;
        std::string runProcess;
        bool passMessage = false;
    };

    // The account's values (missing ones empty, PassMessage off).
    static Entry Read(const ServerContext& server, std::string_view mailbox);

    // True when the mailbox's "MailBackFile" names an existing file.
    static bool SendAutoResponse(const ServerContext& server, std::string_view mailbox);
    // True when the mailbox's "RunProcess" names an existing file.
    static bool RunAutoProcess(const ServerContext& server, std::string_view mailbox);

    // The editor's Apply: writes the three values ("Yes"/"No"), or removes the account's
    // section when both paths are empty. False when the file could not be written.
    static bool Apply(const ServerContext& server, std::string_view mailbox, const Entry& entry);
    // Removes the account's section.
    static bool Erase(const ServerContext& server, std::string_view mailbox);

    // The file's path, or empty before the configuration exists.
    static std::string FilePath(const ServerContext& server);
};

}  // namespace korvane
