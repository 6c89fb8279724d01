/*
 * Decides whether the spool's file system has room, caching the answer. HasRoom calls Look at most
 * once per kRecheck by the injected clock. Look asks the injected probe, compares free bytes and
 * inodes with the reserve from Setup, and stores room_ and spare_. When room_ changes, Look
 * reports the change through the server's Display.
 */
#include "queue/SpoolSpace.h"

#include <algorithm>
#include <utility>

#include "base/Strings.h"
#include "config/Setup.h"

namespace korvane {

SpoolSpace::SpoolSpace(ServerContext server, Probe probe, Clock clock)
    : server_(std::move(server)), probe_(std::move(probe)), clock_(std::move(clock)) {}

bool SpoolSpace::HasRoom(std::uint64_t bytes) {
    const auto now = clock_();
    // The first call always looks, since checkedAt_ is empty. checkedAt_ is set before Look, so a
    // failed look is not repeated within the interval.
    if (!checkedAt_ || now - *checkedAt_ >= kRecheck) {
        checkedAt_ = now;
        Look();
    }
    // With bytes at 0, only whether there is room at all is asked.
    return room_ && bytes <= spare_;
}

void SpoolSpace::Look() {
    // Without a setup, the answer from the last look stands.
    if (!server_.setup) return;
    const Setup& setup = *server_.setup;
    const std::string dir = setup.GetMailSpoolPath();
    std::optional<platform::FileSystemSpace> space = probe_(dir);
    if (!space) {
        room_ = true;
        spare_ = UINT64_MAX;
        return;
    }

    const Setup::FreeSpace rule = setup.GetMinFreeSpace();
    // The division comes first so a large total cannot overflow: with 1000 GB and 5%, the share is
    // 50 GB. The reserve is the larger of that share and the fixed byte count.
    const std::uint64_t share = space->totalBytes / 100 * static_cast<std::uint64_t>(rule.percent);
    const std::uint64_t needed = std::max(static_cast<std::uint64_t>(rule.bytes), share);
    const bool bytesOk = space->freeBytes >= needed;
    // A file system that reports no inodes has no inode limit here. Otherwise the check is
    // free*100 >= total*5, so 50 free of 1000 passes and 49 fails.
    const bool inodesOk =
        space->totalInodes == 0 ||
        space->freeInodes * 100 >=
            space->totalInodes * static_cast<std::uint64_t>(kMinFreeInodesPercent);
    const bool room = bytesOk && inodesOk;
    if (room != room_) {
        constexpr std::uint64_t kMb = 1024 * 1024;
        const long inodesPercent =
            space->totalInodes == 0
                ? 100
                : static_cast<long>(space->freeInodes * 100 / space->totalInodes);
        server_.Display(room ? text::Format(text::kSpoolRoomAgain, dir.c_str())
                             : text::Format(text::kSpoolFull, dir.c_str(),
                                            static_cast<long>(space->freeBytes / kMb),
                                            static_cast<long>(needed / kMb), inodesPercent));
    }
    room_ = room;
    // When room is true, freeBytes is at least needed, so the subtraction cannot wrap.
    spare_ = room ? space->freeBytes - needed : 0;
}

}  // namespace korvane
