#include "platform/LoopTurn.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <fstream>
#include <string>
#include <thread>

#include "TestHome.h"
#include "platform/AtomicFile.h"
#include "platform/FileCache.h"
#include "platform/ProfileFile.h"

namespace korvane::platform {
namespace {

using test::TestHome;

// Counts the turns of the test's loop while it lives.
struct Counting {
    Counting() { LoopTurn::Start(); }
    ~Counting() { LoopTurn::Stop(); }
};

// Overwrites a file by hand, as another program would.
void EditByHand(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(LoopTurn, ChangesWhenTheLoopTurnsOrTheProcessWritesAndOnlyOnTheLoopThread) {
    EXPECT_EQ(LoopTurn::Current(), 0u);  // not counted: every use looks again
    {
        Counting counting;
        const std::uint64_t first = LoopTurn::Current();
        EXPECT_NE(first, 0u);
        EXPECT_EQ(LoopTurn::Current(), first);
        QCoreApplication::processEvents();
        const std::uint64_t second = LoopTurn::Current();
        EXPECT_NE(second, first);
        LoopTurn::Changed();
        EXPECT_NE(LoopTurn::Current(), second);

        std::uint64_t elsewhere = 1;
        std::thread([&elsewhere] { elsewhere = LoopTurn::Current(); }).join();
        EXPECT_EQ(elsewhere, 0u);
    }
    EXPECT_EQ(LoopTurn::Current(), 0u);
}

// Within one turn a settings file or a table is looked at once; another program's edit counts
// from the next turn, and this process's own writes at once.
TEST(LoopTurn, AFileIsCheckedOncePerTurn) {
    TestHome home;
    home.Write("k.ini", "[A]\r\nx=1\r\n");
    home.Write("t.dat", "one");
    ProfileFile profile(home.At("k.ini"));
    FileCache cache;
    Counting counting;

    EXPECT_EQ(profile.GetString("A", "x", ""), "1");
    EXPECT_EQ(cache.Read(home.At("t.dat"), 64)->bytes, "one");
    EditByHand(home.At("k.ini"), "[A]\r\nx=2\r\n");
    EditByHand(home.At("t.dat"), "two");
    EXPECT_EQ(profile.GetString("A", "x", ""), "1");
    EXPECT_EQ(cache.Read(home.At("t.dat"), 64)->bytes, "one");

    QCoreApplication::processEvents();
    EXPECT_EQ(profile.GetString("A", "x", ""), "2");
    EXPECT_EQ(cache.Read(home.At("t.dat"), 64)->bytes, "two");

    ASSERT_TRUE(ProfileFile(home.At("k.ini")).WriteString("A", "x", "3"));
    ASSERT_TRUE(AtomicFile::Replace(home.At("t.dat"), "three", false));
    EXPECT_EQ(profile.GetString("A", "x", ""), "3");
    EXPECT_EQ(cache.Read(home.At("t.dat"), 64)->bytes, "three");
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
