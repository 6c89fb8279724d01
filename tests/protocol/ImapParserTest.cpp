// The IMAP command reader: framing over literals at every split of the reads, the grammar of
// each command as a table, the bounds, and the modes around IDLE, AUTHENTICATE and STARTTLS.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/ImapMailboxName.h"
#include "protocol/ImapParser.h"
#include "protocol/ImapResponse.h"

namespace korvane::imap {
namespace {

using namespace std::string_literals;
using Kind = ImapInput::Kind;

// Renders a set as the tests spell it. A saved result ("$") wins over any ranges, a 0 bound prints
// as "*", and a range whose ends are equal prints once. For example, {3,5} and {7,0} give
// "3:5,7:*". Ranges keep the order the parser stored, so "5:3" stays "5:3".
std::string Describe(const SequenceSet& set) {
    if (set.saved) return "$";
    std::string out;
    for (const SeqRange& r : set.ranges) {
        if (!out.empty()) out += ',';
        out += r.first == 0 ? "*" : std::to_string(r.first);
        if (r.last != r.first) out += ":" + (r.last == 0 ? "*"s : std::to_string(r.last));
    }
    return out;
}

// Joins the part numbers with dots, then adds the text name, then any field list in parentheses.
// For example, part {1,2} with HEADER.FIELDS and fields {From} gives "1.2.HEADER.FIELDS (From)".
// The names array is indexed by the enum's value, so it must list the kinds in the enumerators'
// order from zero.
std::string Describe(const Section& s) {
    std::string out;
    for (std::uint32_t p : s.part) out += (out.empty() ? "" : ".") + std::to_string(p);
    // Index 0 is the empty name for kNone, which is never appended because of the check below.
    const char* names[] = {"", "HEADER", "HEADER.FIELDS", "HEADER.FIELDS.NOT", "TEXT", "MIME"};
    if (s.text != Section::Text::kNone) {
        out += (out.empty() ? ""s : "."s) + names[static_cast<int>(s.text)];
    }
    if (!s.fields.empty()) {
        out += " (";
        for (std::size_t i = 0; i < s.fields.size(); ++i) out += (i ? " " : "") + s.fields[i];
        out += ")";
    }
    return out;
}

// Names each fetch item as it would appear in a FETCH command. The section kinds add their section
// in brackets and any partial range as <first.second>. A kind this switch does not list falls
// through to "?".
std::string Describe(const FetchItem& item) {
    using K = FetchItem::Kind;
    switch (item.kind) {
        case K::kEnvelope:
            return "ENVELOPE";
        case K::kFlags:
            return "FLAGS";
        case K::kInternalDate:
            return "INTERNALDATE";
        case K::kRfc822:
            return "RFC822";
        case K::kRfc822Header:
            return "RFC822.HEADER";
        case K::kRfc822Size:
            return "RFC822.SIZE";
        case K::kRfc822Text:
            return "RFC822.TEXT";
        case K::kBody:
            return "BODY";
        case K::kBodyStructure:
            return "BODYSTRUCTURE";
        case K::kUid:
            return "UID";
        case K::kModSeq:
            return "MODSEQ";
        case K::kBinarySize:
            // BINARY.SIZE takes a section but never PEEK or a partial range, so it is printed
            // apart from BINARY.
            return "BINARY.SIZE[" + Describe(item.section) + "]";
        case K::kBodySection:
        case K::kBinary: {
            std::string out = item.kind == K::kBinary ? "BINARY" : "BODY";
            if (item.peek) out += ".PEEK";
            out += "[" + Describe(item.section) + "]";
            if (item.partial) {
                out += "<" + std::to_string(item.partial->first) + "." +
                       std::to_string(item.partial->second) + ">";
            }
            return out;
        }
    }
    return "?";
}

// Prints a search key as its name, then its field and entry type, then its operand by kind, then
// its children in parentheses straight after the name. For example, NOT over a group gives
// "NOT(AND(FLAGGED FROM \"a\"))", and the whole command's keys are wrapped in "AND(...)".
std::string Describe(const SearchKey& key) {
    using K = SearchKey::Kind;
    struct Name {
        K kind;
        const char* name;
    };
    // Linear table, so a kind missing from it prints with an empty name rather than failing.
    static const Name kNames[] = {
        {K::kAll, "ALL"},
        {K::kAnd, "AND"},
        {K::kAnswered, "ANSWERED"},
        {K::kBcc, "BCC"},
        {K::kBefore, "BEFORE"},
        {K::kBody, "BODY"},
        {K::kCc, "CC"},
        {K::kDeleted, "DELETED"},
        {K::kDraft, "DRAFT"},
        {K::kFlagged, "FLAGGED"},
        {K::kFrom, "FROM"},
        {K::kHeader, "HEADER"},
        {K::kKeyword, "KEYWORD"},
        {K::kLarger, "LARGER"},
        {K::kModSeq, "MODSEQ"},
        {K::kNew, "NEW"},
        {K::kNot, "NOT"},
        {K::kOld, "OLD"},
        {K::kOn, "ON"},
        {K::kOr, "OR"},
        {K::kRecent, "RECENT"},
        {K::kSeen, "SEEN"},
        {K::kSentBefore, "SENTBEFORE"},
        {K::kSentOn, "SENTON"},
        {K::kSentSince, "SENTSINCE"},
        {K::kSequenceSet, "SEQ"},
        {K::kSince, "SINCE"},
        {K::kSmaller, "SMALLER"},
        {K::kSubject, "SUBJECT"},
        {K::kText, "TEXT"},
        {K::kTo, "TO"},
        {K::kUid, "UID"},
        {K::kUnanswered, "UNANSWERED"},
        {K::kUndeleted, "UNDELETED"},
        {K::kUndraft, "UNDRAFT"},
        {K::kUnflagged, "UNFLAGGED"},
        {K::kUnkeyword, "UNKEYWORD"},
        {K::kUnseen, "UNSEEN"},
    };
    std::string out;
    for (const Name& n : kNames) {
        if (n.kind == key.kind) out = n.name;
    }
    // HEADER stores its header name here, and MODSEQ stores its entry name here and its entry type
    // in entryType. This gives "MODSEQ /flags/\\draft all 620162338".
    if (!key.field.empty()) out += " " + key.field;
    if (!key.entryType.empty()) out += " " + key.entryType;
    switch (key.kind) {
        case K::kBcc:
        case K::kBody:
        case K::kCc:
        case K::kFrom:
        case K::kHeader:
        case K::kSubject:
        case K::kText:
        case K::kTo:
            // The text is put in quotes without escaping. This is only for comparing with expected
            // strings, not IMAP output.
            out += " \"" + key.text + "\"";
            break;
        case K::kBefore:
        case K::kOn:
        case K::kSince:
        case K::kSentBefore:
        case K::kSentOn:
        case K::kSentSince:
            // Dates print through FormatDate, which normalises input, so "01-jan-2000" reads back
            // as "1-Jan-2000".
            out += " " + FormatDate(key.date);
            break;
        case K::kLarger:
        case K::kSmaller:
        case K::kModSeq:
            out += " " + std::to_string(key.number);
            break;
        case K::kUid:
        case K::kSequenceSet:
            out += " " + Describe(key.set);
            break;
        default:
            break;
    }
    if (!key.children.empty()) {
        out += "(";
        for (std::size_t i = 0; i < key.children.size(); ++i)
            out += (i ? " " : "") + Describe(key.children[i]);
        out += ")";
    }
    return out;
}

// Each output of the parser on one line: the kind, the tag, and what matters of it.
std::string Describe(const ImapInput& in) {
    // Each non-command output returns at once. Untagged BAD and NO answers show "*" in place of
    // the tag, and a response code is shown in brackets before the text.
    switch (in.kind) {
        case Kind::kContinue:
            return "+";
        case Kind::kDone:
            return "DONE";
        case Kind::kSaslLine:
            return "SASL " + in.text;
        case Kind::kBye:
            return "BYE " + in.text;
        case Kind::kBad:
        case Kind::kNo: {
            std::string out =
                (in.tag.empty() ? "*"s : in.tag) + (in.kind == Kind::kBad ? " BAD" : " NO");
            if (!in.code.empty()) out += " [" + in.code + "]";
            return out + " " + in.text;
        }
        case Kind::kCommand:
            break;
    }
    const ImapCommand& c = in.command;
    // A command shows its tag, UID prefix and verb, then only those fields that were set. This
    // keeps the expected strings short.
    std::string out = c.tag + (c.uid ? " UID " : " ") + VerbName(c.verb);
    if (!c.mailbox.empty()) out += " mailbox=" + c.mailbox;
    if (!c.set.ranges.empty() || c.set.saved) out += " set=" + Describe(c.set);
    for (const FetchItem& item : c.fetch.items) out += " " + Describe(item);
    if (c.fetch.changedSince) out += " changedsince=" + std::to_string(*c.fetch.changedSince);
    if (c.fetch.vanished) out += " vanished";
    if (c.verb == ImapVerb::kSearch) {
        // The RETURN options print as their bit mask, so the tests name them by sum: MIN MAX COUNT
        // is expected as 11, an empty RETURN () as 4 and SAVE as 16.
        if (c.search.hasReturn) out += " return=" + std::to_string(c.search.returns);
        if (!c.search.charset.empty()) out += " charset=" + c.search.charset;
        out += " " + Describe(c.search.key);
    }
    return out;
}

struct Parsed {
    std::vector<std::string> outputs;
    ImapParser parser;
};

// Feeds the reads and takes every output after each; a held parser is told to go on with
// commands so a whole script can be read.
std::vector<std::string> Read(const std::vector<std::string>& reads, ImapLimits limits = {},
                              std::vector<ImapInput>* inputs = nullptr) {
    // One parser spans all the reads, so a literal or line cut between reads must be joined by the
    // parser itself.
    ImapParser parser(limits);
    std::vector<std::string> out;
    for (const std::string& read : reads) {
        parser.Feed(read);
        // Next is drained after each Feed until it has nothing whole to give, so outputs come in
        // the order the bytes complete them.
        while (auto input = parser.Next()) {
            out.push_back(Describe(*input));
            if (inputs) inputs->push_back(*input);
            // IDLE, AUTHENTICATE and STARTTLS leave the parser held, and a held parser gives
            // nothing more. Telling it to expect commands lets a script that contains them run to
            // its end.
            if (parser.IsHeld()) parser.ExpectCommands();
        }
    }
    return out;
}

// Every way of cutting text into two reads, plus one byte per read: all must read the same.
std::vector<std::string> ReadEverySplit(const std::string& text, ImapLimits limits = {}) {
    // The single read is the reference. Every other way of cutting the text must produce the same
    // outputs, continuation requests included.
    std::vector<std::string> whole = Read({text}, limits);
    // The cut starts at 1 and stops before size, so neither read is empty.
    for (std::size_t i = 1; i < text.size(); ++i) {
        EXPECT_EQ(Read({text.substr(0, i), text.substr(i)}, limits), whole) << "split at " << i;
    }
    std::vector<std::string> bytes;
    for (char c : text) bytes.emplace_back(1, c);
    EXPECT_EQ(Read(bytes, limits), whole) << "one byte per read";
    return whole;
}

// Parses one CRLF-ended line, with UTF-8 names on or off, and expects a command. On any other
// output it reports the line and returns an empty command, so the caller's own checks fail rather
// than dereference nothing.
ImapCommand One(const std::string& line, bool utf8 = false) {
    ImapParser parser;
    parser.SetUtf8Names(utf8);
    parser.Feed(line + "\r\n");
    std::optional<ImapInput> input = parser.Next();
    EXPECT_TRUE(input && input->kind == Kind::kCommand)
        << line << " -> " << (input ? Describe(*input) : "none");
    return input ? input->command : ImapCommand{};
}

TEST(ImapParserTest, LiteralsAskForContinuationAtEverySplit) {
    // Each synchronising literal yields a "+" before its bytes are read. So two literals give two
    // "+" ahead of the LOGIN they belong to. The four-byte literal holds a quote and a space,
    // which are password data, not syntax.
    EXPECT_EQ(ReadEverySplit("a1 LOGIN {3}\r\nann {4}\r\np\"s \r\na2 NOOP\r\n"),
              (std::vector<std::string>{"+", "+", "a1 LOGIN", "a2 NOOP"}));
    // Non-synchronising literals (LITERAL+) are not asked for; an empty one is still a string.
    EXPECT_EQ(ReadEverySplit("a LOGIN {3+}\r\nann {0}\r\n\r\n"),
              (std::vector<std::string>{"+", "a LOGIN"}));
    // A literal's bytes are data: a line end or a command inside it is not read as one.
    std::vector<ImapInput> inputs;
    // The 19-byte literal counts x, CRLF, "c NOOP", CRLF, "{9}", CRLF, y and CRLF. The CRLF after
    // it ends the APPEND, so the NOOP and "{9}" inside produce no outputs of their own.
    Read({"b APPEND INBOX (\\Seen) {19+}\r\nx\r\nc NOOP\r\n{9}\r\ny\r\n\r\n"}, {}, &inputs);
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0].command.message, "x\r\nc NOOP\r\n{9}\r\ny\r\n");
    EXPECT_EQ(inputs[0].command.flags, (std::vector<std::string>{"\\Seen"}));
    // "{3}" inside a quoted string at the end of a line is text, not a literal.
    EXPECT_EQ(Read({"c LOGIN \"a{3}\" \"b {3}\"\r\n"}), (std::vector<std::string>{"c LOGIN"}));
    // The backslash-escaped quote comes back unescaped in the password.
    EXPECT_EQ(One("c LOGIN \"a{3}\" \"x \\\"{3}\"").password, "x \"{3}");
}

TEST(ImapParserTest, AppendTakesFlagsDateAndLiteral8) {
    std::vector<ImapInput> inputs;
    // The day may be padded with a space and the zone is west of UTC. The ~{5+} literal8 carries a
    // NUL and counts x, NUL, y and CRLF.
    Read({"a APPEND Sent (\\Seen $Label) \" 7-Feb-2024 09:05:01 -0130\" ~{5+}\r\nx\0y\r\n\r\n"s},
         {}, &inputs);
    ASSERT_EQ(inputs.size(), 1u);
    const ImapCommand& c = inputs[0].command;
    EXPECT_EQ(c.mailbox, "Sent");
    EXPECT_EQ(c.flags, (std::vector<std::string>{"\\Seen", "$Label"}));
    ASSERT_TRUE(c.internalDate);
    // A -0130 zone puts the instant 90 minutes after the same wall-clock time in UTC, hence the 90
    // * 60 added to the expected value.
    EXPECT_EQ(c.internalDate->ToUnixTime(), 1707296701 + 90 * 60);
    EXPECT_TRUE(c.binary);
    EXPECT_EQ(c.message, "x\0y\r\n"s);
    // A NUL is allowed only in a literal8; a literal8 only where APPEND takes the message.
    EXPECT_EQ(Read({"b APPEND INBOX {3+}\r\nx\0y\r\n"s}),
              (std::vector<std::string>{"b BAD Invalid literal."}));
    EXPECT_EQ(Read({"c LOGIN ~{1+}\r\nx y\r\n"}),
              (std::vector<std::string>{"c BAD Invalid literal."}));
    // Four ways a date-time fails: a day past the month's end, hour 24, an unknown month name, and
    // a zone without its sign.
    for (const char* bad : {"\"30-Feb-2024 00:00:00 +0000\"", "\"1-Feb-2024 24:00:00 +0000\"",
                            "\"1-Foo-2024 00:00:00 +0000\"", "\"1-Feb-2024 00:00:00 0000\""}) {
        EXPECT_EQ(Read({"d APPEND INBOX "s + bad + " {1+}\r\nx\r\n"}),
                  (std::vector<std::string>{"d BAD Invalid date."}))
            << bad;
    }
}

// Bounds small enough to trip within short inputs. A rejected command gets a tagged answer and the
// reader goes on with the next one. Only a line or literal that cannot be skipped ends the session
// with BYE.
TEST(ImapParserTest, BoundsGiveTaggedAnswersAndTheNextCommandIsRead) {
    ImapLimits limits;
    limits.maxMessage = 100;
    limits.maxCommand = 200;
    limits.maxLine = 300;
    limits.maxDepth = 8;
    limits.maxItems = 50;
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> out;
    };
    const std::vector<Case> cases = {
        {"message over the limit, synchronising: never asked for",
         "a APPEND INBOX {101}\r\nb NOOP\r\n",
         {"a NO [TOOBIG] Message too big.", "b NOOP"}},
        {"message over the limit, non-synchronising: read and thrown away",
         "a APPEND INBOX {101+}\r\n" + std::string(101, 'x') + "\r\nb NOOP\r\n",
         {"a NO [TOOBIG] Message too big.", "b NOOP"}},
        {"the rest of a rejected command goes too, its literals included",
         "a APPEND INBOX {101+}\r\n" + std::string(101, 'x') + " {3+}\r\nabc\r\nb NOOP\r\n",
         {"a NO [TOOBIG] Message too big.", "b NOOP"}},
        {"message at the limit",
         "a APPEND INBOX {100+}\r\n" + std::string(100, 'x') + "\r\n",
         {"a APPEND mailbox=INBOX"}},
        {"another command's literal over the command limit",
         "a LOGIN {201}\r\nb NOOP\r\n",
         {"a BAD [TOOBIG] Literal too big.", "b NOOP"}},
        {"a size with too many digits",
         "a LOGIN {99999999999999999999}\r\nb NOOP\r\n",
         {"a BAD [TOOBIG] Literal too big.", "b NOOP"}},
        {"no length to skip ends the session",
         "a LOGIN {99999999999999999999+}\r\nb NOOP\r\n",
         {"BYE Literal too big."}},
        {"line over the limit ends the session",
         "a NOOP " + std::string(300, 'x') + "\r\n",
         {"BYE Line too long."}},
        {"line over the limit without an end yet", std::string(303, 'x'), {"BYE Line too long."}},
        {"nested too deep",
         "a SEARCH " + std::string(9, '(') + "ALL" + std::string(9, ')') + "\r\nb NOOP\r\n",
         {"a BAD Command too complex.", "b NOOP"}},
        {"too many items",
         "a FETCH 1" + std::string(60, ',') + " FLAGS\r\nb NOOP\r\n",
         {"a BAD Invalid sequence set.", "b NOOP"}},
        {"too many ranges",
         "a FETCH " +
             [] {
                 // Sixty distinct numbers make sixty ranges, past maxItems of 50. This hits the
                 // complexity bound, unlike the empty items of the comma-only case.
                 std::string s = "1";
                 for (int i = 2; i <= 60; ++i) s += "," + std::to_string(i);
                 return s;
             }() +
             " FLAGS\r\n",
         {"a BAD Command too complex."}},
    };
    // Bound answers must not depend on where the reads are cut. A literal refused halfway through
    // a read must still be skipped by its stated length.
    for (const Case& c : cases) {
        EXPECT_EQ(ReadEverySplit(c.input, limits), c.out) << c.name;
    }
    std::string nots;
    // Nine NOTs without parentheses also reach past maxDepth of 8, so each NOT counts as a level
    // of nesting.
    for (int i = 0; i < 9; ++i) nots += "NOT ";
    EXPECT_EQ(Read({"a SEARCH " + nots + "ALL\r\n"}, limits),
              (std::vector<std::string>{"a BAD Command too complex."}));
    // After the end of the session nothing more is read.
    ImapParser parser(limits);
    // The line runs past maxLine, so the session ends at once and the NOOP behind it in the same
    // read is never reached.
    parser.Feed("a NOOP " + std::string(400, 'x') + "\r\nb NOOP\r\n");
    ASSERT_EQ(parser.Next()->kind, Kind::kBye);
    EXPECT_TRUE(parser.IsClosed());
    EXPECT_FALSE(parser.Next());
}

TEST(ImapParserTest, BadCommandsAreAnsweredWithTheirTag) {
    struct Case {
        std::string line;
        std::string out;
    };
    // Lines with no usable tag are answered untagged with "*". An empty verb, as in "a  NOOP", is
    // an unknown command. An unsupported search charset is a NO with the BADCHARSET code listing
    // the accepted ones, not a BAD.
    const std::vector<Case> cases = {
        {"a FROB", "a BAD Unknown command."},
        {"a UID NOOP", "a BAD Unknown command."},
        {"lonely", "lonely BAD Unknown command."},
        {"(x) NOOP", "* BAD Error in IMAP command: no tag."},
        {"+ NOOP", "* BAD Error in IMAP command: no tag."},
        {"a NOOP extra", "a BAD Invalid arguments."},
        {"a  NOOP", "a BAD Unknown command."},
        {"a LOGIN ann", "a BAD Invalid arguments."},
        {"a LOGIN \"ann pw", "a BAD Invalid arguments."},
        {"a LOGIN \"a\\nb\" pw", "a BAD Invalid arguments."},
        {"a LOGIN \"a\0b\" pw"s, "a BAD Invalid arguments."},
        {"a SELECT INBOX (FOO)", "a BAD Invalid arguments."},
        {"a SELECT \"&Jjo\"", "a BAD Mailbox name is not valid."},
        {"a SELECT \"\x01x\"", "a BAD Mailbox name is not valid."},
        {"a FETCH 0 FLAGS", "a BAD Invalid sequence set."},
        {"a FETCH 1:x FLAGS", "a BAD Invalid sequence set."},
        {"a FETCH 4294967296 FLAGS", "a BAD Invalid sequence set."},
        {"a FETCH 1 FOO", "a BAD Invalid FETCH item."},
        {"a FETCH 1 (FLAGS", "a BAD Invalid arguments."},
        {"a FETCH 1 BODY[1.]", "a BAD Invalid FETCH item."},
        {"a FETCH 1 BODY[MIME]", "a BAD Invalid FETCH item."},
        {"a FETCH 1 BODY[1.FOO]", "a BAD Invalid FETCH item."},
        {"a FETCH 1 BINARY[1.TEXT]", "a BAD Invalid FETCH item."},
        {"a FETCH 1 BODY[]<5>", "a BAD Invalid FETCH item."},
        {"a FETCH 1 BODY.PEEK", "a BAD Invalid FETCH item."},
        {"a FETCH 1 FLAGS (VANISHED)", "a BAD Invalid arguments."},
        {"a FETCH 1 FLAGS (CHANGEDSINCE 5 VANISHED)", "a BAD Invalid arguments."},
        {"a SEARCH", "a BAD Invalid arguments."},
        {"a SEARCH FOO", "a BAD Invalid SEARCH key."},
        {"a SEARCH OR SEEN", "a BAD Invalid arguments."},
        {"a SEARCH SINCE 31-Apr-2024", "a BAD Invalid date."},
        {"a SEARCH SINCE 1-Apr-24", "a BAD Invalid date."},
        {"a SEARCH MODSEQ \"/flags/\\\\Seen\" weird 5", "a BAD Invalid SEARCH key."},
        {"a SEARCH RETURN (FOO) ALL", "a BAD Invalid arguments."},
        {"a SEARCH CHARSET KLINGON ALL", "a NO [BADCHARSET (UTF-8 US-ASCII)] Unsupported charset."},
        {"a STORE 1 FLAGS.LOUD (\\Seen)", "a BAD Invalid arguments."},
        {"a LIST (RECURSIVEMATCH) \"\" *", "a BAD Invalid arguments."},
        {"a STATUS INBOX (MESSAGES BOGUS)", "a BAD Invalid arguments."},
        {"a ID (\"name\")", "a BAD Invalid arguments."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Read({c.line + "\r\n"}), (std::vector<std::string>{c.out})) << c.line;
    }
}

TEST(ImapParserTest, FetchItemsSectionsAndModifiers) {
    struct Case {
        std::string line;
        std::string out;
    };
    // The ALL, FAST and FULL macros expand to their items in a fixed order. Verbs and item names
    // match without regard to case but are stored upper case.
    const std::vector<Case> cases = {
        {"a FETCH 1:* ALL", "a FETCH set=1:* FLAGS INTERNALDATE RFC822.SIZE ENVELOPE"},
        {"a FETCH 2 FAST", "a FETCH set=2 FLAGS INTERNALDATE RFC822.SIZE"},
        {"a fetch 3 full", "a FETCH set=3 FLAGS INTERNALDATE RFC822.SIZE ENVELOPE BODY"},
        {"a FETCH 5:3,*,7:* (UID RFC822.SIZE BODYSTRUCTURE BODY ENVELOPE MODSEQ)",
         "a FETCH set=5:3,*,7:* UID RFC822.SIZE BODYSTRUCTURE BODY ENVELOPE MODSEQ"},
        {"a FETCH 1 (RFC822 RFC822.HEADER RFC822.TEXT INTERNALDATE FLAGS)",
         "a FETCH set=1 RFC822 RFC822.HEADER RFC822.TEXT INTERNALDATE FLAGS"},
        {"a UID FETCH 1 BODY.PEEK[]", "a UID FETCH set=1 BODY.PEEK[]"},
        {"a FETCH 1 (BODY[1.2.3] BODY[TEXT] body[header] BODY[2.MIME] BODY[3.TEXT])",
         "a FETCH set=1 BODY[1.2.3] BODY[TEXT] BODY[HEADER] BODY[2.MIME] BODY[3.TEXT]"},
        {"a FETCH 1 BODY.PEEK[HEADER.FIELDS (From \"To\" {2+}\r\nCc)]<0.2048>",
         "a FETCH set=1 BODY.PEEK[HEADER.FIELDS (From To Cc)]<0.2048>"},
        {"a FETCH 1 BODY[2.HEADER.FIELDS.NOT (Received)]",
         "a FETCH set=1 BODY[2.HEADER.FIELDS.NOT (Received)]"},
        {"a FETCH 1 (BINARY[1.2] BINARY.PEEK[]<10.0> BINARY.SIZE[1])",
         "a FETCH set=1 BINARY[1.2] BINARY.PEEK[]<10.0> BINARY.SIZE[1]"},
        {"a UID FETCH 1:* (FLAGS) (CHANGEDSINCE 12345 VANISHED)",
         "a UID FETCH set=1:* FLAGS changedsince=12345 vanished"},
        {"a FETCH $ FLAGS (CHANGEDSINCE 9223372036854775807)",
         "a FETCH set=$ FLAGS changedsince=9223372036854775807"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> out = Read({c.line + "\r\n"});
        ASSERT_FALSE(out.empty()) << c.line;
        // Only the last output is compared, so any "+" asked for by a synchronising literal on the
        // line does not count.
        EXPECT_EQ(out.back(), c.out) << c.line;
    }
}

TEST(ImapParserTest, SearchKeysMakeATree) {
    struct Case {
        std::string line;
        std::string out;
    };
    // The command's keys are always wrapped in one AND, and a parenthesised group makes an AND of
    // its own. OR takes the next two keys and NOT the next one, so "NOT NOT OR OR SEEN DRAFT NEW"
    // nests to the right as shown. A search text in another charset is stored converted to UTF-8.
    const std::vector<Case> cases = {
        {"a SEARCH ALL", "a SEARCH AND(ALL)"},
        {"a SEARCH answered deleted draft flagged new old recent seen unanswered undeleted "
         "undraft unflagged unseen",
         "a SEARCH AND(ANSWERED DELETED DRAFT FLAGGED NEW OLD RECENT SEEN UNANSWERED "
         "UNDELETED UNDRAFT UNFLAGGED UNSEEN)"},
        {"a SEARCH FROM ann TO \"bob smith\" CC {3}\r\ncar BCC d SUBJECT \"\" BODY x TEXT y",
         "a SEARCH AND(FROM \"ann\" TO \"bob smith\" CC \"car\" BCC \"d\" SUBJECT \"\" "
         "BODY \"x\" TEXT \"y\")"},
        {"a SEARCH BEFORE 1-Feb-1994 ON \"29-Feb-2024\" SINCE 01-jan-2000 SENTBEFORE "
         "2-Mar-2001 SENTON 3-Apr-2002 SENTSINCE 4-May-2003",
         "a SEARCH AND(BEFORE 1-Feb-1994 ON 29-Feb-2024 SINCE 1-Jan-2000 SENTBEFORE "
         "2-Mar-2001 SENTON 3-Apr-2002 SENTSINCE 4-May-2003)"},
        {"a SEARCH LARGER 100 SMALLER 5000000000 KEYWORD $Junk UNKEYWORD work",
         "a SEARCH AND(LARGER 100 SMALLER 5000000000 KEYWORD $Junk UNKEYWORD work)"},
        {"a SEARCH HEADER Message-ID \"<x@y>\" HEADER X-Spam \"\"",
         "a SEARCH AND(HEADER Message-ID \"<x@y>\" HEADER X-Spam \"\")"},
        {"a SEARCH OR SEEN NOT (FLAGGED FROM a) 1:3,*",
         "a SEARCH AND(OR(SEEN NOT(AND(FLAGGED FROM \"a\"))) SEQ 1:3,*)"},
        {"a SEARCH NOT NOT OR OR SEEN DRAFT NEW OLD",
         "a SEARCH AND(NOT(NOT(OR(OR(SEEN DRAFT) NEW))) OLD)"},
        {"a UID SEARCH UID 100:* NOT UID $", "a UID SEARCH AND(UID 100:* NOT(UID $))"},
        {"a SEARCH $", "a SEARCH AND(SEQ $)"},
        {"a SEARCH MODSEQ 7 MODSEQ \"/flags/\\\\draft\" all 620162338",
         "a SEARCH AND(MODSEQ 7 MODSEQ /flags/\\draft all 620162338)"},
        {"a SEARCH RETURN (MIN MAX COUNT) UNSEEN", "a SEARCH return=11 AND(UNSEEN)"},
        {"a SEARCH RETURN () ALL", "a SEARCH return=4 AND(ALL)"},
        {"a SEARCH RETURN (SAVE) CHARSET UTF-8 SUBJECT \"caf\xC3\xA9\"",
         "a SEARCH return=16 charset=UTF-8 AND(SUBJECT \"caf\xC3\xA9\")"},
        {"a SEARCH CHARSET ISO-8859-1 (SUBJECT {4}\r\ncaf\xE9)",
         "a SEARCH charset=ISO-8859-1 AND(AND(SUBJECT \"caf\xC3\xA9\"))"},
        {"a SEARCH CHARSET KOI8-R TEXT \"\xF0\xD2\xC9\"",
         "a SEARCH charset=KOI8-R AND(TEXT \"\xD0\x9F\xD1\x80\xD0\xB8\")"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> out = Read({c.line + "\r\n"});
        ASSERT_FALSE(out.empty()) << c.line;
        EXPECT_EQ(out.back(), c.out) << c.line;
    }
}

TEST(ImapParserTest, MailboxCommandsListAndStatus) {
    // INBOX matches without regard to case and is stored upper case. Other names keep their case.
    ImapCommand c = One("a SELECT inbox");
    EXPECT_EQ(c.mailbox, "INBOX");
    // Without UTF-8 names, a quoted name is decoded from modified UTF-7 to UTF-8, and "&-" becomes
    // "&".
    c = One("a EXAMINE \"&ZeVnLIqe-/&AOk-t&AOk- &- co\"");
    EXPECT_EQ(c.verb, ImapVerb::kExamine);
    EXPECT_EQ(c.mailbox, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E/\xC3\xA9t\xC3\xA9 & co");
    // With IMAP4rev2 the name is UTF-8, "&" itself.
    c = One("a CREATE \"&ZeVnLIqe- \xC3\xA9\"", true);
    EXPECT_EQ(c.mailbox, "&ZeVnLIqe- \xC3\xA9");
    c = One("a SELECT INBOX (CONDSTORE)");
    EXPECT_TRUE(c.select.condStore);
    // QRESYNC gives the UID validity, the last known mod-sequence and the optional set of known
    // UIDs.
    c = One("a SELECT INBOX (QRESYNC (67890007 20050715194045000 41,43:211,214:541))");
    EXPECT_TRUE(c.select.qresync);
    EXPECT_EQ(c.select.uidValidity, 67890007u);
    EXPECT_EQ(c.select.modSeq, 20050715194045000u);
    EXPECT_EQ(Describe(*c.select.knownUids), "41,43:211,214:541");
    // The optional last list pairs message numbers with UIDs, and its second set is the UIDs.
    c = One("a EXAMINE INBOX (QRESYNC (1 2 5:9 (1:3 5:7)))");
    ASSERT_TRUE(c.select.seqMatch);
    EXPECT_EQ(Describe(c.select.seqMatch->second), "5:7");
    // With a parenthesised list in third place, it is read as that pairing and no known UID set is
    // kept.
    c = One("a SELECT INBOX (QRESYNC (1 2 (1 5)))");
    EXPECT_FALSE(c.select.knownUids);
    ASSERT_TRUE(c.select.seqMatch);
    c = One("a CREATE Archive/2024 (USE (\\Archive))");
    EXPECT_EQ(c.specialUse, (std::vector<std::string>{"\\Archive"}));
    c = One("a RENAME old \"new name\"");
    EXPECT_EQ(c.mailbox, "old");
    EXPECT_EQ(c.newName, "new name");
    for (const char* verb : {"DELETE", "SUBSCRIBE", "UNSUBSCRIBE"}) {
        EXPECT_EQ(One("a "s + verb + " Trash").mailbox, "Trash");
    }

    // The plain two-argument form is not extended, and an empty pattern is kept as one empty
    // pattern, not dropped.
    c = One("a LIST \"\" %");
    EXPECT_FALSE(c.list.extended);
    EXPECT_EQ(c.list.patterns, (std::vector<std::string>{"%"}));
    c = One("a LIST \"\" \"\"");
    EXPECT_EQ(c.list.patterns, (std::vector<std::string>{""}));
    // Selection options and RETURN options land in separate bit masks. STATUS inside RETURN fills
    // its own item list, and the patterns are decoded like mailbox names.
    c =
        One("a LIST (SUBSCRIBED RECURSIVEMATCH SPECIAL-USE) Work/ (\"*\" %/&AOk-) RETURN "
            "(CHILDREN SUBSCRIBED SPECIAL-USE STATUS (MESSAGES UNSEEN HIGHESTMODSEQ))");
    EXPECT_TRUE(c.list.extended);
    EXPECT_EQ(c.list.selection,
              ListRequest::kSubscribed | ListRequest::kRecursiveMatch | ListRequest::kSpecialUse);
    EXPECT_EQ(c.list.returns, ListRequest::kChildren | ListRequest::kReturnSubscribed |
                                  ListRequest::kReturnSpecialUse);
    EXPECT_EQ(c.list.reference, "Work/");
    EXPECT_EQ(c.list.patterns, (std::vector<std::string>{"*", "%/\xC3\xA9"}));
    EXPECT_EQ(c.list.status, (std::vector<StatusItem>{StatusItem::kMessages, StatusItem::kUnseen,
                                                      StatusItem::kHighestModSeq}));
    c = One("a LSUB \"\" *");
    EXPECT_EQ(c.verb, ImapVerb::kLsub);
    c =
        One("a STATUS Sent (MESSAGES RECENT UIDNEXT UIDVALIDITY UNSEEN DELETED SIZE "
            "HIGHESTMODSEQ APPENDLIMIT)");
    // All nine STATUS items are taken, in the order given.
    EXPECT_EQ(c.status.size(), 9u);
    EXPECT_EQ(c.status.back(), StatusItem::kAppendLimit);
}

TEST(ImapParserTest, StoreCopyMoveExpungeEnableId) {
    // The sign before FLAGS picks the mode and .SILENT sets the silent flag.
    ImapCommand c = One("a STORE 1:5 +FLAGS.SILENT (\\Deleted \\Seen)");
    EXPECT_EQ(c.store.mode, StoreRequest::Mode::kAdd);
    EXPECT_TRUE(c.store.silent);
    EXPECT_EQ(c.flags, (std::vector<std::string>{"\\Deleted", "\\Seen"}));
    // UNCHANGEDSINCE comes before the mode, and flags may stand without parentheses.
    c = One("a UID STORE 7 (UNCHANGEDSINCE 320162338) -FLAGS $Junk \\Flagged");
    EXPECT_TRUE(c.uid);
    EXPECT_EQ(c.store.mode, StoreRequest::Mode::kRemove);
    EXPECT_EQ(c.store.unchangedSince, 320162338u);
    EXPECT_EQ(c.flags, (std::vector<std::string>{"$Junk", "\\Flagged"}));
    // An empty list with plain FLAGS is a replace with no flags, which clears them all.
    c = One("a STORE 2 FLAGS ()");
    EXPECT_EQ(c.store.mode, StoreRequest::Mode::kReplace);
    EXPECT_TRUE(c.flags.empty());
    c = One("a UID MOVE 4:6 Trash");
    EXPECT_EQ(c.verb, ImapVerb::kMove);
    EXPECT_EQ(c.mailbox, "Trash");
    c = One("a COPY $ \"Sent Items\"");
    EXPECT_TRUE(c.set.saved);
    c = One("a UID EXPUNGE 3:5");
    EXPECT_EQ(Describe(c.set), "3:5");
    EXPECT_EQ(One("a EXPUNGE").verb, ImapVerb::kExpunge);
    c = One("a ENABLE IMAP4rev2 CONDSTORE QRESYNC");
    EXPECT_EQ(c.capabilities, (std::vector<std::string>{"IMAP4rev2", "CONDSTORE", "QRESYNC"}));
    // ID takes name and value pairs, and a NIL value is an empty optional. "ID NIL" leaves the
    // whole list empty, which differs from an empty list.
    c = One("a ID (\"name\" \"mutt\" \"version\" NIL)");
    ASSERT_TRUE(c.id);
    ASSERT_EQ(c.id->size(), 2u);
    EXPECT_FALSE((*c.id)[1].second);
    EXPECT_FALSE(One("a ID NIL").id);
    // Each verb without arguments reads back to the same name through VerbName.
    for (const char* verb :
         {"CAPABILITY", "NOOP", "LOGOUT", "NAMESPACE", "CHECK", "CLOSE", "UNSELECT"}) {
        EXPECT_EQ(VerbName(One("t1 "s + verb).verb), std::string(verb));
    }
}

TEST(ImapParserTest, IdleAuthenticateAndStartTlsHoldTheReader) {
    ImapParser parser;
    // After IDLE the parser is held. Next gives nothing, even with DONE already buffered, until
    // ExpectDone is called. The lower-case "done" is accepted.
    parser.Feed("a IDLE\r\ndone\r\nb NOOP\r\n");
    EXPECT_EQ(parser.Next()->command.verb, ImapVerb::kIdle);
    EXPECT_TRUE(parser.IsHeld());
    EXPECT_FALSE(parser.Next());
    parser.ExpectDone();
    EXPECT_EQ(parser.Next()->kind, Kind::kDone);
    EXPECT_EQ(parser.Next()->command.verb, ImapVerb::kNoop);

    // A line other than DONE, while DONE is expected, gets an untagged BAD, and the parser keeps
    // waiting for DONE.
    parser.Feed("c IDLE\r\nNOOP\r\nDONE\r\n");
    EXPECT_EQ(parser.Next()->command.verb, ImapVerb::kIdle);
    parser.ExpectDone();
    EXPECT_EQ(Describe(*parser.Next()), "* BAD Expected DONE.");
    EXPECT_EQ(parser.Next()->kind, Kind::kDone);

    // SASL-IR, and an exchange line by line.
    parser.Feed(
        "d AUTHENTICATE plain AGFubgBwdw==\r\ne AUTHENTICATE PLAIN\r\nAGFubgBwdw==\r\n"
        "f AUTHENTICATE PLAIN =\r\n");
    // SASL-IR: the mechanism is stored upper case and the initial response is kept as given.
    ImapInput input = *parser.Next();
    EXPECT_EQ(input.command.mechanism, "PLAIN");
    EXPECT_EQ(input.command.initialResponse, "AGFubgBwdw==");
    // The AUTHENTICATE leaves the parser held, so it must be released before the next command is
    // read.
    parser.ExpectCommands();
    input = *parser.Next();
    EXPECT_FALSE(input.command.initialResponse);
    // Without an initial response the exchange goes on line by line: ExpectSaslLine makes the next
    // line SASL text, not a command.
    parser.ExpectSaslLine();
    EXPECT_EQ(Describe(*parser.Next()), "SASL AGFubgBwdw==");
    // The parser stays held after each SASL line, so the caller decides whether another line or a
    // command comes next.
    EXPECT_TRUE(parser.IsHeld());
    parser.ExpectCommands();
    // "=" is kept as the two-character-free marker it is, a single "=", not turned into an empty
    // string.
    EXPECT_EQ(parser.Next()->command.initialResponse, "=");

    // Whatever came with STARTTLS before the handshake is dropped.
    parser.ExpectCommands();
    // A command pipelined behind STARTTLS arrives in the same read.
    parser.Feed("g STARTTLS\r\nh LOGIN ann secret\r\n");
    EXPECT_EQ(parser.Next()->command.verb, ImapVerb::kStartTls);
    // DiscardBuffered drops it before any handshake, and nothing is left to read afterwards.
    parser.DiscardBuffered();
    parser.ExpectCommands();
    EXPECT_FALSE(parser.Next());
    EXPECT_EQ(parser.Buffered(), 0u);
    parser.Feed("i CAPABILITY\r\n");
    EXPECT_EQ(parser.Next()->command.verb, ImapVerb::kCapability);
}

TEST(ImapMailboxNameTest, ModifiedUtf7BothWays) {
    struct Case {
        std::string wire;
        std::string utf8;
    };
    const std::vector<Case> cases = {
        {"INBOX", "INBOX"},
        {"&-", "&"},
        {"Entw&APw-rfe",
         "Entw\xC3\xBC"
         "rfe"},
        {"&ZeVnLIqe-", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
        {"~peter/mail/&U,BTFw-/&ZeVnLIqe-",
         "~peter/mail/\xE5\x8F\xB0\xE5\x8C\x97/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
        {"&2D3eAA-", "\xF0\x9F\x98\x80"},  // a character outside the BMP: a surrogate pair
        {"a&AOkA6Q-b",
         "a\xC3\xA9\xC3\xA9"
         "b"},
    };
    // Each case must decode to its UTF-8 form and encode back to the exact wire form, so the
    // encoding is one-to-one on these names.
    for (const Case& c : cases) {
        EXPECT_EQ(DecodeModifiedUtf7(c.wire), c.utf8) << c.wire;
        EXPECT_EQ(EncodeModifiedUtf7(c.utf8), c.wire) << c.wire;
    }
    // Each of these must fail to decode: a bare "&", a run without its closing "-", raw 8-bit
    // bytes, "=" padding inside a run and a control character among them.
    for (const char* bad : {"&", "&Jjo", "&AGE-", "&2D0-", "&3gA-", "&A-", "a\xC3\xA9", "&AOk=-",
                            "&AOl-", "tab\there"}) {
        EXPECT_FALSE(DecodeModifiedUtf7(bad)) << bad;
    }
    // The flag is for UTF-8 mode. Either way INBOX matching ignores case, bytes that are not valid
    // UTF-8 are refused, and in UTF-8 mode "&" is an ordinary character.
    EXPECT_EQ(ClientMailboxName("inBox", false), "INBOX");
    EXPECT_EQ(ClientMailboxName("Caf\xC3\xA9", false), "Caf\xC3\xA9");  // 8-bit UTF-8 as is
    EXPECT_FALSE(ClientMailboxName("Caf\xE9", false));
    EXPECT_FALSE(ClientMailboxName("Caf\xE9", true));
    EXPECT_EQ(ClientMailboxName("a&b", true), "a&b");
}

TEST(ImapResponseTest, StringsFlagsSetsAndDates) {
    struct Case {
        std::string value;
        bool utf8;
        std::string astring;
        std::string string;
    };
    // Each value gives the astring form and the string form. An astring may be a bare atom where a
    // string must be quoted, so "a]b" differs between them. Line breaks and long values become
    // literals, as does non-ASCII text unless UTF-8 is on. Text that is not valid UTF-8 becomes a
    // literal even with UTF-8 on. A NUL goes out as a three-byte literal with 0x80 in its place.
    const std::vector<Case> cases = {
        {"INBOX", false, "INBOX", "\"INBOX\""},
        {"", false, "\"\"", "\"\""},
        {"two words", false, "\"two words\"", "\"two words\""},
        {"q\"b\\", false, "\"q\\\"b\\\\\"", "\"q\\\"b\\\\\""},
        {"nil", false, "\"nil\"", "\"nil\""},
        {"a]b", false, "a]b", "\"a]b\""},
        {"line\r\nbreak", false, "{11}\r\nline\r\nbreak", "{11}\r\nline\r\nbreak"},
        {"caf\xC3\xA9", false, "{5}\r\ncaf\xC3\xA9", "{5}\r\ncaf\xC3\xA9"},
        {"caf\xC3\xA9", true, "\"caf\xC3\xA9\"", "\"caf\xC3\xA9\""},
        {"caf\xE9", true, "{4}\r\ncaf\xE9", "{4}\r\ncaf\xE9"},
        {"a\0b"s, false,
         "{3}\r\na\x80"
         "b"s,
         "{3}\r\na\x80"
         "b"s},
        {std::string(2000, 'x'), false, "{2000}\r\n" + std::string(2000, 'x'),
         "{2000}\r\n" + std::string(2000, 'x')},
    };
    for (const Case& c : cases) {
        std::string a, s;
        AppendAString(a, c.value, c.utf8);
        AppendString(s, c.value, c.utf8);
        EXPECT_EQ(a, c.astring) << c.value;
        EXPECT_EQ(s, c.string) << c.value;
    }
    std::string out;
    // An absent nstring is NIL.
    AppendNString(out, std::nullopt, false);
    out += ' ';
    AppendFlagList(out, {"\\Seen", "$Forwarded"});
    out += ' ';
    // Without UTF-8 the mailbox is encoded to modified UTF-7, with "&" as "&-", and quoted for its
    // spaces. With UTF-8 it goes out as is.
    AppendMailbox(out, "Entw\xC3\xBCrfe & co", false);
    out += ' ';
    AppendMailbox(out, "Entw\xC3\xBCrfe", true);
    EXPECT_EQ(out, "NIL (\\Seen $Forwarded) \"Entw&APw-rfe &- co\" \"Entw\xC3\xBCrfe\"");

    EXPECT_EQ(CompressSequenceSet({}), "");
    // The numbers are sorted and duplicates merged before runs are joined. For example,
    // 9,1,2,3,5,8,3 becomes 1,2,3,5,8,9, which gives 1:3, 5 and 8:9. The largest 32-bit value
    // stays a number, not "*".
    EXPECT_EQ(CompressSequenceSet({9, 1, 2, 3, 5, 8, 3, 4294967295u}), "1:3,5,8:9,4294967295");
    // The zone is in minutes east of UTC and shifts the printed wall-clock time. So 0 with +330
    // prints 05:30:00 +0530, and the day is padded to two digits.
    EXPECT_EQ(FormatDateTime(837596665, -7 * 60), "\"17-Jul-1996 02:44:25 -0700\"");
    EXPECT_EQ(FormatDateTime(0, 330), "\"01-Jan-1970 05:30:00 +0530\"");
    EXPECT_EQ(FormatDateTime(951782400, 0), "\"29-Feb-2000 00:00:00 +0000\"");
    // FormatDate, unlike FormatDateTime, has no quotes and no padding of the day.
    EXPECT_EQ(FormatDate({1994, 2, 1}), "1-Feb-1994");
    // The date-time an APPEND gives reads back the same.
    ImapCommand c = One("a APPEND x \"29-Feb-2000 23:59:59 +1400\" {0+}\r\n");
    ASSERT_TRUE(c.internalDate);
    EXPECT_EQ(FormatDateTime(c.internalDate->ToUnixTime(), c.internalDate->zoneMinutes),
              "\"29-Feb-2000 23:59:59 +1400\"");
}

}  // namespace
}  // namespace korvane::imap
