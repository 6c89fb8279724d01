#pragma once

#include <string>
#include <string_view>

namespace korvane {

// The alias table (configuration key Alias, in the program directory): "alias = mailbox"
// lines that give local mailboxes and lists extra names.
class AliasEditor {
  public:
    // Translates a local address once: alias@domain becomes target@domain (the domain
    // keeping the input's case). Other addresses, and any address when the table is
    // missing, come back unchanged.
    static void TranslateAlias(std::string_view input, std::string& output);
};

}  // namespace korvane
