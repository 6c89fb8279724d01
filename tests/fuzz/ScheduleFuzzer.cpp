// libFuzzer target: the collection schedule (SCHEDULE.DAT) as a hand edit may leave it.
//
// What must hold: values stay within their lengths; what the schedule dialog writes back reads
// the same; over a week of timer ticks, collection is due at most once per quarter-hour slot,
// only in a slot the schedule names, and never when collection runs at every queue run.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "FuzzServer.h"
#include "platform/LocalTime.h"
#include "tables/Scheduler.h"

using korvane::SchedulerPacket;
using korvane::fuzz::Check;

namespace {

bool SamePacket(const SchedulerPacket& a, const SchedulerPacket& b) {
    if (a.hostName != b.hostName || a.userName != b.userName || a.password != b.password ||
        a.useDefault != b.useDefault || a.removeMail != b.removeMail)
        return false;
    for (std::size_t d = 0; d < a.days.size(); ++d) {
        const SchedulerPacket::Day &x = a.days[d], &y = b.days[d];
        if (x.enabled != y.enabled || x.quarterHour != y.quarterHour || x.halfHour != y.halfHour ||
            x.hour != y.hour || x.quarter != y.quarter || x.twice != y.twice)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    korvane::fuzz::FuzzServer& home = korvane::fuzz::FuzzServer::Get();
    home.Reset();
    const std::string path = home.Home().Write("SCHEDULE.DAT", korvane::fuzz::AsText(data, size));

    SchedulerPacket packet(path);
    Check(packet.hostName.size() <= SchedulerPacket::kHostLength &&
              packet.userName.size() <= SchedulerPacket::kUserLength &&
              packet.password.size() <= SchedulerPacket::kPasswordLength,
          "value beyond its length");

    korvane::Scheduler scheduler(home.Home().Path());
    std::string value;
    Check(scheduler.GetHostName(value) == !value.empty(), "host name and its answer disagree");
    Check(scheduler.CollectAtDefault() == packet.useDefault, "UseDefault read two ways");

    // A week of ticks at a few hours, at minutes on time, late and past the grace (each query
    // reads the file afresh, so the week is sampled rather than walked).
    long long lastSlot = 0;
    std::set<long long> slots;
    korvane::platform::LocalTime now;
    now.year = 2024;
    now.month = 3;
    for (int day = 0; day < 7; ++day) {
        now.day = 3 + day;
        now.weekday = day;
        for (int hour : {0, 3, 6, 12, 18}) {
            now.hour = hour;
            for (int minute : {0, 7, 31}) {
                now.minute = minute;
                bool due = scheduler.DueInSlot(now, lastSlot);
                if (!due) continue;
                Check(!packet.useDefault, "due by the schedule while collecting at every run");
                Check(minute % 15 <= korvane::Scheduler::kSlotGraceMinutes, "due past the grace");
                Check(slots.insert(lastSlot).second, "due twice in one slot");
                Check(SchedulerPacket::IsScheduled(packet.days[static_cast<std::size_t>(day)], hour,
                                                   minute - minute % 15) &&
                          packet.days[static_cast<std::size_t>(day)].enabled,
                      "due in a slot the schedule does not name");
            }
        }
    }

    if (packet.Write(path)) {
        Check(SamePacket(SchedulerPacket(path), packet), "schedule changed by a write and a read");
    }
    return 0;
}
