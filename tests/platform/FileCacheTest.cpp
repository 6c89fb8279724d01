#include "platform/FileCache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "TestHome.h"

namespace korvane::platform {
namespace {

using test::TestHome;

// A clock far enough ahead that every file counts as settled: readings are kept at once.
std::time_t Later() {
    return std::time(nullptr) + 60;
}

// Overwrites a file in place (same inode, same size) and puts its old modification time back,
// as a hand edit within one tick of a coarse file-system clock looks.
void EditInPlaceKeepingTime(const std::string& path, const std::string& bytes) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    {
        std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(FileCache, KeepsAReadingOnlyWhileTheFileIsUnchanged) {
    TestHome home;
    FileCache cache(Later);
    home.Write("t.dat", "a=1\r\n");
    auto first = cache.Read(home.At("t.dat"), 1024);
    ASSERT_TRUE(first->regular && first->readable);
    EXPECT_EQ(first->bytes, "a=1\r\n");
    EXPECT_EQ(cache.Read(home.At("t.dat"), 1024), first);  // unchanged: the same reading

    // Every kind of edit is seen at the next read.
    EditInPlaceKeepingTime(home.At("t.dat"), "a=2\r\n");
    EXPECT_EQ(cache.Read(home.At("t.dat"), 1024)->bytes, "a=2\r\n");
    home.Write("t.new", "a=3, replaced\r\n");
    ASSERT_EQ(std::rename(home.At("t.new").c_str(), home.At("t.dat").c_str()), 0);
    EXPECT_EQ(cache.Read(home.At("t.dat"), 1024)->bytes, "a=3, replaced\r\n");
    std::remove(home.At("t.dat").c_str());
    EXPECT_FALSE(cache.Read(home.At("t.dat"), 1024)->regular);
}

TEST(FileCache, ARecentlyChangedFileIsReadEachTime) {
    TestHome home;
    FileCache cache;  // the real clock: the file written now has not settled
    home.Write("t.dat", "x");
    auto first = cache.Read(home.At("t.dat"), 1024);
    auto second = cache.Read(home.At("t.dat"), 1024);
    EXPECT_NE(first, second);
    EXPECT_EQ(second->bytes, "x");
}

TEST(FileCache, WhatIsNoReadableFile) {
    TestHome home;
    FileCache cache(Later);
    ASSERT_EQ(::mkdir(home.At("dir").c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo(home.At("pipe").c_str(), 0600), 0);
    home.Write("big", std::string(2000, 'x'));
    // Reading /proc/self/mem at offset 0 fails with an I/O error, also for root.
    ASSERT_EQ(::symlink("/proc/self/mem", home.At("failing").c_str()), 0);
    struct Case {
        const char* name;
        bool regular;
        int error;  // a file that is there but could not be read says why
    };
    for (const Case& c : {Case{"missing", false, 0}, Case{"dir", false, 0}, Case{"pipe", false, 0},
                          Case{"big", true, 0}, Case{"failing", true, EIO}}) {
        auto r = cache.Read(home.At(c.name), 1000);  // a pipe must not hang the reader
        EXPECT_EQ(r->regular, c.regular) << c.name;
        EXPECT_FALSE(r->readable) << c.name;
        EXPECT_EQ(r->bytes, "") << c.name;
        EXPECT_EQ(r->error, c.error) << c.name;
    }
}

TEST(FileCache, ListingFollowsTheDirectory) {
    TestHome home;
    FileCache cache(Later);
    home.Write("d/a.grp", "");
    auto sorted = [&] {
        auto listed = cache.List(home.At("d"));
        std::vector<std::string> v = listed ? listed->names : std::vector<std::string>{"(none)"};
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(sorted(), (std::vector<std::string>{"a.grp"}));
    EXPECT_EQ(cache.List(home.At("d")), cache.List(home.At("d")));  // kept while unchanged
    home.Write("d/b.grp", "");
    EXPECT_EQ(sorted(), (std::vector<std::string>{"a.grp", "b.grp"}));
    std::remove(home.At("d/a.grp").c_str());
    EXPECT_EQ(sorted(), (std::vector<std::string>{"b.grp"}));
    EXPECT_EQ(cache.List(home.At("missing")), nullptr);
}

TEST(FileCache, AKeptProfileSeesEveryChange) {
    TestHome home;
    FileCache cache(Later);
    home.Write("formats.dat", "[Formats]\r\nann=RFC822\r\n");
    EXPECT_EQ(cache.Profile(home.At("formats.dat")).GetString("Formats", "ann", ""), "RFC822");
    EditInPlaceKeepingTime(home.At("formats.dat"), "[Formats]\r\nann=MAILDR\r\n");
    EXPECT_EQ(cache.Profile(home.At("formats.dat")).GetString("Formats", "ann", ""), "MAILDR");
    // Written by another object (the account editor), as the server writes it.
    ASSERT_TRUE(ProfileFile(home.At("formats.dat")).WriteString("Formats", "ann", "MBOX"));
    EXPECT_EQ(cache.Profile(home.At("formats.dat")).GetString("Formats", "ann", ""), "MBOX");
    std::remove(home.At("formats.dat").c_str());
    EXPECT_EQ(cache.Profile(home.At("formats.dat")).GetString("Formats", "ann", "none"), "none");
}

}  // namespace
}  // namespace korvane::platform
