/*
 * Checks GetDateStamp's text for fixed times under several TZ settings made by ZoneGuard, and the
 * shape of the stamp for the current time.
 */
#include "TestHome.h"
#include "base/DateStamp.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace korvane {
namespace {

using test::ZoneGuard;

TEST(DateStamp, FormatAcrossZones) {
    struct Case {
        const char* zone;
        std::time_t when;
        const char* text;
    };
    const Case cases[] = {
        {"UTC", 946684800, "Sat, 01 Jan 00 00:00:00 UTC"},
        {"UTC", 949395903, "Tue, 01 Feb 00 09:05:03 UTC"},
        {"UTC", 4102444800, "Fri, 01 Jan 00 00:00:00 UTC"},
        {"America/New_York", 1720094400, "Thu, 04 Jul 24 08:00:00 EDT"},
        {"America/New_York", 826052829, "Tue, 05 Mar 96 14:07:09 EST"},
        {"America/New_York", 946702799, "Fri, 31 Dec 99 23:59:59 EST"},
        {"Europe/Berlin", 1692095400, "Tue, 15 Aug 23 12:30:00 CEST"},
        {"Europe/Berlin", 1677627000, "Wed, 01 Mar 23 00:30:00 CET"},
        {"Asia/Kolkata", 1612137600, "Mon, 01 Feb 21 05:30:00 IST"},
        // A zone given by rule rather than by name.
        {"XST5XDT,M3.2.0,M11.1.0", 1720094400, "Thu, 04 Jul 24 08:00:00 XDT"},
        {"XST5XDT,M3.2.0,M11.1.0", 826052829, "Tue, 05 Mar 96 14:07:09 XST"},
    };
    // One guard serves the whole loop: each Set replaces TZ and applies it, and the guard restores
    // the original TZ when the test ends.
    ZoneGuard guard;
    for (const Case& c : cases) {
        guard.Set(c.zone);
        EXPECT_EQ(GetDateStamp(c.when), c.text) << c.zone << " " << c.when;
    }
}

TEST(DateStamp, EveryMonthAndWeekdayName) {
    ZoneGuard guard;
    guard.Set("UTC");
    // The 1st of each month of 2001, at noon.
    const char* expected[] = {
        "Mon, 01 Jan 01", "Thu, 01 Feb 01", "Thu, 01 Mar 01", "Sun, 01 Apr 01",
        "Tue, 01 May 01", "Fri, 01 Jun 01", "Sun, 01 Jul 01", "Wed, 01 Aug 01",
        "Sat, 01 Sep 01", "Mon, 01 Oct 01", "Thu, 01 Nov 01", "Sat, 01 Dec 01",
    };
    // Days before each month in a year that is not a leap year, as 2001 is; March, for example,
    // starts 59 days in (31 + 28).
    const int daysBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    for (int m = 0; m < 12; ++m) {
        // The start of 2001 plus whole days, plus 43200 seconds (12 hours) for noon; June is 151
        // days on.
        std::time_t when = 978307200 + static_cast<std::time_t>(daysBefore[m]) * 86400 + 43200;
        EXPECT_EQ(GetDateStamp(when), std::string(expected[m]) + " 12:00:00 UTC");
    }
}

TEST(DateStamp, NowHasTheFixedForm) {
    // The current time cannot be known in advance, so only the fixed form and the zone text are
    // checked.
    std::string now = GetDateStamp();
    EXPECT_TRUE(test::IsDateStamp(now, "UTC")) << now;
}

}  // namespace
}  // namespace korvane
