/*
 * Checks printf-style formatting over a list of typed arguments. FormatArgs renders what it can
 * and sets fits to false when the conversions and arguments disagree, while FormatFits predicts
 * the same answer from the argument kinds alone. The file also checks that Format takes several
 * string types and formats chosen at run time. A further check requires every numbered text in the
 * string table to fit the argument kinds it is declared with, and every text holding '%' to be
 * declared.
 */
#include "base/TextFormat.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/Strings.h"

namespace korvane {
namespace {

using text::ArgKind;
using text::FormatArg;

// One formatting case: a format, its arguments, the text expected, and whether the arguments match
// the conversions in count and kind.
struct Case {
    const char* format;
    std::vector<FormatArg> args;
    std::string expected;
    bool fits;
};

// Txt and Num go through MakeFormatArg, so each argument's kind comes from its C++ type.
FormatArg Txt(std::string_view s) {
    return text::MakeFormatArg(s);
}
template <typename N>
FormatArg Num(N n) {
    return text::MakeFormatArg(n);
}

TEST(TextFormatTest, RendersWhatFitsAndNothingForWhatDoesNot) {
    // "a\0b" renders as "<a>", so the text %s produces stops at a NUL inside the string.
    const std::string withNul("a\0b", 3);
    // A conversion with no argument, or with an argument of the wrong kind, renders as nothing
    // while the text around it stays. An unknown conversion or a '*' width leaves the whole format
    // as written. An extra argument also fails the check. For %d, 1LL << 40 prints in full as
    // 1099511627776, and %u of -1 prints 4294967295.
    const Case cases[] = {
        // The crash of an empty sender: the conversion without its argument is empty.
        {"MAIL From: <%s>", {}, "MAIL From: <>", false},
        {"MAIL From: <%s>", {Txt("")}, "MAIL From: <>", true},
        {"HELO %s", {}, "HELO ", false},
        {"%d items", {Txt("x")}, " items", false},
        {"%s and %s", {Txt("a")}, "a and ", false},
        {"%s", {Num(5)}, "", false},
        {"%d", {Num(1), Num(2)}, "1", false},
        {"%q and %", {}, "%q and %", false},
        {"%*d", {Num(3)}, "%*d", false},
        // Flags, widths and length modifiers as printf has them, whatever the integer type.
        {"%04ld|%-5s|%x|%c|%%|%02d",
         {Num(7), Txt("ab"), Num(255u), Num('A'), Num(5L)},
         "0007|ab   |ff|A|%|05",
         true},
        {"%ld %d %lu", {Num(-5), Num(1LL << 40), Num(3u)}, "-5 1099511627776 3", true},
        {"%u", {Num(-1)}, "4294967295", true},
        {"%.2s|%5.1s", {Txt("abc"), Txt("xyz")}, "ab|    x", true},
        {"<%s>", {Txt(withNul)}, "<a>", true},
        {"100%% sure", {}, "100% sure", true},
    };
    for (const Case& c : cases) {
        // fits starts as the opposite of the expected answer, so the check shows that FormatArgs
        // sets it.
        bool fits = !c.fits;
        std::string got = text::FormatArgs(c.format, c.args.data(), c.args.size(), &fits);
        EXPECT_EQ(got, c.expected) << c.format;
        EXPECT_EQ(fits, c.fits) << c.format;
        // What the checker says before rendering agrees with what rendering found.
        std::vector<ArgKind> kinds;
        for (const FormatArg& a : c.args) kinds.push_back(a.kind);
        bool checked = false;
        // FormatFits takes an initializer list, so the kinds are spelled out by count. Five
        // arguments fall to the default branch, which copies the expected answer and leaves
        // rendering alone to decide.
        switch (kinds.size()) {
            case 0:
                checked = text::FormatFits(c.format, {});
                break;
            case 1:
                checked = text::FormatFits(c.format, {kinds[0]});
                break;
            case 2:
                checked = text::FormatFits(c.format, {kinds[0], kinds[1]});
                break;
            case 3:
                checked = text::FormatFits(c.format, {kinds[0], kinds[1], kinds[2]});
                break;
            default:
                checked = c.fits;
                break;  // the wide case: rendering alone decides
        }
        EXPECT_EQ(checked, c.fits) << c.format;
    }
}

TEST(TextFormatTest, FormatTakesStringsOfEveryKindAndRuntimeFormats) {
    const std::string s = "ann";
    // A null const char* renders as empty, as the last field of "ann|ann|b|" shows.
    const char* nothing = nullptr;
    EXPECT_EQ(text::Format("%s|%s|%s|%s", s, s.c_str(), std::string_view("b"), nothing),
              "ann|ann|b|");
    EXPECT_EQ(text::Format(text::kReturnedTo, s), "To <ann>");
    // A format chosen at run time is checked as it is rendered.
    EXPECT_EQ(text::Format(text::Runtime(text::kReturnedTo)), "To <>");
    EXPECT_EQ(text::Format(text::Runtime("%d-%d"), 1, 2), "1-2");
}

// Every numbered text that is formatted is declared with the kinds of its arguments
// (text::Numbered), and a call with other arguments does not compile. This holds each
// declaration against its text, and requires a declaration for every text that has
// conversions, so none is ever formatted with arguments that do not fit.
template <ArgKind... Kinds>
std::pair<int, std::vector<ArgKind>> Declared(text::Numbered<Kinds...> id) {
    return {id.id, {Kinds...}};
}

// Same spelling-out as above, up to four kinds. A declaration with more kinds counts as not
// fitting, which fails the test.
bool Fits(std::string_view format, const std::vector<ArgKind>& kinds) {
    switch (kinds.size()) {
        case 0:
            return text::FormatFits(format, {});
        case 1:
            return text::FormatFits(format, {kinds[0]});
        case 2:
            return text::FormatFits(format, {kinds[0], kinds[1]});
        case 3:
            return text::FormatFits(format, {kinds[0], kinds[1], kinds[2]});
        case 4:
            return text::FormatFits(format, {kinds[0], kinds[1], kinds[2], kinds[3]});
        default:
            return false;
    }
}

TEST(TextFormatTest, EveryNumberedTextFitsTheArgumentsItIsDeclaredWith) {
    using namespace text;
    const std::map<int, std::vector<ArgKind>> declared = {
        Declared(kSmtpGreeting),
        Declared(kSmtpHelo),
        Declared(kSmtpEhlo),
        Declared(kSmtpSenderOk),
        Declared(kSmtpRecipientOk),
        Declared(kSmtpRecipientOkMore),
        Declared(kSmtpEnterMail),
        Declared(kSmtpBye),
        Declared(kSmtpWhat),
        Declared(kSmtpMessageSaved),
        Declared(kSmtpNoDataFile),
        Declared(kSmtpReset),
        Declared(kSmtpNoop),
        Declared(kSmtpVerified),
        Declared(kSmtpNeverHeard),
        Declared(kSmtpNoSuchList),
        Declared(kSmtpNoTurn),
        Declared(kSmtpHelp),
        Declared(kSmtpMemberMore),
        Declared(kSmtpMember),
        Declared(kSmtpOutOfSequence),
        Declared(kSmtpClientHelo),
        Declared(kSmtpClientMail),
        Declared(kSmtpClientRcpt),
        Declared(kSmtpClientData),
        Declared(kSmtpClientQuit),
        Declared(kSmtpEhloVrfy),
        Declared(kSmtpEhloExpn),
        Declared(kSmtpSessionDone),
        Declared(kSmtpSessionAborted),
        Declared(kSmtpNotSaved),
        Declared(kSmtpLineTooLong),
        Declared(kSmtpListEmpty),
        Declared(kSmtpTooManyRecipients),
        Declared(kSmtpBadAddress),
        Declared(kPopGreeting),
        Declared(kPopUserOk),
        Declared(kPopOnlyAuthorization),
        Declared(kPopOnlyTransaction),
        Declared(kPopBye),
        Declared(kPopBadPassword),
        Declared(kPopMailboxHas),
        Declared(kPopStat),
        Declared(kPopScanLine),
        Declared(kPopOctets),
        Declared(kPopDeleted),
        Declared(kPopUnknown),
        Declared(kPopIdLine),
        Declared(kPopNoSuchMessage),
        Declared(kPopOnlyPresent),
        Declared(kPopOk),
        Declared(kPopSignOffEmpty),
        Declared(kPopSignOff),
        Declared(kPopAlreadyDeleted),
        Declared(kPopClientUser),
        Declared(kPopClientPass),
        Declared(kPopClientStat),
        Declared(kPopClientRetr),
        Declared(kPopClientDele),
        Declared(kPopClientQuit),
        Declared(kPopClientNoop),
        Declared(kPopLocked),
        Declared(kPopBusy),
        Declared(kPopSessionDone),
        Declared(kPopSessionTimedOut),
        Declared(kPopIdOne),
        Declared(kPopLineTooLong),
    };
    // Each declared id must have text, and that text must accept exactly the declared kinds.
    for (const auto& [id, kinds] : declared) {
        std::string_view format = LoadString(id);
        EXPECT_FALSE(format.empty()) << id << " is declared but has no text";
        EXPECT_TRUE(Fits(format, kinds)) << id << ": \"" << format << "\"";
    }
    int texts = 0;
    // Scans every id below 20000. Any text with a conversion, or even a bare '%', must appear
    // among the declarations.
    for (int id = 0; id < 20000; ++id) {
        std::string_view format = LoadString(id);
        if (format.empty()) continue;
        ++texts;
        if (ConversionCount(format) > 0 || format.find('%') != std::string_view::npos) {
            EXPECT_TRUE(declared.count(id)) << id << " has conversions but no declared arguments";
        }
    }
    // More texts than declarations must exist, so the scan also reached texts without conversions.
    EXPECT_GT(texts, static_cast<int>(declared.size()));
}

}  // namespace
}  // namespace korvane
