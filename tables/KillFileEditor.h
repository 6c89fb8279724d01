#pragma once

#include <string>
#include <string_view>

namespace korvane {

// Suppression ("kill") files: one e-mail address per line, "#" comments.
class KillFileEditor {
  public:
    // 1 when a non-comment, non-empty line equals address ignoring case; 0 otherwise, also
    // when the file cannot be opened. A relative file name resolves in the program directory.
    static int IsMember(const std::string& file, std::string_view address);
};

}  // namespace korvane
