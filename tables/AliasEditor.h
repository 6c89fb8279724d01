#pragma once

#include <string>
#include <string_view>

#include "config/ServerContext.h"

namespace korvane {

// The alias table (configuration key Alias, in the program directory): "alias = mailbox"
// lines that give local mailboxes and lists extra names.
class AliasEditor {
  public:
    // Translates a local address once: alias@domain becomes target@domain (the domain
    // keeping the input's case). Other addresses, and any address when the table is
    // missing, come back unchanged. A target that is itself an alias is not followed.
    static void TranslateAlias(const ServerContext& server, std::string_view input,
                               std::string& output);
    // The same through the process-wide values, for callers that do not hold a context yet.
    static void TranslateAlias(std::string_view input, std::string& output);
};

}  // namespace korvane
