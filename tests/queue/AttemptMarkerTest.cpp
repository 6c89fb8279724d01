// The marker of an outbound attempt: what a stop of the server in the middle leaves behind.
#include "queue/AttemptMarker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "TestHome.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

TEST(AttemptMarkerTest, CountsUnfinishedAttemptsOfThatVeryFile) {
    test::TestHome home;
    home.Write("q/KV0007.MSG", "From: a@b\r\nTo: c@d\r\n\r\nx\r\n");
    AttemptMarker marker(home.At("q/KV0007.MSG"));
    EXPECT_EQ(marker.Path(), home.At("q/KV0007.TRY"));
    EXPECT_EQ(marker.Unfinished(), 0);
    ASSERT_TRUE(marker.Begin());
    ASSERT_TRUE(AttemptMarker(home.At("q/KV0007.MSG")).Begin());
    EXPECT_EQ(marker.Unfinished(), 2);
    marker.End();
    EXPECT_FALSE(home.Exists("q/KV0007.TRY"));
    EXPECT_EQ(marker.Unfinished(), 0);

    // Another message that takes the name later inherits nothing.
    ASSERT_TRUE(marker.Begin());
    home.Write("q/KV0007.MSG", "From: a@b\r\nTo: c@d\r\n\r\nanother message\r\n");
    fs::last_write_time(home.At("q/KV0007.MSG"),
                        fs::last_write_time(home.At("q/KV0007.MSG")) + std::chrono::seconds(5));
    EXPECT_EQ(marker.Unfinished(), 0);
    // A damaged marker counts nothing either.
    home.Write("q/KV0007.TRY", "Attempts=banana\r\n");
    EXPECT_EQ(marker.Unfinished(), 0);
}

TEST(AttemptMarkerTest, StartUpRemovesMarkersWhoseMessageIsGone) {
    test::TestHome home;
    home.Write("q/KV0001.MSG", "x");
    home.Write("q/KV0001.TRY", "Attempts=1\r\n");
    home.Write("q/KV0002.TRY", "Attempts=1\r\n");
    AttemptMarker::RemoveOrphans(home.At("q/"));
    EXPECT_TRUE(home.Exists("q/KV0001.TRY"));
    EXPECT_FALSE(home.Exists("q/KV0002.TRY"));
}

}  // namespace
}  // namespace korvane
