/*
 * Tests StatusWnd against a RecordingConsole, which keeps the text, the number of clears and the
 * field values that the window passes on. The event list grows with each Display while its length
 * is at most 15000. The Display after the length goes over 15000 first clears both the list and
 * the console, and a single long text is never cut. The setters turn numbers into text, such as
 * "12 / 3" for the SMTP pair, and Title, StatMessage and Names return what the console received.
 */
#include "engine/StatusWnd.h"

#include <gtest/gtest.h>

#include <string>

#include "TestHome.h"

namespace korvane {
namespace {

using test::RecordingConsole;

TEST(StatusWnd, EventListClearedOnlyWhenOverLimit) {
    RecordingConsole console;
    StatusWnd status(console);
    // 14999 + 1 = 15000 characters, which is not over the limit; adding "c" makes 15001, so only
    // the call after that clears.
    status.Display(std::string(14999, 'a'));
    status.Display("b");  // exactly 15000 now
    EXPECT_EQ(status.EventList().size(), 15000u);
    status.Display("c");  // at 15000 the text is appended
    EXPECT_EQ(status.EventList().size(), 15001u);
    EXPECT_EQ(console.clears, 0);
    EXPECT_EQ(console.events, status.EventList());

    status.Display("new\r\n");  // over the limit: cleared first
    EXPECT_EQ(status.EventList(), "new\r\n");
    EXPECT_EQ(console.events, "new\r\n");
    EXPECT_EQ(console.clears, 1);
}

TEST(StatusWnd, OneLongTextIsKeptWhole) {
    RecordingConsole console;
    StatusWnd status(console);
    const std::string big(40000, 'x');
    status.Display(big);
    EXPECT_EQ(status.EventList(), big);
    status.Display("next");
    EXPECT_EQ(status.EventList(), "next");
}

TEST(StatusWnd, FieldsAreFormatted) {
    RecordingConsole console;
    StatusWnd status(console);
    status.SetSmtpStats(12, 3);
    status.SetPopStats(7);
    // The largest 32-bit signed value must appear in full.
    status.SetRawStats(2147483647L);
    status.SetUserStats(42);
    status.SetMinutes(15);
    status.SetUptime("1 Hrs, 05 Min");
    status.SetCountdown("0 Min, 55 Sec");
    status.SetTitle("Message Router - example.org [192.0.2.1]");
    status.SetStatMessage("example.org [192.0.2.1]");
    using platform::NameKind;
    status.SetNames(NameKind::kList, {{"Everyone", "Everyone"}});
    EXPECT_EQ(console.smtp, "12 / 3");
    EXPECT_EQ(console.pop, "7");
    EXPECT_EQ(console.raw, "2147483647");
    EXPECT_EQ(console.users, "42");
    EXPECT_EQ(console.interval, 15);
    EXPECT_EQ(console.uptime, "1 Hrs, 05 Min");
    EXPECT_EQ(console.countdown, "0 Min, 55 Sec");
    EXPECT_EQ(console.statusTitle, "Message Router - example.org [192.0.2.1]");
    EXPECT_EQ(status.Title(), console.statusTitle);
    EXPECT_EQ(console.statusLine, "example.org [192.0.2.1]");
    EXPECT_EQ(status.StatMessage(), console.statusLine);
    const auto& lists = console.names[static_cast<int>(NameKind::kList)];
    EXPECT_EQ(lists, status.Names(NameKind::kList));
    EXPECT_EQ(lists.size(), 1u);
}

}  // namespace
}  // namespace korvane
