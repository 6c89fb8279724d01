/*
 * Checks how Scheduler reads SCHEDULE.DAT: whether to collect at every queue run or by a per-day
 * timetable, the host settings, and which local times are due. At builds a LocalTime for a weekday
 * in one fixed week. CollectNow judges a single time, while DueInSlot also keeps the last
 * collected slot in a variable owned by the caller, so each quarter-hour slot is taken at most
 * once. SchedulerPacket reads and writes the whole file.
 */
#include "tables/Scheduler.h"

#include <gtest/gtest.h>

#include "TestHome.h"

namespace korvane {
namespace {

// Only weekday, hour and minute vary. The day of the month is derived from the weekday, so the
// date and weekday fields agree.
platform::LocalTime At(int weekday, int hour, int minute) {
    platform::LocalTime t;
    t.year = 2026;
    t.month = 12;
    t.day = 7 + weekday;  // 7 December 2026 is a Monday; Sunday is the 6th
    t.weekday = weekday;
    t.hour = hour;
    t.minute = minute;
    return t;
}

// Weekday numbers as LocalTime holds them, with Sunday as 0.
constexpr int kSunday = 0, kMonday = 1, kTuesday = 2;

// Without SCHEDULE.DAT the scheduler collects at queue runs, removes mail and has no host, and
// CollectNow stays false. A packet read from the missing file marks every day as quarter-hourly.
TEST(SchedulerTest, MissingFileCollectsAtEveryQueueRunWithoutAHost) {
    test::TestHome home;
    Scheduler scheduler(home.Path());
    EXPECT_TRUE(scheduler.CollectAtDefault());
    EXPECT_TRUE(scheduler.CmRemoveMail());
    EXPECT_FALSE(scheduler.CollectNow(At(kMonday, 10, 15)));
    std::string host;
    EXPECT_FALSE(scheduler.GetHostName(host));
    SchedulerPacket packet(scheduler.GetPath());
    for (const auto& day : packet.days) EXPECT_TRUE(day.quarterHour);
}

TEST(SchedulerTest, DaysAndIntervals) {
    test::TestHome home;
    // Monday collects every hour and Tuesday is switched off. Sunday uses the Quarter key, which
    // the cases show due at 03:00 and 21:00 but not at 04:00 or noon.
    home.Write("SCHEDULE.DAT",
               "[Host]\r\nHostName=pop.example.net\r\nUserName=domain\r\nPassword=pw\r\n"
               "[UseDefault]\r\nUseDefault=0\r\n[RemoveMail]\r\nRemoveMail=0\r\n"
               "[Monday]\r\nMonday=1\r\nQuarterHour=0\r\nHour=1\r\n"
               "[Tuesday]\r\nTuesday=0\r\nQuarterHour=1\r\n"
               "[Sunday]\r\nSunday=7\r\nQuarterHour=0\r\nQuarter=1\r\n");
    Scheduler scheduler(home.Path());
    EXPECT_FALSE(scheduler.CollectAtDefault());
    EXPECT_FALSE(scheduler.CmRemoveMail());
    std::string value;
    EXPECT_TRUE(scheduler.GetHostName(value));
    EXPECT_EQ(value, "pop.example.net");
    EXPECT_TRUE(scheduler.GetUserNameA(value));
    EXPECT_EQ(value, "domain");
    // One local time and whether CollectNow must call it due.
    struct Case {
        int weekday, hour, minute;
        bool due;
    } cases[] = {
        {kMonday, 14, 0, true},   {kMonday, 14, 15, false}, {kMonday, 0, 0, true},
        {kTuesday, 14, 0, false},  // the day's flag is off
        {kSunday, 21, 0, true},   {kSunday, 12, 0, false},  {kSunday, 12, 15, false},
        {kSunday, 3, 0, true},    {kSunday, 4, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scheduler.CollectNow(At(c.weekday, c.hour, c.minute)), c.due)
            << c.weekday << " " << c.hour << ":" << c.minute;
    }
}

// IsScheduled judges a Day alone at an hour and minute. Twice is due at 18:00 but not at noon or
// 18:30, and HalfHour is due at :30 but not at :45.
TEST(SchedulerTest, IntervalKeys) {
    SchedulerPacket::Day twice;
    twice.quarterHour = false;
    twice.twice = true;
    EXPECT_TRUE(SchedulerPacket::IsScheduled(twice, 18, 0));
    EXPECT_FALSE(SchedulerPacket::IsScheduled(twice, 12, 0));
    EXPECT_FALSE(SchedulerPacket::IsScheduled(twice, 18, 30));
    SchedulerPacket::Day half;
    half.quarterHour = false;
    half.halfHour = true;
    EXPECT_TRUE(SchedulerPacket::IsScheduled(half, 9, 30));
    EXPECT_FALSE(SchedulerPacket::IsScheduled(half, 9, 45));
}

// Once per slot: a tick at the slot's minute collects, a second tick in the slot does not,
// a tick a little late still collects for the slot it missed, and a tick past the grace does
// not collect for the slot.
TEST(SchedulerTest, OncePerQuarterHourSlot) {
    test::TestHome home;
    home.Write("SCHEDULE.DAT",
               "[UseDefault]\r\nUseDefault=0\r\n[Monday]\r\nMonday=1\r\nQuarterHour=1\r\n");
    Scheduler scheduler(home.Path());
    // 'last' starts at 0, and DueInSlot updates it each time it reports a collection.
    long long last = 0;
    EXPECT_TRUE(scheduler.DueInSlot(At(kMonday, 10, 15), last));
    EXPECT_FALSE(scheduler.DueInSlot(At(kMonday, 10, 15), last));  // the same minute again
    // 10:16 lies in the 10:15 slot that was already taken.
    EXPECT_FALSE(scheduler.DueInSlot(At(kMonday, 10, 16), last));
    EXPECT_TRUE(scheduler.DueInSlot(At(kMonday, 10, 31), last));  // the 10:30 tick was missed
    // 10:44 is still in the 10:30 slot collected at 10:31.
    EXPECT_FALSE(scheduler.DueInSlot(At(kMonday, 10, 44), last));
    EXPECT_FALSE(scheduler.DueInSlot(At(kMonday, 10, 52), last));  // past the grace
    // Tuesday is not enabled in this file.
    EXPECT_FALSE(scheduler.DueInSlot(At(kTuesday, 10, 0), last));
}

// Fields written by Write read back the same. Index 3 of days is written as the Wednesday section.
TEST(SchedulerTest, PacketRoundTrip) {
    test::TestHome home;
    SchedulerPacket packet(home.At("SCHEDULE.DAT"));
    packet.hostName = "pop.example.net";
    packet.useDefault = false;
    packet.days[3].enabled = true;
    packet.days[3].twice = true;
    ASSERT_TRUE(packet.Write(home.At("SCHEDULE.DAT")));
    SchedulerPacket read(home.At("SCHEDULE.DAT"));
    EXPECT_EQ(read.hostName, "pop.example.net");
    EXPECT_FALSE(read.useDefault);
    EXPECT_TRUE(read.days[3].enabled);
    EXPECT_TRUE(read.days[3].twice);
    EXPECT_FALSE(read.days[2].enabled);
    EXPECT_NE(home.Read("SCHEDULE.DAT").find("Wednesday=1\r\n"), std::string::npos);
}

}  // namespace
}  // namespace korvane
