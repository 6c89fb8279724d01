/*
 * Checks that HeadlessConsole turns every CR LF and every lone CR into LF and sends each kind of
 * output to its own stream. Event text goes to the first stream with no title. Messages and
 * questions go to the second, each line set after its bracketed title. A question is answered No,
 * and that answer is written as a further titled line.
 */
#include "platform/HeadlessConsole.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace korvane::platform {
namespace {

// Everything written to a temporary stream so far.
std::string Contents(std::FILE* f) {
    // Flushing pushes anything still buffered into the file, and rewinding moves back to the
    // start, so fread sees every byte written so far.
    std::fflush(f);
    std::rewind(f);
    std::string s;
    char buf[256];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    return s;
}

TEST(HeadlessConsole, LineEndsBecomeNewlines) {
    // A CR LF pair counts as one line end and a lone CR as another, so "x\r\r\n" gives two
    // newlines. The last case spells out its length so that the embedded NUL passes through
    // untouched.
    const std::pair<std::string, std::string> cases[] = {
        {"a\r\nb", "a\nb"},
        {"a\rb", "a\nb"},
        {"a\n", "a\n"},
        {"\r\n\r\n", "\n\n"},
        {"\r", "\n"},
        {"x\r\r\n", "x\n\n"},
        {"", ""},
        {"plain", "plain"},
        {std::string("n\0ul\r\n", 6), std::string("n\0ul\n", 5)},
    };
    // AsTerminalText is static, so the text conversion is checked without any streams.
    for (const auto& [in, out] : cases) EXPECT_EQ(HeadlessConsole::AsTerminalText(in), out);
}

TEST(HeadlessConsole, EventsToOneStreamBoxesToTheOther) {
    std::FILE* events = std::tmpfile();
    std::FILE* boxes = std::tmpfile();
    // tmpfile returns null when no temporary file can be made, and the streams are not used after
    // that.
    ASSERT_TRUE(events && boxes);
    {
        // The console lives only inside this block, and the test closes both streams itself once
        // it has read them back.
        HeadlessConsole console(events, boxes);
        console.AppendEvents("Ready Using: korvane.ini\r\n");
        console.AppendEvents("\r\nServer Startup: now\r\n");
        console.ShowMessage("Program Information", "Directory couldn't be created!\r\nRespecify?");
        // With no one to answer, AskYesNo gives false, and the second stream shows the question
        // followed by "Answered: No".
        EXPECT_FALSE(console.AskYesNo("Program Question", "Are you sure?\r\n"));
        console.ClearEvents();  // nothing to clear on a terminal
    }
    // The leading CR LF of the second append survives as a blank line, because event text is only
    // converted, never trimmed.
    EXPECT_EQ(Contents(events), "Ready Using: korvane.ini\n\nServer Startup: now\n");
    EXPECT_EQ(Contents(boxes),
              "[Program Information] Directory couldn't be created!\nRespecify?\n"
              "[Program Question] Are you sure?\n[Program Question] Answered: No\n");
    std::fclose(events);
    std::fclose(boxes);
}

}  // namespace
}  // namespace korvane::platform
