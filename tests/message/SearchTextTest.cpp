// What SEARCH finds in a message: decoded header values and bodies, case folding, dates.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "message/SearchText.h"

namespace korvane::mime {
namespace {

// Reads the fixture whole, in binary mode, so CRLF line ends reach the parser unchanged.
MimeMessage Load(const std::string& name) {
    std::ifstream in(std::filesystem::path(KORVANE_TESTS_DIR) / "message" / "mime" / name,
                     std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    return MimeMessage(
        std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

TEST(CaseFolderTest, FoldsAsciiAndUnicode) {
    CaseFolder folder;
    struct Case {
        std::string haystack;
        std::string needle;
        bool found;
    };
    // The cases cover ß, which simple folding does not expand to SS, and an empty needle, which is
    // always found. They also cover the 0xFF byte, which matches only itself while the ASCII
    // letter after it still folds.
    const std::vector<Case> cases = {
        {"Hello World", "WORLD", true},
        {"CAF\xC3\x89", "caf\xC3\xA9", true},  // É and é
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82",
         true},  // ΟΔΟΣ / οδος
        {"\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2", "\xD0\xBF\xD1\x80\xD0\xB8", true},
        {"Stra\xC3\x9F"
         "e",
         "STRASSE", false},  // simple folding: ß stays ß
        {"abc", "", true},
        {"ab\xFF"
         "c",
         "\xFF"
         "C",
         true},  // bytes that are not UTF-8 compare as they are
        {"abc", "abd", false},
    };
    for (const Case& c : cases) {
        // Streaming both strings names the failing case in the test output.
        EXPECT_EQ(folder.Contains(c.haystack, c.needle), c.found) << c.haystack << " " << c.needle;
    }
}

TEST(SearchTextTest, DecodedHeadersAndBodies) {
    MimeMessage alternative = Load("alternative.eml");
    // The header and body are searched as separate decoded texts, as the header and body search
    // keys need.
    SearchableText text = ExtractSearchText(alternative);
    CaseFolder folder;
    // Quoted-printable Latin-1 and base64 UTF-8 bodies, and an encoded-word subject.
    EXPECT_TRUE(folder.Contains(text.body,
                                "GR\xC3\x9C\xC3\x9F"
                                "E AUS K\xC3\x96LN"));
    EXPECT_TRUE(folder.Contains(text.body, "weich umgebrochen"));  // soft break joined
    EXPECT_TRUE(folder.Contains(text.body, "<p>Viele"));
    EXPECT_TRUE(folder.Contains(text.header,
                                "Subject: Gr\xC3\xBC\xC3\x9F"
                                "e aus K\xC3\xB6ln"));
    EXPECT_TRUE(folder.Contains(text.header, "j\xC3\xB6rg m\xC3\xBCller"));
    // The quoted-printable escape is absent, so the body holds decoded text rather than the raw
    // transfer encoding.
    EXPECT_FALSE(folder.Contains(text.body, "=FC"));

    // Attachments that are not text stay out; a forwarded message's header is body text.
    SearchableText mixed = ExtractSearchText(Load("mixed.eml"));
    EXPECT_TRUE(folder.Contains(mixed.body, "report attached"));
    // The encoded form of the non-text attachment must not be searchable.
    EXPECT_FALSE(folder.Contains(mixed.body, "JVBERi0"));
    SearchableText nested = ExtractSearchText(Load("nested.eml"));
    EXPECT_TRUE(folder.Contains(nested.body, "Subject: Lunch"));
    EXPECT_TRUE(folder.Contains(nested.body, "lunch at one"));
    // The second argument caps the extracted body, here at 10 bytes.
    EXPECT_LE(ExtractSearchText(alternative, 10).body.size(), 10u);

    MimeMessage plain = Load("plain.eml");
    EXPECT_TRUE(HeaderContains(plain, "subject", "CAF\xC3\x89 MEETING ON", folder));
    EXPECT_TRUE(HeaderContains(plain, "Cc", "andr\xC3\xA9", folder));
    // An empty needle matches any header that is present, but a header the message lacks never
    // matches, not even with an empty needle.
    EXPECT_TRUE(HeaderContains(plain, "In-Reply-To", "", folder));
    EXPECT_FALSE(HeaderContains(plain, "Bcc", "", folder));
    EXPECT_FALSE(HeaderContains(plain, "To", "andre", folder));
}

TEST(SearchTextTest, DatesAsSearchComparesThem) {
    struct Case {
        const char* value;
        std::optional<CalendarDate> date;
        std::int64_t unixTime;
    };
    // The cases include a two-digit year 99, read as 1999, and a lowercase month name. They
    // include EST read as -0500, so 12:00 becomes 17:00 UTC. They also include 29 Feb in 2003, a
    // non-leap year, which is rejected.
    const std::vector<Case> cases = {
        {"Tue, 6 Feb 2024 10:14:59 +0100", CalendarDate{2024, 2, 6}, 1707210899},
        {"6 Feb 2024 00:30 -0130", CalendarDate{2024, 2, 6}, 1707184800},
        {"Thu, 8 Feb 2024 17:30:00 +0100 (CET)", CalendarDate{2024, 2, 8}, 1707409800},
        {"1 jan 99 00:00:00 GMT", CalendarDate{1999, 1, 1}, 915148800},
        {"Sun, 29 Feb 2004 12:00:00 EST", CalendarDate{2004, 2, 29}, 1078074000},
        {"29 Feb 2003 12:00:00 +0000", std::nullopt, 0},
        {"31 Feb 99 25:61 XYZ", std::nullopt, 0},
        {"garbage", std::nullopt, 0},
        {"", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        std::optional<MessageDate> d = ParseDateHeader(c.value);
        // ASSERT ends the test on a mismatch, so *c.date below is only read when both sides have a
        // value.
        ASSERT_EQ(d.has_value(), c.date.has_value()) << c.value;
        if (!d) continue;
        EXPECT_EQ(d->date, *c.date) << c.value;
        EXPECT_EQ(d->unixTime, c.unixTime) << c.value;
    }
    // The sender's date, not UTC's: 00:30 -0130 is still the 6th.
    EXPECT_EQ(DateOf(1707184800, -90), (CalendarDate{2024, 2, 6}));
    EXPECT_EQ(DateOf(1707184800, 0), (CalendarDate{2024, 2, 6}));
    EXPECT_EQ(DateOf(1707184800, -180), (CalendarDate{2024, 2, 5}));
    // One second before the epoch must fall on the previous day, so the day count rounds down
    // rather than toward zero.
    EXPECT_EQ(DateOf(-1, 0), (CalendarDate{1969, 12, 31}));
    EXPECT_EQ(SentDate(Load("plain.eml"))->date, (CalendarDate{2024, 2, 6}));
    // A message without a Date header yields an empty optional.
    EXPECT_FALSE(SentDate(MimeMessage("Subject: none\r\n\r\n")));
}

}  // namespace
}  // namespace korvane::mime
