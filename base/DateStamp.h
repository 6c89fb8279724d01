#pragma once

#include <ctime>
#include <string>

namespace korvane {

// The date text of every Date: header, log line and greeting:
// "Tue, 05 Mar 96 14:07:09 EST" (two-digit year, local time, zone abbreviation in force).
std::string GetDateStamp();
std::string GetDateStamp(std::time_t when);

}  // namespace korvane
