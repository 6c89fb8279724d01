#pragma once

#include <string>
#include <string_view>
#include <vector>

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

    // The editor's side: the table's path, its entry lines as the editor lists them, and the
    // whole file written back (the comment header, then each entry line in list order).
    static std::string FilePath(const ServerContext& server);
    static std::vector<std::string> Load(const ServerContext& server);
    static bool Save(const ServerContext& server, const std::vector<std::string>& entries);

    // Adds the entry "from = to" (both trimmed) unless the list holds that line already. The
    // text of the refusal when the mapping is not acceptable (nothing added), else nullptr.
    static const char* AddMapping(std::vector<std::string>& entries, std::string_view from,
                                  std::string_view to);
};

}  // namespace korvane
