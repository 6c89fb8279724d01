#include "tables/KillFileEditor.h"

#include <filesystem>
#include <system_error>

#include "base/LineReader.h"
#include "config/ServerContext.h"
#include "platform/TextCase.h"

namespace korvane {

namespace {
constexpr std::size_t kKillLineLength = 254;
}  // namespace

int KillFileEditor::IsMember(const std::string& file, std::string_view address) {
    if (file.empty() || address.empty()) return 0;
    const std::string path = file.front() == '/' ? file : context::ProgramDir() + file;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return 0;  // a pipe or device never ends
    LineReader in(path);
    if (!in.IsOpen()) return 0;
    std::string line;
    while (in.ReadLine(line, kKillLineLength)) {
        if (line.empty() || line.front() == '#') continue;
        if (EqualsNoCase(line, address)) return 1;
    }
    return 0;
}

}  // namespace korvane
