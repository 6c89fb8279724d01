#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// Numbers of the operator's commands (menu items, keys and tool bar buttons deliver them).
namespace command {
inline constexpr int kEditSetup = 300;
inline constexpr int kEditAcctTemplates = 301;
inline constexpr int kProcessNow = 373;
inline constexpr int kProcessBad = 374;
inline constexpr int kExit = 24310;
}  // namespace command

// A command given by name ("process-now", "requeue-bad") or by number ("373").
std::optional<int> ParseCommand(std::string_view text);

}  // namespace korvane
