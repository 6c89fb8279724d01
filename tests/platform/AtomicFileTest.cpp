/*
 * Tests AtomicFile::Replace and AtomicFile::RenameOver on files in a TestHome. Replace must swap
 * in new contents while keeping the file's mode, its owner (checked only when running as root) and
 * any symlink in the path, and must leave no work file behind. A failed Replace must leave the old
 * contents and create no missing directories. RenameOver moves a finished temporary file onto an
 * existing name, giving it the replaced file's mode.
 */
#include "platform/AtomicFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TestHome.h"

namespace korvane::platform {
namespace {

using test::TestHome;

// A failed stat is recorded as a test failure, but the zeroed struct is still returned, so the
// caller's checks fail instead of reading garbage.
struct stat StatOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

TEST(AtomicFile, ReplaceKeepsModeAndOwnerAndLeavesNoWorkFile) {
    TestHome home;
    home.Write("list.dat", "old");
    ASSERT_EQ(::chmod(home.At("list.dat").c_str(), 0600), 0);
    // Giving a file away takes root; as anyone else the owner is ours already.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(home.At("list.dat").c_str(), 4321, 4322), 0);
    }

    // Both passes replace the same file, so the second pass also checks that the mode and owner
    // kept by the first replace carry over again.
    for (bool durable : {false, true}) {
        ASSERT_TRUE(AtomicFile::Replace(home.At("list.dat"), "new\r\n", durable));
        EXPECT_EQ(home.Read("list.dat"), "new\r\n");
        const struct stat st = StatOf(home.At("list.dat"));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        if (root) {
            EXPECT_EQ(st.st_uid, 4321u);
            EXPECT_EQ(st.st_gid, 4322u);
        }
        // A listing that holds only list.dat means no work file was left beside it after either
        // pass.
        EXPECT_EQ(home.Files(""), std::vector<std::string>{"list.dat"});
    }
}

TEST(AtomicFile, ReplaceThroughASymlinkKeepsTheLink) {
    TestHome home;
    home.Write("real/korvane.ini", "old");
    std::filesystem::create_symlink(home.At("real/korvane.ini"), home.At("korvane.ini"));
    ASSERT_TRUE(AtomicFile::Replace(home.At("korvane.ini"), "new", false));
    EXPECT_TRUE(std::filesystem::is_symlink(home.At("korvane.ini")));
    EXPECT_EQ(home.Read("real/korvane.ini"), "new");
}

TEST(AtomicFile, FailureLeavesTheFileAsItWas) {
    TestHome home;
    home.Write("list.dat", "old");
    // The work file's name is taken by a directory that cannot be removed.
    home.Write("list.dat.tmp/inside", "x");
    EXPECT_FALSE(AtomicFile::Replace(home.At("list.dat"), "new", true));
    EXPECT_EQ(home.Read("list.dat"), "old");
    // A target whose parent directory is missing fails, and Replace creates no directory for it.
    EXPECT_FALSE(AtomicFile::Replace(home.At("missing/list.dat"), "new", true));
    EXPECT_FALSE(std::filesystem::exists(home.At("missing")));
}

TEST(AtomicFile, RenameOverGivesTheCompleteFileTheReplacedOnesMode) {
    TestHome home;
    home.Write("KV0000.RAW", "");
    ASSERT_EQ(::chmod(home.At("KV0000.RAW").c_str(), 0640), 0);
    home.Write("~kv1.TMP", "whole message");
    // The temporary file ends up with 0640, the mode of the file it replaced, not the mode it was
    // written with.
    ASSERT_TRUE(AtomicFile::RenameOver(home.At("~kv1.TMP"), home.At("KV0000.RAW"), true));
    EXPECT_EQ(home.Read("KV0000.RAW"), "whole message");
    EXPECT_EQ(StatOf(home.At("KV0000.RAW")).st_mode & 07777, 0640u);
    EXPECT_FALSE(home.Exists("~kv1.TMP"));

    // A temporary file that is not there replaces nothing.
    EXPECT_FALSE(AtomicFile::RenameOver(home.At("~kv2.TMP"), home.At("KV0000.RAW"), false));
    EXPECT_EQ(home.Read("KV0000.RAW"), "whole message");
}

}  // namespace
}  // namespace korvane::platform
