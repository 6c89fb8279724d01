/*
 * Exercises LogFile, which keeps a server log in one file. On opening it appends a header of the
 * current Setup values, each Write adds a line stamped with the date, and closing appends a
 * shutdown trailer. A flush callback lets lines be gathered and written together. At its size
 * limit the file is moved to an .OLD name, older generations shift to .OLD.1, .OLD.2 up to a count
 * from a callback, and the next event starts a fresh file without a header. Further tests cover
 * file permissions, a move that fails, and paths where nothing may be created.
 */
#include "engine/LogFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "TestHome.h"
#include "config/Setup.h"
#include "platform/ProfileFile.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using test::TestHome;

// A line of 79 dashes that frames the header blocks and the trailer.
const std::string kRule(79, '-');

// Splits on CRLF: a final CRLF adds no empty element, but a CRLF right after another gives one, so
// a trailing "\r\n\r\n" yields a single empty line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// Members are built in declaration order, so the TestHome is in place before the Setup is
// constructed.
class LogFileTest : public ::testing::Test {
  protected:
    LogFileTest() : setup("korvane.ini", nullptr) {}
    TestHome home;
    korvane::Setup setup;
};

TEST_F(LogFileTest, HeaderWithCurrentValues) {
    platform::ProfileFile ini(home.At("korvane.ini"));
    ini.WriteString("Version", "IdString", "Edited By Hand");  // the header shows the built-in
    ini.WriteString("Domain", "Inpost", "/usr/bin/inpost -q");
    // The trailing slashes show the header normalising paths: RawFiles "raw" gains one and
    // WelcomeFile "hello.txt/" loses it.
    ini.WriteString("Files", "WelcomeFile", "hello.txt/");
    ini.WriteString("Directories", "RawFiles", "raw");
    home.Write("logs/korvane.log", "earlier run\r\n");
    { LogFile log(setup.GetServerLog(), 300000, setup); }
    // These 35 lines hold the earlier run's line and the title between rules. Then come the
    // setting groups split by "---" and a blank line, and finally the column heading. Keys absent
    // from the file show their defaults, and the unset Outpost shows empty.
    const std::vector<std::string> expected = {
        "earlier run",
        kRule,
        "Event Log / Korvane Server v2.0 Beta-32 Release code: rK",
        kRule,
        "Current Settings:",
        "---",
        "---",
        "RawFiles   : raw/",
        "BadMessages: badmsgs/",
        "MailSpool  : mlspool/",
        "SmtpInbound: smtpin/",
        "LogFiles   : logs/",
        "---",
        "WelcomeFile : hello.txt",
        "Account Info: acctinfo.dat",
        "Alias File  : alias.dat",
        "Help File   : help.dat",
        "Mime Types  : mimetype.dat",
        "Rfc822 MBF  : rfc822.mbf",
        "Domain Maps : domains.dat",
        "Firewall    : firewall.dat",
        "Setup File  : korvane.ini",
        "Inpost EXE  : /usr/bin/inpost -q",
        "Outpost EXE : ",
        "---",
        "RootMailPath: users/$USERFIRSTNAME$/",
        "RootFilePath: users/$USERFIRSTNAME$/files/",
        "MailboxName : $USERFIRSTNAME$",
        "PopName     : $USERFIRSTNAME$",
        "PopPassword : .$USERFIRSTNAME$",
        "---",
        "",
        kRule,
        "Event Time/Date             Event Description",
        kRule,
    };
    const std::string text = home.Read("logs/korvane.log");
    std::vector<std::string> lines = Lines(text);
    ASSERT_GE(lines.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 35), expected);
    // "Event Description" starts at column 28, where every event line's text begins after its
    // date.
    EXPECT_EQ(expected[33].find("Event Description"), 28u);

    // Then the trailer of the log's destruction.
    ASSERT_EQ(lines.size(), 35u + 4u);
    EXPECT_EQ(lines[35], kRule);
    ASSERT_EQ(lines[36].rfind("Server Shutdown: ", 0), 0u);
    // 17 is the length of "Server Shutdown: ", so the rest of the line is the stamp.
    EXPECT_TRUE(test::IsDateStamp(lines[36].substr(17), "UTC")) << lines[36];
    EXPECT_EQ(lines[37], kRule);
    EXPECT_EQ(lines[38], "");
    // 83 characters are the 79-dash rule plus two CRLFs, so the file ends with exactly these.
    EXPECT_EQ(text.substr(text.size() - 83), kRule + "\r\n\r\n");
}

TEST_F(LogFileTest, EventLineIsDatePaddedTo28ThenText) {
    std::string path = setup.GetServerLog();
    {
        LogFile log(path, 300000, setup);
        fs::remove(path);  // only the events are looked at
        // The writes reach a file at the path even though it was just removed, which the rename
        // below depends on.
        log.Write("Host mail.example.org resolved to [192.0.2.1]");
        log.Write("");
        log.Write("x");
        // Moving the file aside before the log is destroyed keeps the shutdown trailer out of what
        // is read back.
        fs::rename(path, home.At("events"));
    }
    std::vector<std::string> lines = Lines(home.Read("events"));
    ASSERT_EQ(lines.size(), 3u);
    // Each line starts with a 27-character stamp and one space; the empty event leaves exactly
    // those 28 characters.
    for (const std::string& l : lines) {
        ASSERT_GE(l.size(), 28u);
        EXPECT_TRUE(test::IsDateStamp(l.substr(0, 27), "UTC")) << l;
        EXPECT_EQ(l[27], ' ');
    }
    EXPECT_EQ(lines[0].substr(28), "Host mail.example.org resolved to [192.0.2.1]");
    EXPECT_EQ(lines[1].size(), 28u);
    EXPECT_EQ(lines[2].substr(28), "x");
}

TEST_F(LogFileTest, LongDateIsNotCut) {
    // TZ is saved and restored, so the process-wide zone change does not reach other tests.
    const char* old = std::getenv("TZ");
    std::string saved = old ? old : "";
    ::setenv("TZ", "ABCDEFGHIJ-2", 1);
    ::tzset();
    std::string path = home.At("long.log");
    {
        LogFile log(path, 300000, setup);
        fs::remove(path);
        log.Write("text");
        fs::rename(path, home.At("events"));
    }
    if (old) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
    std::vector<std::string> lines = Lines(home.Read("events"));
    ASSERT_EQ(lines.size(), 1u);
    // With a ten-letter zone name the stamp is 34 characters. It is kept whole and the text
    // follows with no space, 38 characters in all.
    EXPECT_EQ(lines[0].size(), 34u + 4u);
    EXPECT_EQ(lines[0].substr(24), "ABCDEFGHIJtext");
}

TEST_F(LogFileTest, OldPathReplacesLastExtension) {
    // The last extension of the file name is replaced by OLD, or OLD is added when there is none.
    // A dot in a directory name is not taken for an extension.
    const std::pair<const char*, const char*> cases[] = {
        {"logs/korvane.log", "logs/korvane.OLD"},
        {"/var/log/k/server.txt", "/var/log/k/server.OLD"},
        {"logs/a.b.c", "logs/a.b.OLD"},
        {"logs/server", "logs/server.OLD"},
        {"logs.d/server", "logs.d/server.OLD"},
        {"korvane.log", "korvane.OLD"},
    };
    for (const auto& [path, old] : cases) {
        LogFile log(home.At("unused/") + path, 300000, setup);  // nothing can be written there
        EXPECT_EQ(log.OldPath(), home.At("unused/") + old);
    }
    // Constructing logs under a missing directory created nothing.
    EXPECT_FALSE(fs::exists(home.At("unused")));
}

TEST_F(LogFileTest, RotatesAtLimitToOldName) {
    const std::string path = setup.GetServerLog();
    // The rotation replaces this earlier .OLD, as the checks on the old log's start show.
    home.Write("logs/korvane.OLD", "a generation before");
    std::string whole;
    {
        LogFile log(path, 2000, setup);
        const std::string event(70, 'e');
        int written = 0;
        // Rotation leaves no file at the path until the next write, so the loop ends right after
        // the write that crossed 2000 bytes; whole holds the file as it was just before that
        // write.
        while (fs::exists(path)) {
            whole = home.Read("logs/korvane.log");
            log.Write(event);
            // Bounds the loop in case rotation never happens.
            ASSERT_LT(++written, 100);
        }
        // The write that reached the limit is in the old log, complete.
        const std::string old = home.Read("logs/korvane.OLD");
        EXPECT_GE(old.size(), 2000u);
        // Less than the limit plus one event line (28-column stamp, 70 characters, CRLF), so the
        // write that crossed the limit went in before the move.
        EXPECT_LT(old.size(), 2000u + 28 + 70 + 2);
        EXPECT_EQ(old.substr(0, whole.size()), whole);
        EXPECT_EQ(old.substr(old.size() - 72), event + "\r\n");
        // The old log begins with the header's rule, so it is the very file this log started.
        EXPECT_EQ(old.substr(0, 79), kRule);

        // The next event starts a new log without a header.
        log.Write("after rotation");
        std::vector<std::string> lines = Lines(home.Read("logs/korvane.log"));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].substr(28), "after rotation");
    }
}

TEST_F(LogFileTest, KeepsTheGenerationsItIsToldTo) {
    const std::string path = setup.GetServerLog();
    int keep = 3;
    // Each rotation's log is marked by the number of the first event in it.
    LogFile log(path, 1000, setup, [&keep] { return keep; });
    // Writes a marker, then filler until the file is moved away, so each generation holds one
    // mark.
    auto rotateOnce = [&](int mark) {
        log.Write("mark " + std::to_string(mark));
        for (int i = 0; fs::exists(path); ++i) {
            log.Write(std::string(60, 'e'));
            ASSERT_LT(i, 100);
        }
    };
    auto markOf = [&](const std::string& name) {
        std::string text = home.Read("logs/" + name);
        std::size_t at = text.find("mark ");
        // -1 when the file holds no mark.
        return at == std::string::npos ? -1 : std::stoi(text.substr(at + 5));
    };
    // Five rotations with three kept, so marks 1 and 2 are gone.
    for (int mark = 1; mark <= 5; ++mark) rotateOnce(mark);
    // The newest old log is korvane.OLD; two older ones follow; nothing beyond.
    EXPECT_EQ(markOf("korvane.OLD"), 5);
    EXPECT_EQ(markOf("korvane.OLD.1"), 4);
    EXPECT_EQ(markOf("korvane.OLD.2"), 3);
    EXPECT_FALSE(fs::exists(home.At("logs/korvane.OLD.3")));
    for (const char* name : {"korvane.OLD", "korvane.OLD.1", "korvane.OLD.2"}) {
        // Each kept generation reached the 1000-byte limit before it was moved.
        EXPECT_GE(fs::file_size(home.At(std::string("logs/") + name)), 1000u) << name;
    }

    // Fewer kept: the extra generations go at the next rotation.
    keep = 1;
    rotateOnce(6);
    EXPECT_EQ(markOf("korvane.OLD"), 6);
    EXPECT_FALSE(fs::exists(home.At("logs/korvane.OLD.1")));
    EXPECT_FALSE(fs::exists(home.At("logs/korvane.OLD.2")));

    // A directory in the way stops the move: nothing is replaced, the log goes on growing.
    keep = 3;
    fs::create_directory(home.At("logs/korvane.OLD.1"));
    log.Write("mark 7");
    for (int i = 0; i < 40; ++i) log.Write(std::string(60, 'e'));
    EXPECT_EQ(markOf("korvane.OLD"), 6);
    // Over 2000 bytes, twice the limit, shows that no rotation happened while the directory
    // blocked it.
    EXPECT_GT(fs::file_size(path), 2000u);
    EXPECT_EQ(markOf("korvane.log"), 7);
}

TEST_F(LogFileTest, LogIsReadableByOwnerAndGroupOnly) {
    const std::string path = setup.GetServerLog();
    // Only the permission bits are compared.
    auto mode = [&path] { return fs::status(path).permissions() & fs::perms::all; };
    const fs::perms kLogMode =
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    { LogFile log(path, 300000, setup); }
    EXPECT_EQ(mode(), kLogMode);
    // A log that others could read or the group write is narrowed; a narrower one is kept.
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read);
    { LogFile log(path, 300000, setup); }
    // Opening strips everything beyond kLogMode, including the owner's execute bit.
    EXPECT_EQ(mode(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    { LogFile log(path, 300000, setup); }
    // A mode already narrower than kLogMode is left as it is, not widened.
    EXPECT_EQ(mode(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(LogFileTest, GatheredLinesReachTheFileTogetherWhenFlushed) {
    const std::string path = setup.GetServerLog();
    int asked = 0;
    {
        // The fifth argument is called on the first Write of each batch; gathered lines stay in
        // memory until Flush.
        LogFile log(path, 300000, setup, {}, [&] { ++asked; });
        const std::size_t header = home.Read("logs/korvane.log").size();
        log.Write("first");
        log.Write("second");
        EXPECT_EQ(asked, 1);  // once for the batch
        EXPECT_EQ(home.Read("logs/korvane.log").size(), header);
        log.Flush();
        std::vector<std::string> lines = Lines(home.Read("logs/korvane.log").substr(header));
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].substr(28), "first");
        EXPECT_EQ(lines[1].substr(28), "second");
        log.Write("third");
        EXPECT_EQ(asked, 2);
        // A batch past its limit goes at once.
        const std::string big(LogFile::kBatchLimit, 'b');
        log.Write(big);
        EXPECT_NE(home.Read("logs/korvane.log").find(big), std::string::npos);
        log.Write("last, written when the log closes");
    }
    // Destruction writes the pending line before the trailer's rule.
    EXPECT_NE(home.Read("logs/korvane.log").find("last, written when the log closes\r\n" + kRule),
              std::string::npos);
}

TEST_F(LogFileTest, LogKeptWhenCopyFails) {
    const std::string path = setup.GetServerLog();
    // A directory at the .OLD name makes the move fail.
    fs::create_directory(home.At("logs/korvane.OLD"));
    LogFile log(path, 1200, setup);
    for (int i = 0; i < 20; ++i) log.Write("event " + std::to_string(i));
    std::vector<std::string> lines = Lines(home.Read("logs/korvane.log"));
    // 34 header lines (there is no earlier content here) plus all 20 events, so the failed move
    // lost nothing.
    ASSERT_EQ(lines.size(), 34u + 20u);
    EXPECT_EQ(lines.front(), kRule);
    EXPECT_EQ(lines.back().substr(28), "event 19");
    // The directory in the way is left untouched.
    EXPECT_TRUE(fs::is_directory(home.At("logs/korvane.OLD")));
}

TEST_F(LogFileTest, UnwritableLogDoesNothing) {
    // A regular file where the log's directory would have to be.
    home.Write("plain", "not a directory");
    {
        LogFile log(home.At("plain/korvane.log"), 10, setup);
        for (int i = 0; i < 3; ++i) log.Write("event");
    }
    // The file in the way keeps its content even though the 10-byte limit is crossed at once.
    EXPECT_EQ(home.Read("plain"), "not a directory");
    EXPECT_FALSE(fs::exists(home.At("plain.OLD")));
    {
        LogFile log(home.At("missing/dir/korvane.log"), 10, setup);
        log.Write("event");
    }
    // Missing parent directories are not created.
    EXPECT_FALSE(fs::exists(home.At("missing")));
}

}  // namespace
}  // namespace korvane
