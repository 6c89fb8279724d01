#pragma once

#include <array>
#include <string>

#include "platform/LocalTime.h"

namespace korvane {

// The collection schedule, "SCHEDULE.DAT" in the home: the remote POP3 mailbox (host, login
// name, password), whether to collect at every queue run (UseDefault) or on the weekly
// schedule, and whether collected mail is removed from the host (RemoveMail). Each day section
// ("Sunday" to "Saturday") holds the day's own flag and its interval keys.
struct SchedulerPacket {
    struct Day {
        bool enabled = false;
        bool quarterHour = true;  // minutes 0, 15, 30, 45
        bool halfHour = false;    // minutes 0, 30
        bool hour = false;        // minute 0
        bool quarter = false;     // 0:00, 3:00, 6:00, 9:00, 15:00, 18:00, 21:00
        bool twice = false;       // 0:00, 6:00, 18:00
    };
    static constexpr std::size_t kHostLength = 127;
    static constexpr std::size_t kUserLength = 19;
    static constexpr std::size_t kPasswordLength = 19;

    std::string hostName;
    std::string userName;
    std::string password;
    bool useDefault = true;
    bool removeMail = true;
    std::array<Day, 7> days;  // Sunday first

    // Reads every value from the file, with the defaults where a value is absent.
    explicit SchedulerPacket(const std::string& path);
    // Writes every value ("%u" integers).
    bool Write(const std::string& path) const;

    static const char* DayName(int weekday);
    // Whether the day's interval keys name hour:minute.
    static bool IsScheduled(const Day& day, int hour, int minute);
};

// The queries of the queue run and the collection timer. Each reads the file afresh, so an
// edit takes effect at the next query.
class Scheduler {
  public:
    // A tick may come up to this many minutes into a quarter-hour and still collect for it.
    static constexpr int kSlotGraceMinutes = 5;

    explicit Scheduler(std::string programDir);

    std::string GetPath() const { return programDir_ + "SCHEDULE.DAT"; }
    bool CollectAtDefault() const;
    // False when collection at every queue run is set; otherwise whether the schedule names
    // this weekday and this hour and minute.
    bool CollectNow(const platform::LocalTime& now) const;
    bool CmRemoveMail() const;
    // Each copies the value and is true when it is not empty.
    bool GetHostName(std::string& out) const;
    bool GetUserNameA(std::string& out) const;
    bool GetPassword(std::string& out) const;

    // The collection timer's question: true once for each quarter-hour slot the schedule
    // names, on the first tick within the slot's first minutes, whether that tick came at the
    // slot's minute or a little late. lastSlot is the caller's memory of the slot already
    // collected for (0 at first).
    bool DueInSlot(const platform::LocalTime& now, long long& lastSlot) const;

  private:
    std::string programDir_;
};

}  // namespace korvane
