#pragma once

#include <ctime>
#include <string>

namespace korvane::platform {
class LoopTurn;
}

namespace korvane {

// The date text of every Date: header, log line and greeting:
// "Tue, 05 Mar 96 14:07:09 EST" (two-digit year, local time, zone abbreviation in force).
// turns: the loop's, in which the time zone is looked at once per turn (null: at every call).
std::string GetDateStamp(platform::LoopTurn* turns = nullptr);
std::string GetDateStamp(std::time_t when, platform::LoopTurn* turns = nullptr);

}  // namespace korvane
