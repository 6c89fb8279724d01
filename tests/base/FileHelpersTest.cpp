/*
 * Tests the file helpers against real files in a TestHome: existence and size, copying with append
 * and move, directory tests and creation, the current directory, case-blind wildcard matching and
 * listing (with and without a FileCache), case-blind lookup, and CRLF text writing. Each test
 * makes its own home, which is also the current directory, so relative names resolve inside it.
 */
#include "base/FileHelpers.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <ctime>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "TestHome.h"
#include "platform/FileCache.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using test::TestHome;

// ListFiles promises no order, so results are sorted before comparing.
std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

TEST(FileHelpers, FileExistsAndFileSize) {
    TestHome home;
    home.Write("f.txt", "12345");
    home.Write("empty", "");
    fs::create_directory(home.At("d"));
    // A directory counts as existing with or without its trailing slash; an empty name does not.
    EXPECT_EQ(FileExists(""), 0);
    EXPECT_EQ(FileExists(home.At("missing")), 0);
    EXPECT_EQ(FileExists("f.txt"), 1);
    EXPECT_EQ(FileExists(home.At("f.txt")), 1);
    EXPECT_EQ(FileExists(home.At("d")), 1);
    EXPECT_EQ(FileExists(home.At("d/")), 1);

    // FileSize gives 0 for a missing file, a directory and an empty name alike, so 0 does not tell
    // these apart from an empty file.
    EXPECT_EQ(FileSize(home.At("f.txt")), 5);
    EXPECT_EQ(FileSize(home.At("empty")), 0);
    EXPECT_EQ(FileSize(home.At("missing")), 0);
    EXPECT_EQ(FileSize(home.At("d")), 0);
    EXPECT_EQ(FileSize(""), 0);
}

// One CopyFileA case: the files before the call, the append and deleteSource flags, the expected
// return, the destination afterwards (nullopt: it must not exist) and whether the source remains.
struct CopyCase {
    const char* name;
    std::optional<std::string> src;  // nullopt: no source file
    std::optional<std::string> dst;  // nullopt: no destination file
    int append;
    int deleteSource;
    long result;
    std::optional<std::string> dstAfter;
    bool srcKept;
};

// Prints the case name, so a failing parameter is reported by name.
std::ostream& operator<<(std::ostream& os, const CopyCase& c) {
    return os << c.name;
}

class CopyFile : public ::testing::TestWithParam<CopyCase> {};

TEST_P(CopyFile, ResultAndFiles) {
    TestHome home;
    const CopyCase& c = GetParam();
    if (c.src) home.Write("src", *c.src);
    if (c.dst) home.Write("dst", *c.dst);
    // The return is the destination's size afterwards, not the bytes copied: AppendExisting gives
    // 3 old + 3 new = 6.
    EXPECT_EQ(CopyFileA(home.At("src"), home.At("dst"), c.append, c.deleteSource), c.result);
    if (c.dstAfter) {
        EXPECT_EQ(home.Read("dst"), *c.dstAfter);
    } else {
        EXPECT_FALSE(home.Exists("dst"));
    }
    EXPECT_EQ(home.Exists("src"), c.srcKept);
    if (c.srcKept && c.src) {
        EXPECT_EQ(home.Read("src"), *c.src);
    }
}

// 70001 bytes built from the index, so a copy that loses, repeats or misorders data between the
// blocks it uses shows up in the comparison.
const std::string kBinary = [] {
    std::string s;
    for (int i = 0; i < 70001; ++i) s += static_cast<char>((i * 7 + i / 256) & 0xff);
    return s;
}();

// With no source, the call returns 0 and leaves an existing destination as it was even with
// deleteSource set; with append set and no destination, none is created.
INSTANTIATE_TEST_SUITE_P(
    Cases, CopyFile,
    ::testing::Values(CopyCase{"ReplaceNew", "abc", std::nullopt, 0, 0, 3, "abc", true},
                      CopyCase{"ReplaceExisting", "abc", "older text", 0, 0, 3, "abc", true},
                      CopyCase{"AppendExisting", "abc", "old", 1, 0, 6, "oldabc", true},
                      CopyCase{"AppendCreates", "abc", std::nullopt, 1, 0, 3, "abc", true},
                      CopyCase{"MoveReplace", "abc", "old", 0, 1, 3, "abc", false},
                      CopyCase{"MoveAppend", "abc", "old", 1, 1, 6, "oldabc", false},
                      CopyCase{"EmptySourceGivesEmptyFile", "", "old", 0, 0, 0, "", true},
                      CopyCase{"MissingSourceTouchesNothing", std::nullopt, "keep", 0, 1, 0, "keep",
                               false},
                      CopyCase{"MissingSourceCreatesNothing", std::nullopt, std::nullopt, 1, 0, 0,
                               std::nullopt, false},
                      CopyCase{"BinaryAcrossBlocks", kBinary, "x", 0, 0, 70001, kBinary, true},
                      CopyCase{"CrLfAndNulUnchanged", std::string("a\r\nb\0c\n", 7), std::nullopt,
                               0, 0, 7, std::string("a\r\nb\0c\n", 7), true}));

// A failed copy returns 0 and, though deleteSource is 1, must leave the source in place.
TEST(FileHelpers, CopyFailureNeverDeletesSource) {
    TestHome home;
    home.Write("src", "precious");
    fs::create_directory(home.At("dir"));
    // Destination cannot be opened: in a missing directory, or a directory itself.
    EXPECT_EQ(CopyFileA(home.At("src"), home.At("nodir/dst"), 0, 1), 0);
    EXPECT_EQ(CopyFileA(home.At("src"), home.At("dir"), 0, 1), 0);
    EXPECT_EQ(CopyFileA(home.At("src"), home.At("dir"), 1, 1), 0);
    // Destination opens but the writes fail (a full disk).
    if (FileExists("/dev/full")) {
        EXPECT_EQ(CopyFileA(home.At("src"), "/dev/full", 0, 1), 0);
    }
    EXPECT_EQ(home.Read("src"), "precious");
}

TEST(FileHelpers, CopyOntoItselfDoesNothing) {
    TestHome home;
    home.Write("f", "content");
    // A hard link names the same file under another path, so sameness must be judged by the file,
    // not by the name.
    fs::create_hard_link(home.At("f"), home.At("link"));
    for (int append : {0, 1}) {
        for (int del : {0, 1}) {
            EXPECT_EQ(CopyFileA(home.At("f"), home.At("f"), append, del), 0);
            // Relative and ./ spellings of the same file must count as the same too.
            EXPECT_EQ(CopyFileA("f", "./f", append, del), 0);
            EXPECT_EQ(CopyFileA(home.At("f"), home.At("link"), append, del), 0);
            EXPECT_EQ(home.Read("f"), "content");
        }
    }
}

TEST(FileHelpers, DirExistsTestsPathUpToLastSlash) {
    TestHome home;
    fs::create_directories(home.At("a/b"));
    home.Write("a/file", "x");
    const std::string before = GetCurrentDir();
    struct Case {
        std::string dir;
        int result;
    };
    // The part after the last slash is dropped: a/missing passes because only a is tested, while
    // a/missing/ fails, and a file followed by a slash fails.
    const Case cases[] = {
        {home.At("a/b/"), 1},
        {home.At("a/b"), 1},    // tests a
        {home.At("a/b/c"), 1},  // tests a/b
        {home.At("a/missing/"), 0},
        {home.At("a/missing"), 1},  // tests a
        {home.At("missing/x"), 0},
        {home.At("a/file/"), 0},
        {"a/b/", 1},
        {"a/", 1},
        {"a", 1},
        {"nothing", 0},
        {"", 0},
        {"/", 1},
        {"/tmp", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DirExists(c.dir), c.result) << "[" << c.dir << "]";
    }
    // DirExists must leave the current directory where it was.
    EXPECT_EQ(GetCurrentDir(), before);
}

TEST(FileHelpers, CreateDirMakesComponentsFollowedBySlash) {
    TestHome home;
    EXPECT_EQ(CreateDir(home.At("x/y/")), 1);
    EXPECT_TRUE(fs::is_directory(home.At("x/y")));

    EXPECT_EQ(CreateDir(home.At("p/q")), 1);  // only p is made; DirExists then tests p
    EXPECT_TRUE(fs::is_directory(home.At("p")));
    EXPECT_FALSE(fs::exists(home.At("p/q")));

    EXPECT_EQ(CreateDir("rel/deeper/still/"), 1);
    EXPECT_TRUE(fs::is_directory(home.At("rel/deeper/still")));

    // Making an existing path again still returns 1.
    EXPECT_EQ(CreateDir(home.At("x/y/")), 1);  // existing: fine

    home.Write("file", "x");
    // A component that is a file makes the call fail, and the file is left unchanged.
    EXPECT_EQ(CreateDir(home.At("file/sub/")), 0);
    EXPECT_EQ(home.Read("file"), "x");
    EXPECT_EQ(CreateDir(""), 0);
}

TEST(FileHelpers, GetCurrentDirHasNoTrailingSlash) {
    TestHome home;
    std::string expected = home.Path();
    expected.pop_back();
    // The expected path is made canonical, as GetCurrentDir reports the resolved path without the
    // final slash.
    EXPECT_EQ(GetCurrentDir(), fs::canonical(expected).string());
    fs::current_path("/");
    // The root keeps its only slash; TestHome's destructor moves back to the previous directory
    // afterwards.
    EXPECT_EQ(GetCurrentDir(), "/");
}

TEST(FileHelpers, MatchesPatternIgnoresCase) {
    struct Case {
        const char* name;
        const char* pattern;
        bool match;
    };
    // Whole-name matching: * takes any run, even an empty one, ? exactly one character, case is
    // ignored, and an empty pattern rejects a non-empty name.
    const Case cases[] = {
        {"KV0001.MSG", "*.msg", true},
        {"kv0001.msg", "KV????.MSG", true},
        {"KV00001.MSG", "KV????.MSG", false},
        {"a.msgx", "*.msg", false},
        {"a.msg.bak", "*.msg", false},
        {"list.GRP", "*.grp", true},
        {"anything", "*", true},
        {"", "*", true},
        {"", "?", false},
        {"abc", "a*b*c", true},
        {"aXbYc", "a*b*c", true},
        {"acb", "a*b*c", false},
        {"mississippi", "*sip*", true},
        {"QLOCK.LCK", "qlock.lck", true},
        {"QLOCK.LCKX", "qlock.lck", false},
        {"x", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MatchesPattern(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
    }
}

TEST(FileHelpers, ListFilesMatchesRegularFilesIgnoringCase) {
    TestHome home;
    for (const char* n : {"q/KV0001.MSG", "q/kv0002.msg", "q/KV0003.Msg", "q/KV0004.RAW",
                          "q/note.txt", "q/x.msgx"}) {
        home.Write(n, "x");
    }
    fs::create_directory(home.At("q/dir.msg"));
    // A dangling link and a directory named like a match are both left out, while a link to a
    // regular file counts.
    fs::create_symlink("nowhere", home.At("q/dangling.msg"));
    home.Write("t/file", "x");
    fs::create_symlink("../t/file", home.At("q/linked.msg"));
    // The same through a file cache whose readings settle at once, and again once a listed
    // name has become a directory and a link leads to one: a kept listing knows which names
    // are files, and asks where a link leads at each use.
    platform::FileCache cache([] { return std::time(nullptr) + 60; });
    // nullptr lists without a cache; the cache appears twice so that the second round is answered
    // from its kept listing.
    for (platform::FileCache* files :
         {static_cast<platform::FileCache*>(nullptr), &cache, &cache}) {
        EXPECT_EQ(
            Sorted(ListFiles(home.At("q/"), "*.MSG", files)),
            (std::vector<std::string>{"KV0001.MSG", "KV0003.Msg", "kv0002.msg", "linked.msg"}));
        EXPECT_EQ(Sorted(ListFiles(home.At("q"), "kv*.raw", files)),
                  (std::vector<std::string>{"KV0004.RAW"}));
        EXPECT_EQ(ListFiles(home.At("q/"), "*.none", files).size(), 0u);
        EXPECT_TRUE(ListFiles(home.At("missing/"), "*", files).empty());
        EXPECT_EQ(Sorted(ListFiles("q/", "*.txt", files)), (std::vector<std::string>{"note.txt"}));
    }
    fs::remove(home.At("q/note.txt"));
    fs::create_directory(home.At("q/note.txt"));
    // Making nowhere a directory gives the dangling link a target, but a directory, so it stays
    // out.
    fs::create_directory(home.At("q/nowhere"));  // the link leads to a directory: no file
    EXPECT_TRUE(ListFiles("q/", "*.txt", &cache).empty());
    EXPECT_EQ(Sorted(ListFiles("q/", "*.msg", &cache)),
              (std::vector<std::string>{"KV0001.MSG", "KV0003.Msg", "kv0002.msg", "linked.msg"}));
    // A link that now leads to a directory, while its own directory's listing is kept.
    fs::remove(home.At("t/file"));
    fs::create_directory(home.At("t/file"));
    EXPECT_EQ(Sorted(ListFiles("q/", "*.msg", &cache)),
              (std::vector<std::string>{"KV0001.MSG", "KV0003.Msg", "kv0002.msg"}));
}

TEST(FileHelpers, FindFileNoCasePrefersExactName) {
    TestHome home;
    home.Write("g/Staff.GRP", "a");
    EXPECT_EQ(FindFileNoCase(home.At("g/"), "staff.grp"), home.At("g/Staff.GRP"));
    // A directory given without its final slash still yields the joined path with one slash.
    EXPECT_EQ(FindFileNoCase(home.At("g"), "STAFF.grp"), home.At("g/Staff.GRP"));
    EXPECT_EQ(FindFileNoCase(home.At("g/"), "other.grp"), "");
    home.Write("g/staff.grp", "b");
    // When both spellings exist, the exact one is returned.
    EXPECT_EQ(FindFileNoCase(home.At("g/"), "staff.grp"), home.At("g/staff.grp"));
}

TEST(FileHelpers, WriteTextFileUsesCrLf) {
    TestHome home;
    EXPECT_TRUE(WriteTextFile(home.At("t"), "a\nb\n\nc"));
    // Each \n becomes \r\n, and the file is replaced, not extended.
    EXPECT_EQ(home.Read("t"), "a\r\nb\r\n\r\nc");
    EXPECT_TRUE(WriteTextFile(home.At("t"), "x\n"));
    EXPECT_EQ(home.Read("t"), "x\r\n");
    // The parent directory is not made, so a missing one makes the write fail.
    EXPECT_FALSE(WriteTextFile(home.At("nodir/t"), "x"));
    EXPECT_TRUE(AppendToFile(home.At("t"), "y"));
    EXPECT_EQ(home.Read("t"), "x\r\ny");
    EXPECT_TRUE(DeleteFile(home.At("t")));
    // Deleting a missing file still reports success.
    EXPECT_TRUE(DeleteFile(home.At("t")));  // already gone
}

}  // namespace
}  // namespace korvane
