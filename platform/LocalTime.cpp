#include "platform/LocalTime.h"

namespace korvane::platform {

LocalTime LocalTime::Now() {
    return At(std::time(nullptr));
}

LocalTime LocalTime::At(std::time_t when) {
    tzset();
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
