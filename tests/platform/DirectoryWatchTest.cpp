/*
 * Tests DirectoryWatch: Add returns one id per directory however the path is spelled, and -1 for a
 * missing path or a plain file. Drain appends each name that came or went, tagged with its watch
 * id, and separately lists the ids of watches whose directory was removed or renamed away.
 */
#include "platform/DirectoryWatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "TestHome.h"

namespace korvane::platform {
namespace {

namespace fs = std::filesystem;
using test::TestHome;

TEST(DirectoryWatch, ReportsNamesThatComeAndGo) {
    TestHome home;
    fs::create_directory(home.At("q"));
    home.Write("q/old", "x");
    DirectoryWatch watch;
    int id = watch.Add(home.At("q/"));
    ASSERT_GE(id, 0);
    // Both spellings lead to the same directory, so the second Add returns the existing id instead
    // of a new one.
    EXPECT_EQ(watch.Add(home.At("q/../q")), id);  // one directory, one id

    home.Write("q/new", "x");
    fs::remove(home.At("q/old"));
    fs::rename(home.At("q/new"), home.At("q/renamed"));
    std::vector<DirectoryWatch::Change> changes;
    std::vector<int> ended;
    EXPECT_TRUE(watch.Drain(changes, ended));
    EXPECT_TRUE(ended.empty());
    std::vector<std::string> seen;
    for (const auto& c : changes) {
        EXPECT_EQ(c.watch, id);
        seen.push_back((c.removed ? "-" : "+") + c.name);
    }
    // Changes come in the order they happened, and the rename shows up as the old name leaving and
    // then the new name arriving.
    EXPECT_EQ(seen, (std::vector<std::string>{"+new", "-old", "-new", "+renamed"}));

    changes.clear();
    EXPECT_TRUE(watch.Drain(changes, ended));  // nothing new
    EXPECT_TRUE(changes.empty());
}

TEST(DirectoryWatch, EndsWithItsDirectory) {
    TestHome home;
    fs::create_directory(home.At("gone"));
    fs::create_directory(home.At("moved"));
    DirectoryWatch watch;
    int a = watch.Add(home.At("gone"));
    int b = watch.Add(home.At("moved"));
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    fs::remove(home.At("gone"));
    fs::rename(home.At("moved"), home.At("elsewhere"));
    std::vector<DirectoryWatch::Change> changes;
    std::vector<int> ended;
    // Drain's return value is not checked here; only the ended ids matter.
    watch.Drain(changes, ended);
    EXPECT_NE(std::find(ended.begin(), ended.end(), a), ended.end());
    EXPECT_NE(std::find(ended.begin(), ended.end(), b), ended.end());
    // A renamed directory reports nothing more under its old id.
    home.Write("elsewhere/f", "x");
    changes.clear();
    watch.Drain(changes, ended);
    // The directory still exists under its new name, but its watch has ended, so the new file is
    // not reported.
    EXPECT_TRUE(changes.empty());
}

TEST(DirectoryWatch, MissingDirectoryOrFileCannotBeWatched) {
    TestHome home;
    home.Write("file", "x");
    DirectoryWatch watch;
    EXPECT_EQ(watch.Add(home.At("missing/")), -1);
    EXPECT_EQ(watch.Add(home.At("file")), -1);
}

}  // namespace
}  // namespace korvane::platform
