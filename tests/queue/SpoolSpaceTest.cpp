// The spool's room: the free space and inodes held against MinFreeSpace, asked of the file
// system at most once a second, what a transaction may still take, and one line when the room
// goes and when it comes back.
#include "queue/SpoolSpace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestHome.h"
#include "config/Setup.h"

namespace korvane {
namespace {

using test::TestHome;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kG = 1024ULL * 1024 * 1024;

struct Fixture {
    TestHome home;
    Setup setup{home.At("korvane.ini"), nullptr, Setup::Mode::kProbe};
    std::vector<std::string> said;
    std::optional<platform::FileSystemSpace> space =
        platform::FileSystemSpace{100 * kG, 50 * kG, 1000, 500};
    int probes = 0;
    std::string probed;
    Clock::time_point now{};
    SpoolSpace spool{
        ServerContext{home.Path(), &setup, [this](const std::string& t) { said.push_back(t); }},
        [this](const std::string& dir) {
            ++probes;
            probed = dir;
            return space;
        },
        [this] { return now; }};

    bool Ask() {
        now += SpoolSpace::kRecheck;  // a second later: asked afresh
        return spool.HasRoom();
    }
};

TEST(SpoolSpaceTest, RoomIsTheLargerOfSizeAndShareAndFivePercentOfTheInodes) {
    struct Case {
        const char* setting;
        std::uint64_t total, free, inodes, freeInodes;
        bool room;
    };
    const Case cases[] = {
        {"", 100 * kG, 6 * kG, 1000, 500, true},   // default: 5% of 100 GB is 5 GB
        {"", 100 * kG, 4 * kG, 1000, 500, false},  // under 5%
        {"", 10 * kG, kG - 1, 1000, 500, false},   // 5% is 0.5 GB, but 1 GB stays free
        {"", 10 * kG, kG, 1000, 500, true},
        {"", 100 * kG, 50 * kG, 1000, 49, false},  // fewer than 5% of the inodes
        {"", 100 * kG, 50 * kG, 1000, 50, true},
        {"", 100 * kG, 50 * kG, 0, 0, true},  // no fixed number of inodes
        {"0", 100 * kG, 0, 1000, 500, true},  // nothing kept free
        {"0", 100 * kG, 0, 1000, 10, false},  // the inodes still count
        {"20%", 100 * kG, 19 * kG, 1000, 500, false},
        {"2M", 100 * kG, 2 * 1024 * 1024, 1000, 500, true},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.home.Write("korvane.ini", std::string("[Queue]\r\nMinFreeSpace=") + c.setting + "\r\n");
        f.space = platform::FileSystemSpace{c.total, c.free, c.inodes, c.freeInodes};
        EXPECT_EQ(f.Ask(), c.room) << c.setting << " " << c.free << " " << c.freeInodes;
        EXPECT_EQ(f.probed, "mlspool/");
    }
}

TEST(SpoolSpaceTest, AskedOnceASecondAndSaidWhenItChanges) {
    Fixture f;
    EXPECT_TRUE(f.spool.HasRoom());
    for (int i = 0; i < 1000; ++i) EXPECT_TRUE(f.spool.HasRoom());
    EXPECT_EQ(f.probes, 1);
    EXPECT_TRUE(f.said.empty());
    // What a transaction may still take: the free space above the reserve (50 GB - 5 GB).
    EXPECT_TRUE(f.spool.HasRoom(45 * kG));
    EXPECT_FALSE(f.spool.HasRoom(45 * kG + 1));
    EXPECT_EQ(f.probes, 1);

    f.space->freeBytes = kG / 2;
    f.now += SpoolSpace::kRecheck - std::chrono::milliseconds(1);
    EXPECT_TRUE(f.spool.HasRoom());  // the last answer stands within the second
    f.now += std::chrono::milliseconds(1);
    EXPECT_FALSE(f.spool.HasRoom());
    EXPECT_FALSE(f.Ask());
    EXPECT_EQ(f.probes, 3);
    ASSERT_EQ(f.said.size(), 1u);  // said once, not at every question
    EXPECT_EQ(f.said[0],
              "[QUEUE] The spool <mlspool/> is nearly full: 512 MB free (5120 MB kept free), 50% "
              "of its inodes free; new mail is refused and RAW files wait\r\n");

    f.space->freeBytes = 50 * kG;
    EXPECT_TRUE(f.Ask());
    ASSERT_EQ(f.said.size(), 2u);
    EXPECT_EQ(f.said[1], "[QUEUE] The spool <mlspool/> has room again: new mail is taken\r\n");

    // A file system that cannot be asked refuses nothing.
    f.space->freeBytes = 0;
    EXPECT_FALSE(f.Ask());
    EXPECT_FALSE(f.spool.HasRoom(1));
    f.space.reset();
    EXPECT_TRUE(f.Ask());
    EXPECT_TRUE(f.spool.HasRoom(1000 * kG));
}

TEST(SpoolSpaceTest, TheRealFileSystemIsAsked) {
    TestHome home;
    std::optional<platform::FileSystemSpace> space = platform::FileSystemSpace::Of(home.Path());
    ASSERT_TRUE(space);
    EXPECT_GT(space->totalBytes, 0u);
    EXPECT_LE(space->freeBytes, space->totalBytes);
    EXPECT_FALSE(platform::FileSystemSpace::Of(home.At("no/such/dir")));
}

}  // namespace
}  // namespace korvane
