#include "platform/LoopTurn.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <cstring>
#include <ctime>
#include <fstream>
#include <new>
#include <string>
#include <thread>

#include "TestHome.h"
#include "platform/AtomicFile.h"
#include "platform/FileCache.h"
#include "platform/LocalTime.h"
#include "platform/ProfileFile.h"

namespace korvane::platform {
namespace {

using test::TestHome;
using test::ZoneGuard;

// Overwrites a file by hand, as another program would.
void EditByHand(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(LoopTurn, ChangesWhenTheLoopTurnsOrTheProcessWritesAndOnlyOnTheLoopThread) {
    LoopTurn turns;
    EXPECT_EQ(turns.Current(), 0u);  // not counted: every use looks again
    turns.Start();
    const std::uint64_t first = turns.Current();
    EXPECT_NE(first, 0u);
    EXPECT_EQ(turns.Current(), first);
    QCoreApplication::processEvents();
    const std::uint64_t second = turns.Current();
    EXPECT_NE(second, first);
    turns.Changed();
    const std::uint64_t third = turns.Current();
    EXPECT_NE(third, second);

    std::uint64_t elsewhere = 1;
    std::thread([&elsewhere, &turns] { elsewhere = turns.Current(); }).join();
    EXPECT_EQ(elsewhere, 0u);

    // Stopped, the loop's wake-ups count no more: started again, only the stop and the new
    // start (which stops first) have begun a turn.
    turns.Stop();
    EXPECT_EQ(turns.Current(), 0u);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    turns.Start();
    EXPECT_EQ(turns.Current(), third + 3);
}

// A LoopTurn that is gone is no longer called by the loop: its memory, overwritten, stays as it
// was through the loop's next wake-ups.
TEST(LoopTurn, DestroyedItIsNoLongerCalledByTheLoop) {
    alignas(LoopTurn) unsigned char storage[sizeof(LoopTurn)];
    auto* turns = new (storage) LoopTurn;
    turns->Start();
    QCoreApplication::processEvents();
    turns->~LoopTurn();
    std::memset(storage, 0xA5, sizeof storage);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    for (unsigned char byte : storage) ASSERT_EQ(byte, 0xA5);
}

// Within one turn a settings file or a table is looked at once; another program's edit counts
// from the next turn, and this process's own writes at once. Without turns every use looks.
TEST(LoopTurn, AFileIsCheckedOncePerTurn) {
    TestHome home;
    home.Write("k.ini", "[A]\r\nx=1\r\n");
    home.Write("t.dat", "one");
    LoopTurn turns;
    ProfileFile profile(home.At("k.ini"), false, &turns);
    FileCache cache({}, &turns);
    FileCache uncounted;
    turns.Start();

    EXPECT_EQ(profile.GetString("A", "x", ""), "1");
    EXPECT_EQ(cache.Read(home.At("t.dat"), 64)->bytes, "one");
    EXPECT_EQ(cache.Profile(home.At("k.ini")).GetString("A", "x", ""), "1");
    EXPECT_EQ(uncounted.Read(home.At("t.dat"), 64)->bytes, "one");
    EditByHand(home.At("k.ini"), "[A]\r\nx=2\r\n");
    EditByHand(home.At("t.dat"), "two");
    EXPECT_EQ(profile.GetString("A", "x", ""), "1");
    EXPECT_EQ(cache.Read(home.At("t.dat"), 64)->bytes, "one");
    EXPECT_EQ(cache.Profile(home.At("k.ini")).GetString("A", "x", ""), "1");
    EXPECT_EQ(uncounted.Read(home.At("t.dat"), 64)->bytes, "two");
    EXPECT_EQ(ProfileFile(home.At("k.ini")).GetString("A", "x", ""), "2");

    QCoreApplication::processEvents();
    EXPECT_EQ(profile.GetString("A", "x", ""), "2");
    EXPECT_EQ(cache.Read(home.At("t.dat"), 64)->bytes, "two");
    EXPECT_EQ(cache.Profile(home.At("k.ini")).GetString("A", "x", ""), "2");

    ASSERT_TRUE(ProfileFile(home.At("k.ini"), false, &turns).WriteString("A", "x", "3"));
    ASSERT_TRUE(AtomicFile::Replace(home.At("t.dat"), "three", false, 0666, &turns));
    EXPECT_EQ(profile.GetString("A", "x", ""), "3");
    EXPECT_EQ(cache.Read(home.At("t.dat"), 64)->bytes, "three");
    EXPECT_EQ(cache.Profile(home.At("k.ini")).GetString("A", "x", ""), "3");
}

// The time zone is looked at once per turn: a change of zone counts from the next turn, and at
// once where no turns are counted.
TEST(LoopTurn, TheZoneIsLookedAtOncePerTurn) {
    ZoneGuard zone;
    zone.Set("AAA+1", false);  // set as another program would: the code under test applies it
    LoopTurn turns;
    turns.Start();
    EXPECT_EQ(LocalTime::At(0, &turns).zone, "AAA");
    zone.Set("BBB+2", false);
    EXPECT_EQ(LocalTime::At(0, &turns).zone, "AAA");
    EXPECT_EQ(LocalTime::At(0).zone, "BBB");
    zone.Set("CCC+3", false);
    QCoreApplication::processEvents();
    EXPECT_EQ(LocalTime::At(0, &turns).zone, "CCC");
}

// How long a change must lie back before a stat can be trusted to show the next one.
TEST(FileStamp, SettlesAfterTheFileSystemsClockTick) {
    struct Case {
        long nsec;      // the fraction of the file's time
        long long ago;  // milliseconds since the change
        bool settled;
    } cases[] = {
        {0, 1500, false},        // whole seconds: the file system may tick in seconds
        {0, 2500, true},         //
        {123456789, 50, false},  // fractions: it ticks in milliseconds
        {123456789, 150, true},  //
    };
    for (const Case& c : cases) {
        FileStamp stamp;
        stamp.mtime = {1'700'000'000, c.nsec};
        stamp.ctime = stamp.mtime;
        const long long at = 1'700'000'000'000'000'000LL + c.nsec + c.ago * 1'000'000LL;
        const timespec now{static_cast<time_t>(at / 1'000'000'000LL), at % 1'000'000'000LL};
        EXPECT_EQ(stamp.Settled(now), c.settled) << c.nsec << " " << c.ago;
    }
}

}  // namespace
}  // namespace korvane::platform
