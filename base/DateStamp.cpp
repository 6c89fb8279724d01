/*
 * Formats a moment as a date stamp in the host's local time, with English three-letter weekday and
 * month names, a two-digit day and year, the time of day and the zone text.
 */
#include "base/DateStamp.h"

#include "base/Strings.h"
#include "platform/LocalTime.h"

namespace korvane {

namespace {
const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
}  // namespace

std::string GetDateStamp(platform::LoopTurn* turns) {
    return GetDateStamp(std::time(nullptr), turns);
}

// Weekday is taken modulo 7 to index kDays; month counts from 1, so month 1 is "Jan"; the year
// keeps only its last two digits.
std::string GetDateStamp(std::time_t when, platform::LoopTurn* turns) {
    platform::LocalTime t = platform::LocalTime::At(when, turns);
    return text::Format("%s, %02d %s %02d %02d:%02d:%02d %s", kDays[t.weekday % 7], t.day,
                        kMonths[(t.month - 1) % 12], t.year % 100, t.hour, t.minute, t.second,
                        t.zone.c_str());
}

}  // namespace korvane
