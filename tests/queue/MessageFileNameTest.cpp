/*
 * Checks how GenMessageFileName picks the lowest free four-digit number for a prefix and
 * extension, and how DeleteMessageFile frees it. Each chosen name is created on disk at once, so
 * back-to-back calls never return the same name. The tests change the directory behind the
 * function's back to show it notices those changes: deletions, files made by other programs, a
 * deletion that leaves the directory time unchanged, a directory that is missing, and a directory
 * replaced by a new one with the same name. After 9999 the names grow to five digits.
 */
#include "queue/MessageFileName.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "TestHome.h"
#include "base/Strings.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using test::TestHome;

// One parameterised case: name labels it in test output, present lists files created in q/ first,
// and expected is the result's name relative to q/.
struct NameCase {
    const char* name;
    std::vector<std::string> present;
    const char* prefix;
    const char* extension;
    const char* expected;
};

// Lets gtest print a failing case by its name instead of dumping the struct's bytes.
std::ostream& operator<<(std::ostream& os, const NameCase& c) {
    return os << c.name;
}

class GenName : public ::testing::TestWithParam<NameCase> {};

TEST_P(GenName, LowestFreeNumber) {
    TestHome home;
    const NameCase& c = GetParam();
    fs::create_directory(home.At("q"));
    for (const std::string& f : c.present) home.Write("q/" + f, "x");
    std::string ext = c.extension;
    EXPECT_EQ(GenMessageFileName(home.At("q/"), c.prefix, ext), home.At("q/") + c.expected);
    // For ExtensionGetsDot this holds only if the call writes the missing dot into the caller's
    // ext string itself.
    EXPECT_EQ(ext.front(), '.');
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GenName,
    ::testing::Values(
        NameCase{"Empty", {}, "KV", ".MSG", "KV0000.MSG"},
        NameCase{"ExtensionGetsDot", {}, "KV", "MSG", "KV0000.MSG"},
        NameCase{"FirstThreeTaken",
                 {"KV0000.MSG", "KV0001.MSG", "KV0002.MSG"},
                 "KV",
                 ".MSG",
                 "KV0003.MSG"},
        NameCase{"OnlyOneTaken", {"KV0001.MSG"}, "KV", ".MSG", "KV0000.MSG"},
        NameCase{"GapFilled", {"KV0000.MSG", "KV0002.MSG"}, "KV", ".MSG", "KV0001.MSG"},
        NameCase{"OtherExtensionsDoNotCount",
                 {"KV0000.RAW", "KV0000.TMP", "KV0000.MSG.LCK"},
                 "KV",
                 ".MSG",
                 "KV0000.MSG"},
        NameCase{"OtherPrefixesDoNotCount", {"XX0000.MSG", "0000.MSG"}, "KV", ".MSG", "KV0000.MSG"},
        NameCase{"FiveDigitZeroIsAnotherName", {"KV00000.MSG"}, "KV", ".MSG", "KV0000.MSG"},
        NameCase{"EmptyPrefix", {"0000.RAW"}, "", "RAW", "0001.RAW"},
        NameCase{"MailboxFormatPrefix", {"MB0000.TXT"}, "MB", ".TXT", "MB0001.TXT"}));

// A directory or a dangling symlink still takes up a name, so the first regular slot after both,
// KV0002, is chosen.
TEST(MessageFileName, NameOfDirectoryOrLinkIsNotFree) {
    TestHome home;
    fs::create_directories(home.At("q/KV0000.MSG"));
    fs::create_symlink(home.At("nowhere"), home.At("q/KV0001.MSG"));
    EXPECT_EQ(GenMessageFileName(home.At("q/"), "KV", ".MSG"), home.At("q/KV0002.MSG"));
}

// Each call leaves a regular file behind, so the next call skips it; the 50 names run without gaps
// from KV0000 to KV0049 in sorted order.
TEST(MessageFileName, TwoCallsNeverShareAName) {
    TestHome home;
    fs::create_directory(home.At("q"));
    std::set<std::string> names;
    for (int i = 0; i < 50; ++i) {
        std::string n = GenMessageFileName(home.At("q/"), "KV", ".TMP");
        EXPECT_TRUE(names.insert(n).second) << n;
        EXPECT_TRUE(fs::is_regular_file(n)) << n;  // claimed on disk at once
    }
    EXPECT_EQ(*names.begin(), home.At("q/KV0000.TMP"));
    EXPECT_EQ(*names.rbegin(), home.At("q/KV0049.TMP"));
}

// The deleted KV0001 is handed out again. After that, KV0000 through KV0003 are all taken (KV0003
// by the outside write), so the next free number is KV0004.
TEST(MessageFileName, NumberFreedBehindItsBackIsReused) {
    TestHome home;
    fs::create_directory(home.At("q"));
    const std::string dir = home.At("q/");
    for (int i = 0; i < 3; ++i) GenMessageFileName(dir, "KV", ".MSG");
    fs::remove(dir + "KV0001.MSG");
    EXPECT_EQ(GenMessageFileName(dir, "KV", ".MSG"), dir + "KV0001.MSG");
    // A file made by another program is skipped.
    home.Write("q/KV0003.MSG", "x");
    EXPECT_EQ(GenMessageFileName(dir, "KV", ".MSG"), dir + "KV0004.MSG");
}

// A deletion that leaves the directory's time as it was, as on a file system whose clock is
// coarser than the time between two calls.
TEST(MessageFileName, DeletionWithinOneClockTickIsSeen) {
    TestHome home;
    fs::create_directory(home.At("q"));
    const std::string dir = home.At("q/");
    for (int i = 0; i < 3; ++i) GenMessageFileName(dir, "KV", ".MSG");
    // The directory's access and modification times are saved before the removal and put back
    // afterwards, so the lowest free number must not be inferred from the directory time alone.
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    fs::remove(dir + "KV0000.MSG");
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.c_str(), times, 0), 0);
    EXPECT_EQ(GenMessageFileName(dir, "KV", ".MSG"), dir + "KV0000.MSG");
}

TEST(MessageFileName, DeleteMessageFileFreesTheNumber) {
    TestHome home;
    fs::create_directory(home.At("q"));
    const std::string dir = home.At("q/");
    std::string a = GenMessageFileName(dir, "KV", ".RAW");
    GenMessageFileName(dir, "KV", ".RAW");
    EXPECT_TRUE(DeleteMessageFile(a));
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(GenMessageFileName(dir, "KV", ".RAW"), a);
    // Deleting a name that does not exist still reports success, because the file is gone either
    // way.
    EXPECT_TRUE(DeleteMessageFile(dir + "KV0099.RAW"));  // not there: gone all the same
}

TEST(MessageFileName, TenThousandAndUpTakeFiveDigits) {
    TestHome home;
    fs::create_directory(home.At("q"));
    const std::string dir = home.At("q/");
    for (int i = 0; i < 10000; ++i) {
        // The files are made with plain open rather than GenMessageFileName, so the function has
        // to find all 10000 of them on disk; %04d is only a minimum width.
        int fd = ::open(text::Format("%sKV%04d.MSG", dir.c_str(), i).c_str(),
                        O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    // Once 0000 to 9999 are all taken, numbering goes on at five digits. A number freed below
    // that, such as 0500, is still the lowest free one and is returned first.
    EXPECT_EQ(GenMessageFileName(dir, "KV", ".MSG"), dir + "KV10000.MSG");
    EXPECT_EQ(GenMessageFileName(dir, "KV", ".MSG"), dir + "KV10001.MSG");
    fs::remove(dir + "KV0500.MSG");
    EXPECT_EQ(GenMessageFileName(dir, "KV", ".MSG"), dir + "KV0500.MSG");
}

TEST(MessageFileName, MissingDirectoryDoesNotHang) {
    TestHome home;
    const std::string dir = home.At("missing/");
    // With no directory the call returns the first name without creating anything, so it can
    // neither claim a name nor loop waiting for one; the dot is added here as well.
    EXPECT_EQ(GenMessageFileName(dir, "KV", ".MSG"), dir + "KV0000.MSG");
    EXPECT_EQ(GenMessageFileName(dir, "KV", "MSG"), dir + "KV0000.MSG");
    EXPECT_FALSE(fs::exists(home.At("missing")));
    // Once it exists, numbering starts as usual.
    fs::create_directory(home.At("missing"));
    EXPECT_EQ(GenMessageFileName(dir, "KV", ".MSG"), dir + "KV0000.MSG");
    EXPECT_EQ(GenMessageFileName(dir, "KV", ".MSG"), dir + "KV0001.MSG");
}

TEST(MessageFileName, DirectoryReplacedByAnotherWithSameName) {
    TestHome home;
    const std::string dir = home.At("q/");
    fs::create_directory(home.At("q"));
    for (int i = 0; i < 3; ++i) GenMessageFileName(dir, "KV", ".MSG");
    fs::remove_all(home.At("q"));
    fs::create_directory(home.At("q"));
    // A new directory at the same path starts at KV0000 again, so nothing remembered about the old
    // directory carries over to it.
    EXPECT_EQ(GenMessageFileName(dir, "KV", ".MSG"), dir + "KV0000.MSG");
}

}  // namespace
}  // namespace korvane
