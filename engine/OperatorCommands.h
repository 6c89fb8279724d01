#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// Numbers of the operator's commands (menu items, keys and tool bar buttons deliver them).
namespace command {
inline constexpr int kEditSetup = 300;
inline constexpr int kEditAcctTemplates = 301;
inline constexpr int kEditDomainMaps = 303;
inline constexpr int kEditFirewall = 305;
inline constexpr int kEditAutoResponders = 306;
inline constexpr int kEditAliases = 307;
inline constexpr int kEditGateways = 308;
inline constexpr int kEditScheduler = 309;
inline constexpr int kEditKillFile = 310;
inline constexpr int kLookupHost = 311;
inline constexpr int kEditMapsAsText = 320;
inline constexpr int kEditMimeAsText = 321;
inline constexpr int kEditFirewallAsText = 322;
inline constexpr int kEditAliasTableAsText = 323;
inline constexpr int kEditKillFileAsText = 324;
inline constexpr int kEditListWarningAsText = 325;
inline constexpr int kEditModListWarningAsText = 326;
inline constexpr int kNewUser = 330;
inline constexpr int kEditUser = 331;
inline constexpr int kDeleteUser = 332;
inline constexpr int kImportUsers = 333;
inline constexpr int kNewGroup = 340;
inline constexpr int kEditGroup = 341;
inline constexpr int kDeleteGroup = 342;
inline constexpr int kNewCatalog = 350;
inline constexpr int kEditCatalog = 351;
inline constexpr int kDeleteCatalog = 352;
inline constexpr int kProcessNow = 373;
inline constexpr int kProcessBad = 374;
inline constexpr int kShowQueue = 375;
inline constexpr int kHelpContents = 2003;
inline constexpr int kHelpUsing = 2004;
inline constexpr int kAbout = 2005;
inline constexpr int kExit = 24310;
inline constexpr int kNewTextFile = 24331;
inline constexpr int kOpenTextFile = 24332;
inline constexpr int kPrintFile = 24337;
inline constexpr int kSetupPrinter = 24338;
inline constexpr int kChangeBackground = 24341;
inline constexpr int kClearBackground = 24342;
}  // namespace command

// One command of the operator: its number, the name a command line may give instead, and
// whether it can run without windows.
struct CommandName {
    int number;
    const char* name;
    bool headless;
};

// Every command the router serves, in menu order.
const std::vector<CommandName>& CommandNames();

// A command given by name ("process-now", "requeue-bad") or by number ("373").
std::optional<int> ParseCommand(std::string_view text);

}  // namespace korvane
