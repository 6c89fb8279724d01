/*
 * Reads and writes the collection schedule as a profile file and answers when remote mail
 * collection is due. SchedulerPacket loads every value on construction, with a default for each
 * absent key. Each Scheduler query builds a fresh packet, so every call rereads the file.
 * DueInSlot turns timer ticks into at most one true per quarter-hour slot: it snaps the tick to
 * the slot's start, asks CollectNow about that time, and records the slot in the caller's counter.
 */
#include "tables/Scheduler.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/AtomicFile.h"
#include "platform/ProfileFile.h"

namespace korvane {

namespace {

constexpr const char* kDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};

// A private-profile integer: the leading decimal digits (an optional sign first), 0 for none.
long ReadInt(const platform::ProfileFile& file, const char* section, const char* key, long def) {
    // Only an absent key gets the default. A key present with no digits reads as 0, so
    // "UseDefault=" gives false rather than the default true.
    if (!file.HasKey(section, key)) return def;
    std::string value = file.GetString(section, key, "", 32);
    std::size_t i = 0;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    bool negative = i < value.size() && value[i] == '-';
    if (i < value.size() && (value[i] == '-' || value[i] == '+')) ++i;
    long n = 0;
    // Digits stop being taken once n reaches 100000000, which keeps n below a billion.
    // "1234567890" reads as 123456789.
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9' && n < 100000000; ++i) {
        n = n * 10 + (value[i] - '0');
    }
    return negative ? -n : n;
}

bool ReadFlag(const platform::ProfileFile& file, const char* section, const char* key, bool def) {
    // Any non-zero value, "2" or "-1" included, is true.
    return ReadInt(file, section, key, def ? 1 : 0) != 0;
}

}  // namespace

SchedulerPacket::SchedulerPacket(const std::string& path) {
    platform::ProfileFile file(path);
    hostName = file.GetString("Host", "HostName", "", kHostLength);
    userName = file.GetString("Host", "UserName", "", kUserLength);
    password = file.GetString("Host", "Password", "", kPasswordLength);
    useDefault = ReadFlag(file, "UseDefault", "UseDefault", true);
    removeMail = ReadFlag(file, "RemoveMail", "RemoveMail", true);
    // Each day's section is named after the day, and its enabled flag uses the same name as key,
    // e.g. "Monday" in section "Monday".
    for (int d = 0; d < 7; ++d) {
        const char* name = kDayNames[d];
        Day& day = days[static_cast<std::size_t>(d)];
        day.enabled = ReadFlag(file, name, name, false);
        day.quarterHour = ReadFlag(file, name, "QuarterHour", true);
        day.halfHour = ReadFlag(file, name, "HalfHour", false);
        day.hour = ReadFlag(file, name, "Hour", false);
        day.quarter = ReadFlag(file, name, "Quarter", false);
        day.twice = ReadFlag(file, name, "Twice", false);
    }
}

bool SchedulerPacket::Write(const std::string& path) const {
    // The values are written into a copy that then replaces the file in one step: the
    // collection never reads a schedule half old and half new, and a failed write leaves the
    // old one. A new file is readable by its owner only, as it holds the password.
    std::string bytes;
    std::error_code ec;
    // The existing file is copied first, so keys and comments this code does not write survive. A
    // missing file starts empty; a failed read returns false before anything is touched.
    if (std::filesystem::is_regular_file(path, ec)) {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) return false;
    }
    const std::string staged = path + ".new";
    if (!platform::AtomicFile::Replace(staged, bytes, false, 0600)) return false;
    platform::ProfileFile file(staged);
    auto flag = [](bool b) { return std::string(b ? "1" : "0"); };
    bool ok = file.WriteString("Host", "HostName", hostName) &&
              file.WriteString("Host", "UserName", userName) &&
              file.WriteString("Host", "Password", password) &&
              file.WriteString("UseDefault", "UseDefault", flag(useDefault)) &&
              file.WriteString("RemoveMail", "RemoveMail", flag(removeMail));
    // The loop stops at the first failed write.
    for (int d = 0; ok && d < 7; ++d) {
        const char* name = kDayNames[d];
        const Day& day = days[static_cast<std::size_t>(d)];
        ok = file.WriteString(name, name, flag(day.enabled)) &&
             file.WriteString(name, "QuarterHour", flag(day.quarterHour)) &&
             file.WriteString(name, "HalfHour", flag(day.halfHour)) &&
             file.WriteString(name, "Hour", flag(day.hour)) &&
             file.WriteString(name, "Quarter", flag(day.quarter)) &&
             file.WriteString(name, "Twice", flag(day.twice));
    }
    if (!ok) {
        // The staged copy is removed, so path keeps its old contents.
        std::remove(staged.c_str());
        return false;
    }
    return platform::AtomicFile::RenameOver(staged, path, true);
}

const char* SchedulerPacket::DayName(int weekday) {
    // A weekday outside 0 to 6 gives the empty string.
    return weekday >= 0 && weekday < 7 ? kDayNames[weekday] : "";
}

bool SchedulerPacket::IsScheduled(const Day& day, int hour, int minute) {
    // The quarter-hour and half-hour keys match at any hour; the others only at minute 0. With
    // quarter set, 15:00 matches but 12:00 does not.
    if (day.quarterHour && minute % 15 == 0) return true;
    if (day.halfHour && minute % 30 == 0) return true;
    if (minute != 0) return false;
    if (day.hour) return true;
    if (day.quarter && hour % 3 == 0 && hour != 12) return true;
    if (day.twice && (hour == 0 || hour == 6 || hour == 18)) return true;
    return false;
}

Scheduler::Scheduler(std::string programDir) : programDir_(std::move(programDir)) {}

bool Scheduler::CollectAtDefault() const {
    return SchedulerPacket(GetPath()).useDefault;
}

bool Scheduler::CollectNow(const platform::LocalTime& now) const {
    SchedulerPacket packet(GetPath());
    // At every-queue-run collection the timer never collects, and an out-of-range weekday matches
    // no day.
    if (packet.useDefault) return false;
    if (now.weekday < 0 || now.weekday > 6) return false;
    const SchedulerPacket::Day& day = packet.days[static_cast<std::size_t>(now.weekday)];
    return day.enabled && SchedulerPacket::IsScheduled(day, now.hour, now.minute);
}

bool Scheduler::CmRemoveMail() const {
    return SchedulerPacket(GetPath()).removeMail;
}

bool Scheduler::GetHostName(std::string& out) const {
    out = SchedulerPacket(GetPath()).hostName;
    return !out.empty();
}

bool Scheduler::GetUserNameA(std::string& out) const {
    out = SchedulerPacket(GetPath()).userName;
    return !out.empty();
}

bool Scheduler::GetPassword(std::string& out) const {
    out = SchedulerPacket(GetPath()).password;
    return !out.empty();
}

bool Scheduler::DueInSlot(const platform::LocalTime& now, long long& lastSlot) const {
    int into = now.minute % 15;
    // A tick at 10:07 is 7 minutes into its slot, beyond the grace of 5, so it answers false. A
    // tick at 10:04 counts for the 10:00 slot.
    if (into > kSlotGraceMinutes) return false;
    platform::LocalTime slotTime = now;
    slotTime.minute = now.minute - into;
    slotTime.second = 0;
    long long slot =
        (((static_cast<long long>(now.year) * 13 + now.month) * 32 + now.day) * 24 + now.hour) * 4 +
        slotTime.minute / 15 + 1;
    if (slot == lastSlot) return false;
    // The slot's start time is checked, not the tick's, so a tick at 10:03 is judged as 10:00.
    if (!CollectNow(slotTime)) return false;
    // Recorded only when collection is due, so a slot the schedule does not name is asked about
    // again on each tick within the grace.
    lastSlot = slot;
    return true;
}

}  // namespace korvane
