#pragma once

#include <ctime>
#include <string>

namespace korvane::platform {

class LoopTurn;

// Broken-down local time with the zone abbreviation in force at that moment (honours TZ).
struct LocalTime {
    int year = 1970;  // full year
    int month = 1;    // 1 to 12
    int day = 1;      // 1 to 31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int weekday = 4;   // 0 Sunday to 6 Saturday
    std::string zone;  // daylight-saving name when in effect, standard name otherwise

    // turns: the loop's, in which the zone is looked at once per turn (null: at every call).
    static LocalTime Now(LoopTurn* turns = nullptr);
    static LocalTime At(std::time_t when, LoopTurn* turns = nullptr);
};

}  // namespace korvane::platform
