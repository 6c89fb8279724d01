// SpareFiles: which freed files are kept, and a spare taken and written over holds exactly the
// new bytes.
#include "platform/SpareFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "TestHome.h"

namespace korvane::platform {
namespace {

TEST(SpareFilesTest, KeepsOnlyPlainFilesOfNoOtherNameWithinItsLimits) {
    test::TestHome home;
    home.Write("t/small", "a");
    home.Write("t/large", std::string(2000, 'x'));
    home.Write("t/linked", "b");
    ASSERT_EQ(::link(home.At("t/linked").c_str(), home.At("t/other").c_str()), 0);
    std::filesystem::create_directories(home.At("t/dir"));
    home.Write("t/othermode", "e");  // as another program may leave it
    ASSERT_EQ(::chmod(home.At("t/othermode").c_str(), 0601), 0);
    home.Write("t/second", "c");
    home.Write("t/third", "d");

    SpareFiles spares(/*capacity=*/2, /*maxBytes=*/1000);
    struct Case {
        const char* file;
        bool kept;
    } cases[] = {
        {"t/small", true},  {"t/large", false},   {"t/linked", false},
        {"t/dir", false},   {"t/missing", false}, {"t/othermode", false},
        {"t/second", true}, {"t/third", false},  // full by then
    };
    for (const Case& c : cases) EXPECT_EQ(spares.Keep(home.At(c.file)), c.kept) << c.file;
    EXPECT_EQ(spares.Count(), 2u);
}

TEST(SpareFilesTest, ATakenSpareIsMovedNeverOverAFileAndWrittenOverExactly) {
    test::TestHome home;
    SpareFiles spares;
    EXPECT_FALSE(spares.TakeAs(home.At("q/new")));  // none yet
    home.Write("q/.kvtrash/KV0000.MSG", "an earlier message, longer than the next one");
    ASSERT_TRUE(spares.Keep(home.At("q/.kvtrash/KV0000.MSG")));

    home.Write("q/taken", "someone else's");
    EXPECT_FALSE(spares.TakeAs(home.At("q/taken")));  // never replaces a file
    EXPECT_EQ(home.Read("q/taken"), "someone else's");
    EXPECT_EQ(spares.Count(), 1u);  // still there for the next one

    ASSERT_TRUE(spares.TakeAs(home.At("q/new")));
    EXPECT_EQ(spares.Count(), 0u);
    EXPECT_TRUE(home.Files("q/.kvtrash").empty());
    ASSERT_TRUE(SpareFiles::WriteOver(home.At("q/new"), "short"));
    EXPECT_EQ(home.Read("q/new"), "short");
    ASSERT_TRUE(SpareFiles::WriteOver(home.At("q/new"), "longer than before"));
    EXPECT_EQ(home.Read("q/new"), "longer than before");
}

}  // namespace
}  // namespace korvane::platform
