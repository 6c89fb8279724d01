/*
 * Checks that a File closes its handle when destroyed, and that a move hands the handle over and
 * leaves the source empty. It also checks that Close reports a buffered write the device refused.
 */
#include "base/File.h"

#include <gtest/gtest.h>

#include <utility>

#include "TestHome.h"

namespace korvane {
namespace {

TEST(File, ClosesWhenItGoesAndOnMove) {
    test::TestHome home;
    {
        File f = File::Open(home.At("a.txt"), "wb");
        ASSERT_TRUE(f);
        EXPECT_TRUE(f.Write("one"));
        File g = std::move(f);
        EXPECT_FALSE(f);
        EXPECT_TRUE(g.Write(" two"));
        f = File::Open(home.At("b.txt"), "wb");  // g still owns a.txt
        EXPECT_TRUE(f.Write("b"));
    }
    // Both files hold their whole text only because leaving the block destroyed g and f, which
    // closed and flushed them.
    EXPECT_EQ(home.Read("a.txt"), "one two");
    EXPECT_EQ(home.Read("b.txt"), "b");
    EXPECT_FALSE(File::Open(home.At("missing/c.txt"), "wb"));
}

TEST(File, CloseReportsAWriteThatDidNotReachTheFile) {
    // /dev/full opens and takes the write into a buffer, so the refusal only shows when Close
    // flushes.
    File full = File::Open("/dev/full", "wb");
    ASSERT_TRUE(full);
    full.Write("buffered, then refused at the flush");
    EXPECT_FALSE(full.Close());
    EXPECT_TRUE(full.Close());  // nothing open any more
}

}  // namespace
}  // namespace korvane
