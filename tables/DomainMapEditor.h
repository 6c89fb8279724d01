#pragma once

#include <string>
#include <string_view>

#include "config/ServerContext.h"

namespace korvane {

// The domain map (configuration key DomainMap, in the program directory): "old = new" lines
// that rename whole domains, read afresh at every translation.
class DomainMapEditor {
  public:
    // user@old becomes user@new for the first entry whose old domain equals the address's
    // domain (the text after its first "@") as a whole, without regard to case; the new domain
    // alone when the local part is empty. Without a match, or without a readable table, the
    // result is local part "@" domain part (the input again for an address with one "@").
    static std::string TranslateDomain(const ServerContext& server, std::string_view input);
};

}  // namespace korvane
