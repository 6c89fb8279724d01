/*
 * Checks how ProgramStarter splits a command line into words and starts the program those words
 * name. Splitting breaks only at spaces and tabs and gives quotes no meaning. Start returns a
 * small code: 0 when the program started, 2 for names that are not found or lines with no words, 3
 * for a path that runs through a regular file, and 5 for plain files and directories. Start does
 * not wait for the program, so WaitForFile polls for the output a program writes, and ReapFinished
 * collects children once they end.
 */
#include "platform/ProgramStarter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "TestHome.h"

namespace korvane::platform {
namespace {

using test::TestHome;

// Waits up to five seconds for a file that a started program writes.
std::string WaitForFile(const TestHome& home, const std::string& name) {
    // 500 tries at 10 ms make the five seconds. A trailing newline shows the writer has finished,
    // because the file can be read while it is only partly written.
    for (int i = 0; i < 500; ++i) {
        std::string s = home.Read(name);
        if (!s.empty() && s.back() == '\n') return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // After the deadline, whatever is there is returned, even if empty or partial, so the failing
    // comparison shows it.
    return home.Read(name);
}

TEST(ProgramStarter, SplitsAtBlanks) {
    using V = std::vector<std::string>;
    // Quotes are kept inside the words they touch, so "\"two words\"" gives two words. Empty and
    // blank-only lines give no words at all.
    const std::pair<const char*, V> cases[] = {
        {"/bin/prog", V{"/bin/prog"}},
        {"prog a b", V{"prog", "a", "b"}},
        {"  prog \t a\t\tb  ", V{"prog", "a", "b"}},
        {"prog \"two words\"", V{"prog", "\"two", "words\""}},
        {"", V{}},
        {" \t ", V{}},
    };
    for (const auto& [line, words] : cases) {
        EXPECT_EQ(ProgramStarter::SplitCommandLine(line), words) << "[" << line << "]";
    }
}

TEST(ProgramStarter, StartCodes) {
    TestHome home;
    home.Write("plain.txt", "not a program\n");
    ::chmod(home.At("plain.txt").c_str(), 0644);
    // The file has execute bits but no runnable content; the test accepts either 5 or 11 for it.
    home.Write("garbage", "\x01\x02\x03\x04 not an executable");
    ::chmod(home.At("garbage").c_str(), 0755);
    std::filesystem::create_directory(home.At("adir"));

    EXPECT_EQ(ProgramStarter::Start("/bin/true"), 0);
    // A name without a slash is looked up on PATH; true ignores the extra words.
    EXPECT_EQ(ProgramStarter::Start("true --ignored arguments"), 0);  // found on PATH
    EXPECT_EQ(ProgramStarter::Start("/no/such/program"), 2);
    EXPECT_EQ(ProgramStarter::Start("no-such-program-anywhere-xyz"), 2);
    EXPECT_EQ(ProgramStarter::Start(""), 2);
    EXPECT_EQ(ProgramStarter::Start("   "), 2);
    // The path continues below a regular file as if it were a directory, which gives code 3 and
    // not 2.
    EXPECT_EQ(ProgramStarter::Start(home.At("plain.txt/prog")), 3);
    EXPECT_EQ(ProgramStarter::Start(home.At("plain.txt")), 5);
    EXPECT_EQ(ProgramStarter::Start(home.At("adir")), 5);
    int garbage = ProgramStarter::Start(home.At("garbage"));
    EXPECT_TRUE(garbage == 5 || garbage == 11) << garbage;
}

TEST(ProgramStarter, PassesWordsAsArgumentsWithoutShell) {
    TestHome home;
    home.Write("args.sh", "printf '%s|' \"$@\" > \"$OUT\"\necho >> \"$OUT\"\n");
    ::setenv("OUT", home.At("out.txt").c_str(), 1);
    // The words reach the script unchanged: $HOME is not expanded, the single quotes and the
    // semicolon stay literal, and the tab and double space only separate words.
    EXPECT_EQ(ProgramStarter::Start("/bin/sh " + home.At("args.sh") + "  one\t$HOME  'x;y'"), 0);
    ::unsetenv("OUT");
    // printf writes each argument followed by '|', and echo adds the newline that WaitForFile
    // waits for.
    EXPECT_EQ(WaitForFile(home, "out.txt"), "one|$HOME|'x;y'|\n");
}

TEST(ProgramStarter, RunsWithoutWaitingAndLeavesNoZombies) {
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(ProgramStarter::Start("/bin/sleep 0.3"), 0);
    // The sleep lasts 300 ms, so a return within 250 ms shows that Start did not wait for it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250));
    for (int i = 0; i < 3; ++i) ASSERT_EQ(ProgramStarter::Start("/bin/true"), 0);
    bool allReaped = false;
    for (int i = 0; i < 500 && !allReaped; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ProgramStarter::ReapFinished();
        int status = 0;
        // ECHILD from a non-blocking wait on any child means this process has no children left,
        // running or finished. The loop allows up to five seconds, well past the 0.3 s sleep.
        allReaped = ::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
    }
    EXPECT_TRUE(allReaped);
}

}  // namespace
}  // namespace korvane::platform
