#include "platform/LocalTime.h"

#include <cstdint>

#include "platform/LoopTurn.h"

namespace korvane::platform {

LocalTime LocalTime::Now(LoopTurn* turns) {
    return At(std::time(nullptr), turns);
}

LocalTime LocalTime::At(std::time_t when, LoopTurn* turns) {
    // The zone is looked at again once per turn of the loop (tzset reads TZ and stats the zone
    // file): a change of zone counts from the next turn, and a message's stamps cost no stat.
    if (turns == nullptr || turns->ZoneDue()) tzset();
    struct tm tm {};
    localtime_r(&when, &tm);
    LocalTime t;
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec;
    t.weekday = tm.tm_wday;
    t.zone = tm.tm_zone != nullptr ? tm.tm_zone : "";
    return t;
}

}  // namespace korvane::platform
