/*
 * Turns the client's byte stream into IMAP commands in two layers. ImapParser buffers input and
 * splits it into lines. It collects literals announced by {n}, {n+} or ~{n} markers, enforces the
 * limits on line, literal and command size, and switches between command, IDLE DONE and SASL
 * modes. Reader then parses the joined text of one complete command into an ImapCommand, meeting
 * each literal exactly where its marker stood. After Next returns a command that changes the
 * connection's state, no further input is produced until one of the Expect calls releases the
 * parser.
 */
#include "protocol/ImapParser.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "base/Strings.h"
#include "message/Charset.h"
#include "protocol/ImapMailboxName.h"

namespace korvane::imap {

namespace {

// The largest nz-number and sequence number (the 32-bit range); kMaxNumber64 bounds mod-sequences,
// sizes and partial offsets.
constexpr std::uint64_t kMaxNumber = 0xFFFFFFFFu;
constexpr std::uint64_t kMaxNumber64 = 0x7FFFFFFFFFFFFFFFull;  // RFC 9051 number64

// Folds ASCII letters only; other bytes, 8-bit ones included, are left as they are.
char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

std::string ToUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = Upper(c);
    return out;
}

// Compares ASCII keywords without regard to case; the lengths must match exactly.
bool IEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Upper(a[i]) != Upper(b[i])) return false;
    }
    return true;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// ATOM-CHAR: any CHAR except atom-specials ("(" ")" "{" SP CTL "%" "*" DQUOTE "\" "]").
bool IsAtomChar(char ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    // Rejects SP, control bytes, DEL and every 8-bit byte before the specials are checked.
    if (c <= 0x20 || c >= 0x7F) return false;
    switch (c) {
        case '(':
        case ')':
        case '{':
        case '%':
        case '*':
        case '"':
        case '\\':
        case ']':
            return false;
        default:
            return true;
    }
}

// ASTRING-CHAR, and the 8-bit bytes of a UTF-8 name written as an atom (clients do).
bool IsAstringChar(char ch) {
    return IsAtomChar(ch) || ch == ']' || static_cast<unsigned char>(ch) >= 0x80;
}

// LIST patterns also allow the wildcards '%' and '*'.
bool IsListChar(char ch) {
    return IsAstringChar(ch) || ch == '%' || ch == '*';
}

// A tag may use ']' as an astring does, but never '+'.
bool IsTagChar(char ch) {
    return (IsAtomChar(ch) || ch == ']') && ch != '+';
}

constexpr std::array<const char*, 12> kMonths = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                 "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// month runs from 1 to 12. February has 29 days when the year is divisible by 4 but not by 100, or
// is divisible by 400, so 2000 is a leap year and 1900 is not.
int DaysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

struct VerbRow {
    const char* name;
    ImapVerb verb;
};

// Verbs by name, matched without regard to case by Command; VerbName also reads this table to map
// a verb back to its name.
constexpr VerbRow kVerbs[] = {
    {"CAPABILITY", ImapVerb::kCapability},
    {"NOOP", ImapVerb::kNoop},
    {"LOGOUT", ImapVerb::kLogout},
    {"STARTTLS", ImapVerb::kStartTls},
    {"AUTHENTICATE", ImapVerb::kAuthenticate},
    {"LOGIN", ImapVerb::kLogin},
    {"ENABLE", ImapVerb::kEnable},
    {"SELECT", ImapVerb::kSelect},
    {"EXAMINE", ImapVerb::kExamine},
    {"CREATE", ImapVerb::kCreate},
    {"DELETE", ImapVerb::kDelete},
    {"RENAME", ImapVerb::kRename},
    {"SUBSCRIBE", ImapVerb::kSubscribe},
    {"UNSUBSCRIBE", ImapVerb::kUnsubscribe},
    {"LIST", ImapVerb::kList},
    {"LSUB", ImapVerb::kLsub},
    {"NAMESPACE", ImapVerb::kNamespace},
    {"STATUS", ImapVerb::kStatus},
    {"APPEND", ImapVerb::kAppend},
    {"IDLE", ImapVerb::kIdle},
    {"CHECK", ImapVerb::kCheck},
    {"CLOSE", ImapVerb::kClose},
    {"UNSELECT", ImapVerb::kUnselect},
    {"EXPUNGE", ImapVerb::kExpunge},
    {"SEARCH", ImapVerb::kSearch},
    {"FETCH", ImapVerb::kFetch},
    {"STORE", ImapVerb::kStore},
    {"COPY", ImapVerb::kCopy},
    {"MOVE", ImapVerb::kMove},
    {"ID", ImapVerb::kId},
};

struct StatusRow {
    const char* name;
    StatusItem item;
};

// STATUS data items by name; StatusItems rejects any other word.
constexpr StatusRow kStatusItems[] = {
    {"MESSAGES", StatusItem::kMessages},
    {"RECENT", StatusItem::kRecent},
    {"UIDNEXT", StatusItem::kUidNext},
    {"UIDVALIDITY", StatusItem::kUidValidity},
    {"UNSEEN", StatusItem::kUnseen},
    {"DELETED", StatusItem::kDeleted},
    {"SIZE", StatusItem::kSize},
    {"HIGHESTMODSEQ", StatusItem::kHighestModSeq},
    {"APPENDLIMIT", StatusItem::kAppendLimit},
};

// Search keys without arguments, and those with one of a kind.
struct KeyRow {
    const char* name;
    SearchKey::Kind kind;
    // arg tells SearchKeyOf what to read after the name: nothing, an astring, a date, a number or
    // a flag atom.
    enum Arg { kNone, kString, kDate, kNumber, kFlag } arg;
};

constexpr KeyRow kKeys[] = {
    {"ALL", SearchKey::Kind::kAll, KeyRow::kNone},
    {"ANSWERED", SearchKey::Kind::kAnswered, KeyRow::kNone},
    {"DELETED", SearchKey::Kind::kDeleted, KeyRow::kNone},
    {"DRAFT", SearchKey::Kind::kDraft, KeyRow::kNone},
    {"FLAGGED", SearchKey::Kind::kFlagged, KeyRow::kNone},
    {"NEW", SearchKey::Kind::kNew, KeyRow::kNone},
    {"OLD", SearchKey::Kind::kOld, KeyRow::kNone},
    {"RECENT", SearchKey::Kind::kRecent, KeyRow::kNone},
    {"SEEN", SearchKey::Kind::kSeen, KeyRow::kNone},
    {"UNANSWERED", SearchKey::Kind::kUnanswered, KeyRow::kNone},
    {"UNDELETED", SearchKey::Kind::kUndeleted, KeyRow::kNone},
    {"UNDRAFT", SearchKey::Kind::kUndraft, KeyRow::kNone},
    {"UNFLAGGED", SearchKey::Kind::kUnflagged, KeyRow::kNone},
    {"UNSEEN", SearchKey::Kind::kUnseen, KeyRow::kNone},
    {"BCC", SearchKey::Kind::kBcc, KeyRow::kString},
    {"BODY", SearchKey::Kind::kBody, KeyRow::kString},
    {"CC", SearchKey::Kind::kCc, KeyRow::kString},
    {"FROM", SearchKey::Kind::kFrom, KeyRow::kString},
    {"SUBJECT", SearchKey::Kind::kSubject, KeyRow::kString},
    {"TEXT", SearchKey::Kind::kText, KeyRow::kString},
    {"TO", SearchKey::Kind::kTo, KeyRow::kString},
    {"BEFORE", SearchKey::Kind::kBefore, KeyRow::kDate},
    {"ON", SearchKey::Kind::kOn, KeyRow::kDate},
    {"SINCE", SearchKey::Kind::kSince, KeyRow::kDate},
    {"SENTBEFORE", SearchKey::Kind::kSentBefore, KeyRow::kDate},
    {"SENTON", SearchKey::Kind::kSentOn, KeyRow::kDate},
    {"SENTSINCE", SearchKey::Kind::kSentSince, KeyRow::kDate},
    {"LARGER", SearchKey::Kind::kLarger, KeyRow::kNumber},
    {"SMALLER", SearchKey::Kind::kSmaller, KeyRow::kNumber},
    {"KEYWORD", SearchKey::Kind::kKeyword, KeyRow::kFlag},
    {"UNKEYWORD", SearchKey::Kind::kUnkeyword, KeyRow::kFlag},
};

// Reads the grammar over a whole command: its lines joined (without line ends) and its
// literals, each standing at the end of the line that announced it.
class Reader {
  public:
    // Every argument is held by reference and must outlive the Reader. marks[i] is the [start,
    // end) span of literal i's marker in text, and binary[i] says whether that literal was a
    // literal8.
    Reader(const std::string& text, std::vector<std::string>& literals,
           const std::vector<std::pair<std::size_t, std::size_t>>& marks,
           const std::vector<bool>& binary, const ImapLimits& limits, bool utf8Names)
        : text_(text),
          literals_(literals),
          marks_(marks),
          binary_(binary),
          limits_(limits),
          utf8Names_(utf8Names) {}

    // The result; error() tells why when it is false.
    bool Command(ImapCommand& command);
    const char* error() const { return error_; }
    bool badCharset() const { return badCharset_; }

  private:
    // Keeps only the first reason recorded, and always returns false, so a rule can fail with
    // return Fail(...).
    bool Fail(const char* why) {
        if (!error_) error_ = why;
        return false;
    }
    bool AtEnd() const { return at_ >= text_.size(); }
    char Peek() const { return AtEnd() ? '\0' : text_[at_]; }
    // Consumes c only if it comes next and no literal starts here, so a literal's marker is never
    // read as ordinary text.
    bool Take(char c) {
        if (Peek() != c || AtLiteral()) return false;
        ++at_;
        return true;
    }
    // A required single space; if it is missing, the rule fails with the generic bad-arguments
    // reason.
    bool Sp() { return Take(' ') || Fail(text::kImapBadArguments); }
    // True when at_ has reached the start of the next unread literal's marker; its bytes are then
    // read by LiteralString instead of the marker text.
    bool AtLiteral() const { return next_ < marks_.size() && marks_[next_].first == at_; }
    // Each list element, flag, range, search key and similar item counts toward maxItems for the
    // whole command.
    bool Count() {
        if (++items_ > limits_.maxItems) return Fail(text::kImapTooComplex);
        return true;
    }
    // Open and Close track parenthesis nesting against maxDepth; rules that take ')' with Take
    // directly lower depth_ themselves.
    bool Open() {
        if (!Take('(')) return Fail(text::kImapBadArguments);
        if (++depth_ > limits_.maxDepth) return Fail(text::kImapTooComplex);
        return true;
    }
    bool Close() {
        if (!Take(')')) return Fail(text::kImapBadArguments);
        --depth_;
        return true;
    }

    // A word of characters that pass the test (not a literal, not empty).
    std::optional<std::string> Word(bool (*ok)(char)) {
        std::size_t from = at_;
        while (!AtEnd() && !AtLiteral() && ok(text_[at_])) ++at_;
        if (at_ == from) return std::nullopt;
        return text_.substr(from, at_ - from);
    }
    std::optional<std::string> Atom() { return Word(IsAtomChar); }
    // Matches a whole atom without regard to case, so FLAGS.SILENT does not match FLAGS. On a
    // mismatch the position is restored, so the caller can try another word.
    bool Keyword(std::string_view word) {
        std::size_t from = at_;
        auto atom = Word(IsAtomChar);
        if (atom && IEquals(*atom, word)) return true;
        at_ = from;
        error_ = nullptr;
        return false;
    }

    std::optional<std::string> Quoted();
    std::optional<std::string> LiteralString(bool binaryOk, bool* wasBinary = nullptr);
    // A quoted string or a literal; anything else reaches LiteralString and fails with bad
    // arguments.
    std::optional<std::string> String() {
        if (Peek() == '"' && !AtLiteral()) return Quoted();
        return LiteralString(false);
    }
    // A '{' that is not a real literal marker goes to String and fails there, instead of being
    // read as part of an atom.
    std::optional<std::string> AString() {
        if ((Peek() == '"' || Peek() == '{') || AtLiteral()) return String();
        return Word(IsAstringChar);
    }
    std::optional<std::optional<std::string>> NString();
    std::optional<std::uint64_t> Number(std::uint64_t max = kMaxNumber, bool nonZero = false);
    std::optional<std::string> Mailbox();
    std::optional<std::string> ListMailbox();
    std::optional<std::string> Flag();
    bool FlagList(std::vector<std::string>& flags);
    bool SeqSet(SequenceSet& set);
    bool Date(ImapDate& date);
    bool DateTime(ImapDateTime& dateTime);

    bool Authenticate(ImapCommand& c);
    bool Login(ImapCommand& c);
    bool Enable(ImapCommand& c);
    bool Select(ImapCommand& c);
    bool Create(ImapCommand& c);
    bool Rename(ImapCommand& c);
    bool List(ImapCommand& c);
    bool Lsub(ImapCommand& c);
    bool Status(ImapCommand& c);
    bool StatusItems(std::vector<StatusItem>& items);
    bool Append(ImapCommand& c);
    bool Search(ImapCommand& c);
    bool SearchKeyOf(SearchKey& key);
    bool Fetch(ImapCommand& c);
    bool FetchAtt(std::vector<FetchItem>& items);
    bool SectionSpec(Section& section, bool binary);
    bool Store(ImapCommand& c);
    bool CopyMove(ImapCommand& c);
    bool Id(ImapCommand& c);
    bool ConvertCharset(SearchKey& key, const std::string& charset);

    const std::string& text_;
    std::vector<std::string>& literals_;
    const std::vector<std::pair<std::size_t, std::size_t>>& marks_;
    const std::vector<bool>& binary_;
    const ImapLimits& limits_;
    bool utf8Names_;
    std::size_t at_ = 0;
    std::size_t next_ = 0;  // the next literal
    std::size_t depth_ = 0;
    std::size_t items_ = 0;
    const char* error_ = nullptr;
    bool badCharset_ = false;
};

// Called with at_ on the opening quote. The only escapes are backslash-quote and
// backslash-backslash; any other escape, a NUL, CR or LF, or the end of the text before the
// closing quote fails.
std::optional<std::string> Reader::Quoted() {
    ++at_;  // the opening quote
    std::string out;
    while (true) {
        if (AtEnd()) break;
        char c = text_[at_++];
        if (c == '"') return out;
        if (c == '\\') {
            if (AtEnd() || (text_[at_] != '"' && text_[at_] != '\\')) break;
            c = text_[at_++];
        } else if (c == '\0' || c == '\r' || c == '\n') {
            break;
        }
        out += c;
    }
    Fail(text::kImapBadArguments);
    return std::nullopt;
}

// Consumes the next literal: at_ jumps to the end of its marker and its bytes are moved out of
// literals_, so each literal is read only once. A literal8 is accepted only where binaryOk is set,
// which only Append passes, and a plain literal that contains a NUL fails with bad-literal.
std::optional<std::string> Reader::LiteralString(bool binaryOk, bool* wasBinary) {
    if (!AtLiteral()) {
        Fail(text::kImapBadArguments);
        return std::nullopt;
    }
    std::size_t index = next_++;
    at_ = marks_[index].second;
    bool binary = binary_[index];
    if (binary && !binaryOk) {
        Fail(text::kImapBadLiteral);
        return std::nullopt;
    }
    std::string bytes = std::move(literals_[index]);
    // CHAR8 excludes NUL: only a literal8 may carry one.
    if (!binary && bytes.find('\0') != std::string::npos) {
        Fail(text::kImapBadLiteral);
        return std::nullopt;
    }
    if (wasBinary) *wasBinary = binary;
    return bytes;
}

// The outer nullopt is a parse failure; an inner nullopt means the client wrote NIL.
std::optional<std::optional<std::string>> Reader::NString() {
    if (Keyword("NIL")) return std::optional<std::string>();
    auto s = String();
    if (!s) return std::nullopt;
    return std::optional<std::string>(std::move(*s));
}

// Reads decimal digits and stops as soon as the value exceeds max, so input that is too large
// fails instead of being truncated. Example with max 31: "31" gives 31 and "32" fails; with
// nonZero, "0" fails. Leading zeros are allowed, so "007" reads as 7.
std::optional<std::uint64_t> Reader::Number(std::uint64_t max, bool nonZero) {
    std::size_t from = at_;
    std::uint64_t value = 0;
    while (!AtEnd() && IsDigit(text_[at_]) && !AtLiteral()) {
        value = value * 10 + static_cast<std::uint64_t>(text_[at_] - '0');
        ++at_;
        if (value > max) break;
    }
    if (at_ == from || value > max || (nonZero && value == 0)) return std::nullopt;
    return value;
}

// Reads an astring and converts it to the server's UTF-8 form; a name that ClientMailboxName
// refuses fails with bad-mailbox-name.
std::optional<std::string> Reader::Mailbox() {
    auto raw = AString();
    if (!raw) return std::nullopt;
    auto name = ClientMailboxName(*raw, utf8Names_);
    if (!name) Fail(text::kImapBadMailboxName);
    return name;
}

// Works like Mailbox, except that an unquoted pattern may contain '%' and '*', which pass through
// ClientMailboxName as ordinary characters.
std::optional<std::string> Reader::ListMailbox() {
    std::optional<std::string> raw;
    if (Peek() == '"' || AtLiteral()) {
        raw = String();
    } else {
        raw = Word(IsListChar);
    }
    if (!raw) return std::nullopt;
    if (raw->empty()) return raw;  // "" asks for the hierarchy delimiter
    auto name = ClientMailboxName(*raw, utf8Names_);
    if (!name) Fail(text::kImapBadMailboxName);
    return name;
}

// A backslash followed by '*' gives backslash-star. Otherwise the optional backslash and an atom
// are returned together as written, so \Seen keeps its backslash and $Junk has none.
std::optional<std::string> Reader::Flag() {
    std::size_t from = at_;
    Take('\\');
    if (at_ > from && Take('*')) return std::string("\\*");
    auto atom = Atom();
    if (!atom) return std::nullopt;
    return text_.substr(from, at_ - from);
}

// Reads parenthesised flags separated by spaces, possibly none. The closing ')' is taken with
// Take, so depth_ is lowered here rather than by Close.
bool Reader::FlagList(std::vector<std::string>& flags) {
    if (!Open()) return false;
    if (!Take(')')) {
        do {
            auto flag = Flag();
            if (!flag || !Count()) return false;
            flags.push_back(std::move(*flag));
        } while (Take(' '));
        if (!Take(')')) return Fail(text::kImapBadArguments);
    }
    --depth_;
    return true;
}

// '$' alone means the saved search result. Otherwise each comma-separated element is n or n:m,
// with '*' stored as 0; Number's nonZero check keeps 0 free for that use. Example: "1:*,5" gives
// the ranges {1,0} and {5,5}.
bool Reader::SeqSet(SequenceSet& set) {
    if (Take('$')) {
        set.saved = true;
        return true;
    }
    do {
        SeqRange range;
        for (std::uint32_t* end : {&range.first, &range.last}) {
            if (Take('*')) {
                *end = 0;
            } else {
                auto n = Number(kMaxNumber, true);
                if (!n) return Fail(text::kImapBadSequence);
                *end = static_cast<std::uint32_t>(*n);
            }
            // After the first end, a missing ':' makes the element a single number, and the second
            // end is not read.
            if (end == &range.first) {
                if (!Take(':')) {
                    range.last = range.first;
                    break;
                }
            }
        }
        if (!Count()) return false;
        set.ranges.push_back(range);
    } while (Take(','));
    return true;
}

// Parses d-Mon-yyyy, optionally quoted; a closing quote is required only when an opening one was
// taken. The month name is matched without regard to case, the year must have exactly four digits,
// and the day is checked against the month, so 29-Feb-2023 fails.
bool Reader::Date(ImapDate& date) {
    bool quoted = Take('"');
    auto day = Number(31, true);
    if (!day || !Take('-')) return Fail(text::kImapBadDate);
    // Makes sure three month letters and the following '-' are there before substr reads them.
    if (text_.size() - at_ < 4) return Fail(text::kImapBadDate);
    std::string month = ToUpper(std::string_view(text_).substr(at_, 3));
    auto found =
        std::find_if(kMonths.begin(), kMonths.end(), [&](const char* m) { return month == m; });
    if (found == kMonths.end()) return Fail(text::kImapBadDate);
    at_ += 3;
    if (!Take('-')) return Fail(text::kImapBadDate);
    std::size_t from = at_;
    auto year = Number(9999);
    if (!year || at_ - from != 4) return Fail(text::kImapBadDate);
    if (quoted && !Take('"')) return Fail(text::kImapBadDate);
    date.year = static_cast<int>(*year);
    date.month = static_cast<int>(found - kMonths.begin()) + 1;
    date.day = static_cast<int>(*day);
    if (date.day > DaysInMonth(date.year, date.month)) return Fail(text::kImapBadDate);
    return true;
}

bool Reader::DateTime(ImapDateTime& dt) {
    // "dd-Mon-yyyy hh:mm:ss +zzzz", the day of one digit written " d".
    if (!Take('"')) return Fail(text::kImapBadDate);
    // The optional leading space allows the " d" form; the day is limited to two digits.
    Take(' ');
    std::size_t from = at_;
    auto day = Number(31, true);
    if (!day || at_ - from > 2 || !Take('-') || text_.size() - at_ < 4)
        return Fail(text::kImapBadDate);
    std::string month = ToUpper(std::string_view(text_).substr(at_, 3));
    auto found =
        std::find_if(kMonths.begin(), kMonths.end(), [&](const char* m) { return month == m; });
    if (found == kMonths.end()) return Fail(text::kImapBadDate);
    at_ += 3;
    if (!Take('-')) return Fail(text::kImapBadDate);
    from = at_;
    auto year = Number(9999);
    if (!year || at_ - from != 4 || !Take(' ')) return Fail(text::kImapBadDate);
    int fields[3];
    for (int i = 0; i < 3; ++i) {
        if (i > 0 && !Take(':')) return Fail(text::kImapBadDate);
        from = at_;
        // The hour runs from 0 to 23, and minutes and seconds accept up to 60; each must have
        // exactly two digits.
        auto n = Number(i == 0 ? 23 : 60);
        if (!n || at_ - from != 2) return Fail(text::kImapBadDate);
        fields[i] = static_cast<int>(*n);
    }
    if (!Take(' ')) return Fail(text::kImapBadDate);
    int sign = Take('+') ? 1 : (Take('-') ? -1 : 0);
    from = at_;
    auto zone = Number(9999);
    // The zone needs a sign and four digits, the last two at most 59.
    if (sign == 0 || !zone || at_ - from != 4 || *zone % 100 > 59 || !Take('"'))
        return Fail(text::kImapBadDate);
    dt.date = {static_cast<int>(*year), static_cast<int>(found - kMonths.begin()) + 1,
               static_cast<int>(*day)};
    if (dt.date.day > DaysInMonth(dt.date.year, dt.date.month)) return Fail(text::kImapBadDate);
    dt.hour = fields[0];
    dt.minute = fields[1];
    dt.second = fields[2];
    // Example: "+0130" gives 90 minutes and "-0800" gives -480.
    dt.zoneMinutes = sign * static_cast<int>(*zone / 100 * 60 + *zone % 100);
    return true;
}

// Parses the tag, an optional UID prefix and the verb, hands the arguments to that verb's rule,
// and succeeds only if the whole text was consumed. A missing tag returns false with no reason,
// which Finish turns into the no-tag reply.
bool Reader::Command(ImapCommand& c) {
    auto tag = Word(IsTagChar);
    if (!tag) return false;
    c.tag = *tag;
    if (!Take(' ')) return Fail(text::kImapUnknownCommand);
    auto verb = Atom();
    if (!verb) return Fail(text::kImapUnknownCommand);
    if (IEquals(*verb, "UID")) {
        c.uid = true;
        if (!Sp()) return false;
        verb = Atom();
        if (!verb) return Fail(text::kImapUnknownCommand);
    }
    auto row = std::find_if(std::begin(kVerbs), std::end(kVerbs),
                            [&](const VerbRow& r) { return IEquals(*verb, r.name); });
    if (row == std::end(kVerbs)) return Fail(text::kImapUnknownCommand);
    c.verb = row->verb;
    // UID can prefix only FETCH, SEARCH, STORE, COPY, MOVE and EXPUNGE; any other verb after it is
    // treated as unknown.
    if (c.uid) {
        switch (c.verb) {
            case ImapVerb::kFetch:
            case ImapVerb::kSearch:
            case ImapVerb::kStore:
            case ImapVerb::kCopy:
            case ImapVerb::kMove:
            case ImapVerb::kExpunge:
                break;
            default:
                return Fail(text::kImapUnknownCommand);
        }
    }
    bool ok = true;
    switch (c.verb) {
        // These verbs take no arguments; anything after them fails the AtEnd check below.
        case ImapVerb::kCapability:
        case ImapVerb::kNoop:
        case ImapVerb::kLogout:
        case ImapVerb::kStartTls:
        case ImapVerb::kNamespace:
        case ImapVerb::kIdle:
        case ImapVerb::kCheck:
        case ImapVerb::kClose:
        case ImapVerb::kUnselect:
            break;
        case ImapVerb::kExpunge:
            // Plain EXPUNGE has no arguments; UID EXPUNGE takes a sequence set.
            if (c.uid) ok = Sp() && SeqSet(c.set);
            break;
        case ImapVerb::kAuthenticate:
            ok = Authenticate(c);
            break;
        case ImapVerb::kLogin:
            ok = Login(c);
            break;
        case ImapVerb::kEnable:
            ok = Enable(c);
            break;
        case ImapVerb::kSelect:
        case ImapVerb::kExamine:
            ok = Select(c);
            break;
        case ImapVerb::kCreate:
            ok = Create(c);
            break;
        case ImapVerb::kDelete:
        case ImapVerb::kSubscribe:
        case ImapVerb::kUnsubscribe: {
            auto name = Sp() ? Mailbox() : std::nullopt;
            ok = name.has_value();
            if (ok) c.mailbox = std::move(*name);
            break;
        }
        case ImapVerb::kRename:
            ok = Rename(c);
            break;
        case ImapVerb::kList:
            ok = List(c);
            break;
        case ImapVerb::kLsub:
            ok = Lsub(c);
            break;
        case ImapVerb::kStatus:
            ok = Status(c);
            break;
        case ImapVerb::kAppend:
            ok = Append(c);
            break;
        case ImapVerb::kSearch:
            ok = Search(c);
            break;
        case ImapVerb::kFetch:
            ok = Fetch(c);
            break;
        case ImapVerb::kStore:
            ok = Store(c);
            break;
        case ImapVerb::kCopy:
        case ImapVerb::kMove:
            ok = CopyMove(c);
            break;
        case ImapVerb::kId:
            ok = Id(c);
            break;
    }
    if (!ok) return false;
    // Text left over after valid arguments is a syntax error.
    if (!AtEnd()) return Fail(text::kImapBadArguments);
    return true;
}

// The mechanism is stored in upper case. An optional initial response may follow after a space,
// limited to base64 characters and '='.
bool Reader::Authenticate(ImapCommand& c) {
    if (!Sp()) return false;
    auto mechanism = Atom();
    if (!mechanism) return false;
    c.mechanism = ToUpper(*mechanism);
    if (Take(' ')) {
        // base64 or "=" for an empty response (RFC 4959)
        auto response = Word([](char ch) {
            return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || IsDigit(ch) ||
                   ch == '+' || ch == '/' || ch == '=';
        });
        if (!response) return false;
        c.initialResponse = std::move(*response);
    }
    return true;
}

// The user and password are astrings, so they may be quoted or sent as literals; they are stored
// as written, with no mailbox-name conversion.
bool Reader::Login(ImapCommand& c) {
    if (!Sp()) return false;
    auto user = AString();
    if (!user || !Sp()) return false;
    auto password = AString();
    if (!password) return false;
    c.user = std::move(*user);
    c.password = std::move(*password);
    return true;
}

// Reads one or more capability atoms, each after a space; the loop goes on while another space
// follows.
bool Reader::Enable(ImapCommand& c) {
    do {
        if (!Sp()) return false;
        auto capability = Atom();
        if (!capability || !Count()) return false;
        c.capabilities.push_back(std::move(*capability));
    } while (Peek() == ' ');
    return true;
}

// Reads a mailbox, then an optional parenthesised list of CONDSTORE and QRESYNC parameters.
// QRESYNC needs a non-zero UIDVALIDITY and mod-sequence, and may then add known UIDs and a
// parenthesised pair of sequence sets. The pair may also come without known UIDs; the Peek for '('
// tells the two forms apart.
bool Reader::Select(ImapCommand& c) {
    if (!Sp()) return false;
    auto name = Mailbox();
    if (!name) return false;
    c.mailbox = std::move(*name);
    if (!Take(' ')) return true;
    // select-params (RFC 4466): CONDSTORE, QRESYNC (uidvalidity modseq [known-uids
    // [(seq-match-data)]]) (RFC 7162)
    if (!Open()) return false;
    do {
        if (!Count()) return false;
        if (Keyword("CONDSTORE")) {
            c.select.condStore = true;
        } else if (Keyword("QRESYNC")) {
            c.select.qresync = true;
            if (!Sp() || !Open()) return false;
            auto validity = Number(kMaxNumber, true);
            if (!validity || !Sp()) return false;
            auto modSeq = Number(kMaxNumber64, true);
            if (!modSeq) return false;
            c.select.uidValidity = static_cast<std::uint32_t>(*validity);
            c.select.modSeq = *modSeq;
            if (Take(' ')) {
                bool more = true;
                if (Peek() != '(') {
                    SequenceSet known;
                    if (!SeqSet(known)) return false;
                    c.select.knownUids = std::move(known);
                    more = Take(' ');
                }
                if (more) {
                    if (!Open()) return false;
                    SequenceSet seqs, uids;
                    if (!SeqSet(seqs) || !Sp() || !SeqSet(uids) || !Close()) return false;
                    c.select.seqMatch = std::make_pair(std::move(seqs), std::move(uids));
                }
            }
            if (!Close()) return false;
        } else {
            return Fail(text::kImapBadArguments);
        }
    } while (Take(' '));
    return Close();
}

// Reads an optional USE list of special-use flags; an empty list "()" is accepted. The inner ')'
// is taken directly, so depth_ is lowered by hand before Close ends the outer list.
bool Reader::Create(ImapCommand& c) {
    if (!Sp()) return false;
    auto name = Mailbox();
    if (!name) return false;
    c.mailbox = std::move(*name);
    if (!Take(' ')) return true;
    // create-param: USE (special-use ...) (RFC 6154)
    if (!Open() || !Keyword("USE") || !Sp() || !Open()) return Fail(text::kImapBadArguments);
    if (!Take(')')) {
        do {
            auto flag = Flag();
            if (!flag || !Count()) return false;
            c.specialUse.push_back(std::move(*flag));
        } while (Take(' '));
        if (!Take(')')) return Fail(text::kImapBadArguments);
    }
    --depth_;
    return Close();
}

// Both names must be valid; mailbox holds the old name and newName the new one.
bool Reader::Rename(ImapCommand& c) {
    if (!Sp()) return false;
    auto from = Mailbox();
    if (!from || !Sp()) return false;
    auto to = Mailbox();
    if (!to) return false;
    c.mailbox = std::move(*from);
    c.newName = std::move(*to);
    return true;
}

// Handles the basic form (a reference and a pattern) as well as the extended one; selection
// options, a parenthesised pattern list or RETURN options each mark the request as extended.
// Selection and return options are bit flags OR-ed into the request, so a repeated option makes no
// difference.
bool Reader::List(ImapCommand& c) {
    ListRequest& list = c.list;
    if (!Sp()) return false;
    if (Peek() == '(' && !AtLiteral()) {
        // list-select-opts (RFC 5258, 6154)
        list.extended = true;
        if (!Open()) return false;
        if (!Take(')')) {
            do {
                if (!Count()) return false;
                if (Keyword("SUBSCRIBED")) {
                    list.selection |= ListRequest::kSubscribed;
                } else if (Keyword("REMOTE")) {
                    list.selection |= ListRequest::kRemote;
                } else if (Keyword("RECURSIVEMATCH")) {
                    list.selection |= ListRequest::kRecursiveMatch;
                } else if (Keyword("SPECIAL-USE")) {
                    list.selection |= ListRequest::kSpecialUse;
                } else {
                    return Fail(text::kImapBadArguments);
                }
            } while (Take(' '));
            if (!Take(')')) return Fail(text::kImapBadArguments);
        }
        --depth_;
        // RECURSIVEMATCH alone is a syntax error (RFC 5258 3)
        if (list.selection == ListRequest::kRecursiveMatch) return Fail(text::kImapBadArguments);
        if (!Sp()) return false;
    }
    auto reference = Mailbox();
    if (!reference) {
        // An empty reference is "" and a reference need not be a valid name when empty.
        return false;
    }
    list.reference = std::move(*reference);
    if (!Sp()) return false;
    if (Peek() == '(' && !AtLiteral()) {
        list.extended = true;
        if (!Open()) return false;
        do {
            auto pattern = ListMailbox();
            if (!pattern || !Count()) return false;
            list.patterns.push_back(std::move(*pattern));
        } while (Take(' '));
        if (!Close()) return false;
    } else {
        auto pattern = ListMailbox();
        if (!pattern) return false;
        list.patterns.push_back(std::move(*pattern));
    }
    if (!Take(' ')) return true;
    // list-return-opts
    list.extended = true;
    if (!Keyword("RETURN") || !Sp() || !Open()) return Fail(text::kImapBadArguments);
    if (!Take(')')) {
        do {
            if (!Count()) return false;
            if (Keyword("SUBSCRIBED")) {
                list.returns |= ListRequest::kReturnSubscribed;
            } else if (Keyword("CHILDREN")) {
                list.returns |= ListRequest::kChildren;
            } else if (Keyword("SPECIAL-USE")) {
                list.returns |= ListRequest::kReturnSpecialUse;
            } else if (Keyword("STATUS")) {
                // STATUS inside RETURN reads its own parenthesised item list into list.status.
                if (!Sp() || !StatusItems(list.status)) return false;
            } else {
                return Fail(text::kImapBadArguments);
            }
        } while (Take(' '));
        if (!Take(')')) return Fail(text::kImapBadArguments);
    }
    --depth_;
    return true;
}

// Only the basic LIST shape: a reference and one pattern.
bool Reader::Lsub(ImapCommand& c) {
    if (!Sp()) return false;
    auto reference = Mailbox();
    if (!reference || !Sp()) return false;
    auto pattern = ListMailbox();
    if (!pattern) return false;
    c.list.reference = std::move(*reference);
    c.list.patterns.push_back(std::move(*pattern));
    return true;
}

// Reads a non-empty parenthesised list of known item names, matched without regard to case;
// duplicates are kept.
bool Reader::StatusItems(std::vector<StatusItem>& items) {
    if (!Open()) return false;
    do {
        auto word = Atom();
        if (!word || !Count()) return false;
        auto row = std::find_if(std::begin(kStatusItems), std::end(kStatusItems),
                                [&](const StatusRow& r) { return IEquals(*word, r.name); });
        if (row == std::end(kStatusItems)) return Fail(text::kImapBadArguments);
        items.push_back(row->item);
    } while (Take(' '));
    return Close();
}

bool Reader::Status(ImapCommand& c) {
    if (!Sp()) return false;
    auto name = Mailbox();
    if (!name || !Sp()) return false;
    c.mailbox = std::move(*name);
    return StatusItems(c.status);
}

bool Reader::Append(ImapCommand& c) {
    if (!Sp()) return false;
    auto name = Mailbox();
    if (!name || !Sp()) return false;
    c.mailbox = std::move(*name);
    if (Peek() == '(' && !AtLiteral()) {
        if (!FlagList(c.flags) || !Sp()) return false;
    }
    if (Peek() == '"' && !AtLiteral()) {
        ImapDateTime dateTime;
        if (!DateTime(dateTime) || !Sp()) return false;
        c.internalDate = dateTime;
    }
    auto message = LiteralString(true, &c.binary);
    if (!message) return false;
    c.message = std::move(*message);
    return true;
}

// Converts every non-empty text field in the key tree from charset to UTF-8, depth first; the
// first failed conversion fails the whole search. Other fields, such as HEADER's field name, stay
// as written.
bool Reader::ConvertCharset(SearchKey& key, const std::string& charset) {
    if (!key.text.empty()) {
        auto converted = CharsetToUtf8(charset, key.text);
        if (!converted) return false;
        key.text = std::move(*converted);
    }
    for (SearchKey& child : key.children) {
        if (!ConvertCharset(child, charset)) return false;
    }
    return true;
}

// The top-level keys become children of one kAnd key, so "SEARCH FLAGGED FROM x" needs both keys
// to match. An empty RETURN () is treated as RETURN (ALL). CHARSET must come before the keys.
// Conversion runs only after all keys are parsed, and an unknown charset or a failed conversion
// sets badCharset_, so Finish answers NO rather than BAD.
bool Reader::Search(ImapCommand& c) {
    SearchRequest& search = c.search;
    search.key.kind = SearchKey::Kind::kAnd;
    if (!Sp()) return false;
    if (Keyword("RETURN")) {
        // search-return-opts (RFC 4731, 5182)
        search.hasReturn = true;
        if (!Sp() || !Open()) return false;
        if (!Take(')')) {
            do {
                if (!Count()) return false;
                if (Keyword("MIN")) {
                    search.returns |= SearchRequest::kMin;
                } else if (Keyword("MAX")) {
                    search.returns |= SearchRequest::kMax;
                } else if (Keyword("ALL")) {
                    search.returns |= SearchRequest::kAll;
                } else if (Keyword("COUNT")) {
                    search.returns |= SearchRequest::kCount;
                } else if (Keyword("SAVE")) {
                    search.returns |= SearchRequest::kSave;
                } else {
                    return Fail(text::kImapBadArguments);
                }
            } while (Take(' '));
            if (!Take(')')) return Fail(text::kImapBadArguments);
        }
        --depth_;
        if (search.returns == 0) search.returns = SearchRequest::kAll;
        if (!Sp()) return false;
    }
    if (Keyword("CHARSET")) {
        if (!Sp()) return false;
        auto charset = AString();
        if (!charset || !Sp()) return false;
        search.charset = std::move(*charset);
    }
    do {
        SearchKey key;
        if (!SearchKeyOf(key)) return false;
        search.key.children.push_back(std::move(key));
    } while (Take(' '));
    // UTF-8 and US-ASCII need no conversion, since the keys are already kept in that form.
    if (!search.charset.empty() && !IEquals(search.charset, "UTF-8") &&
        !IEquals(search.charset, "US-ASCII")) {
        if (!IsKnownCharset(search.charset) || !ConvertCharset(search.key, search.charset)) {
            badCharset_ = true;
            return Fail(text::kImapBadCharset);
        }
    }
    return true;
}

// Reads one search key, recursing for parenthesised lists, NOT and OR. The order of the tests
// matters: a '(' or a leading digit, '*' or '$' is taken as a list or a sequence set before any
// word is read; then the table is searched, and then the keys with their own syntax.
bool Reader::SearchKeyOf(SearchKey& key) {
    if (!Count()) return false;
    if (Peek() == '(' && !AtLiteral()) {
        if (!Open()) return false;
        key.kind = SearchKey::Kind::kAnd;
        do {
            SearchKey child;
            if (!SearchKeyOf(child)) return false;
            key.children.push_back(std::move(child));
        } while (Take(' '));
        return Close();
    }
    if (IsDigit(Peek()) || Peek() == '*' || Peek() == '$') {
        key.kind = SearchKey::Kind::kSequenceSet;
        return SeqSet(key.set);
    }
    auto word = Atom();
    if (!word) return Fail(text::kImapBadSearchKey);
    std::string name = ToUpper(*word);
    auto row = std::find_if(std::begin(kKeys), std::end(kKeys),
                            [&](const KeyRow& r) { return name == r.name; });
    if (row != std::end(kKeys)) {
        key.kind = row->kind;
        switch (row->arg) {
            case KeyRow::kNone:
                return true;
            case KeyRow::kString: {
                auto s = Sp() ? AString() : std::nullopt;
                if (!s) return false;
                key.text = std::move(*s);
                return true;
            }
            case KeyRow::kDate:
                return Sp() && Date(key.date);
            case KeyRow::kNumber: {
                auto n = Sp() ? Number(kMaxNumber64) : std::nullopt;
                if (!n) return false;
                key.number = *n;
                return true;
            }
            case KeyRow::kFlag: {
                // KEYWORD and UNKEYWORD take a bare atom, so a system flag with a backslash does
                // not parse here.
                auto flag = Sp() ? Atom() : std::nullopt;
                if (!flag) return false;
                key.field = std::move(*flag);
                return true;
            }
        }
    }
    if (name == "HEADER") {
        key.kind = SearchKey::Kind::kHeader;
        auto field = Sp() ? AString() : std::nullopt;
        if (!field || !Sp()) return false;
        auto s = AString();
        if (!s) return false;
        key.field = std::move(*field);
        key.text = std::move(*s);
        return true;
    }
    if (name == "UID") {
        key.kind = SearchKey::Kind::kUid;
        return Sp() && SeqSet(key.set);
    }
    if (name == "NOT") {
        key.kind = SearchKey::Kind::kNot;
        key.children.resize(1);
        if (!Sp()) return false;
        // NOT and OR nest without parentheses, so they count toward maxDepth themselves; this
        // bounds the recursion of input such as NOT NOT NOT ...
        if (++depth_ > limits_.maxDepth) return Fail(text::kImapTooComplex);
        bool ok = SearchKeyOf(key.children[0]);
        --depth_;
        return ok;
    }
    if (name == "OR") {
        key.kind = SearchKey::Kind::kOr;
        key.children.resize(2);
        if (++depth_ > limits_.maxDepth) return Fail(text::kImapTooComplex);
        bool ok = Sp() && SearchKeyOf(key.children[0]) && Sp() && SearchKeyOf(key.children[1]);
        --depth_;
        return ok;
    }
    if (name == "MODSEQ") {
        // MODSEQ [entry-name entry-type-req] mod-sequence-valzer (RFC 7162)
        key.kind = SearchKey::Kind::kModSeq;
        if (!Sp()) return false;
        // A string here is an entry name. It must be followed by an entry type of priv, shared or
        // all (in any case, stored in lower case) before the mod-sequence.
        if (Peek() == '"' || AtLiteral()) {
            auto entry = String();
            if (!entry || !Sp()) return false;
            auto type = Atom();
            if (!type || !Sp()) return false;
            std::string lower = *type;
            for (char& ch : lower) ch = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 32) : ch;
            if (lower != "priv" && lower != "shared" && lower != "all")
                return Fail(text::kImapBadSearchKey);
            key.field = std::move(*entry);
            key.entryType = std::move(lower);
        }
        auto n = Number(kMaxNumber64);
        if (!n) return false;
        key.number = *n;
        return true;
    }
    return Fail(text::kImapBadSearchKey);
}

bool Reader::SectionSpec(Section& section, bool binary) {
    // "[" [part *("." part) ["." text] | text] "]"; BINARY takes a part number only.
    if (!Take('[')) return Fail(text::kImapBadFetchItem);
    if (Take(']')) return true;
    // Each part number must be non-zero and counts as an item; a '.' after it leads either to
    // another number or to the section text.
    while (IsDigit(Peek())) {
        auto n = Number(kMaxNumber, true);
        if (!n || !Count()) return Fail(text::kImapBadFetchItem);
        section.part.push_back(static_cast<std::uint32_t>(*n));
        if (!Take('.')) break;
    }
    if (!Take(']')) {
        if (binary) return Fail(text::kImapBadFetchItem);
        // Section text after part numbers must follow a '.', so "[1HEADER]" fails; at_ - 1 is the
        // last character consumed.
        if (!section.part.empty() && text_[at_ - 1] != '.') return Fail(text::kImapBadFetchItem);
        auto word = Word([](char c) { return IsAtomChar(c) && c != '['; });
        if (!word) return Fail(text::kImapBadFetchItem);
        std::string name = ToUpper(*word);
        if (name == "HEADER") {
            section.text = Section::Text::kHeader;
        } else if (name == "TEXT") {
            section.text = Section::Text::kText;
        } else if (name == "MIME" && !section.part.empty()) {
            section.text = Section::Text::kMime;
        } else if (name == "HEADER.FIELDS" || name == "HEADER.FIELDS.NOT") {
            section.text = name == "HEADER.FIELDS" ? Section::Text::kHeaderFields
                                                   : Section::Text::kHeaderFieldsNot;
            if (!Sp() || !Open()) return false;
            do {
                auto field = AString();
                if (!field || !Count()) return false;
                section.fields.push_back(std::move(*field));
            } while (Take(' '));
            if (!Close()) return false;
        } else {
            return Fail(text::kImapBadFetchItem);
        }
        if (!Take(']')) return Fail(text::kImapBadFetchItem);
    } else if (!section.part.empty() && text_[at_ - 2] == '.') {
        return Fail(text::kImapBadFetchItem);  // "1.]"
    }
    return true;
}

// Reads one fetch attribute. The name stops before '[' and '<', so BODY[...]<...> splits into
// name, section and partial. Example: "BODY.PEEK[HEADER]<0.100>" gives kBodySection with peek set,
// text kHeader and partial (0, 100).
bool Reader::FetchAtt(std::vector<FetchItem>& items) {
    if (!Count()) return false;
    auto word = Word([](char c) { return IsAtomChar(c) && c != '[' && c != '<'; });
    if (!word) return Fail(text::kImapBadFetchItem);
    std::string name = ToUpper(*word);
    FetchItem item;
    using K = FetchItem::Kind;
    struct Simple {
        const char* name;
        K kind;
    };
    static constexpr Simple kSimple[] = {
        {"ENVELOPE", K::kEnvelope},
        {"FLAGS", K::kFlags},
        {"INTERNALDATE", K::kInternalDate},
        {"RFC822", K::kRfc822},
        {"RFC822.HEADER", K::kRfc822Header},
        {"RFC822.SIZE", K::kRfc822Size},
        {"RFC822.TEXT", K::kRfc822Text},
        {"BODYSTRUCTURE", K::kBodyStructure},
        {"UID", K::kUid},
        {"MODSEQ", K::kModSeq},
    };
    for (const Simple& s : kSimple) {
        if (name == s.name) {
            item.kind = s.kind;
            items.push_back(item);
            return true;
        }
    }
    bool body = name == "BODY" || name == "BODY.PEEK";
    bool binary = name == "BINARY" || name == "BINARY.PEEK";
    // BODY without a section is the non-extensible structure; BODY.PEEK always needs a section.
    if (name == "BODY" && Peek() != '[') {
        item.kind = K::kBody;
        items.push_back(item);
        return true;
    }
    // BINARY.SIZE takes a part-number section but no partial, and has no PEEK form.
    if (name == "BINARY.SIZE") {
        item.kind = K::kBinarySize;
        if (!SectionSpec(item.section, true)) return false;
        items.push_back(std::move(item));
        return true;
    }
    if (!body && !binary) return Fail(text::kImapBadFetchItem);
    item.kind = body ? K::kBodySection : K::kBinary;
    item.peek = name.ends_with(".PEEK");
    if (!SectionSpec(item.section, binary)) return false;
    if (Take('<')) {
        auto offset = Number(kMaxNumber64);
        if (!offset || !Take('.')) return Fail(text::kImapBadFetchItem);
        auto length = Number(kMaxNumber64);
        if (!length || !Take('>')) return Fail(text::kImapBadFetchItem);
        item.partial = std::make_pair(*offset, *length);
    }
    items.push_back(std::move(item));
    return true;
}

// Reads a sequence set, then the ALL, FAST or FULL macro, a parenthesised attribute list or a
// single attribute, and then an optional parenthesised list of modifiers. The macros are expanded
// here into their items, so later code sees only individual items.
bool Reader::Fetch(ImapCommand& c) {
    if (!Sp() || !SeqSet(c.set) || !Sp()) return false;
    using K = FetchItem::Kind;
    auto add = [&](std::initializer_list<K> kinds) {
        for (K kind : kinds) {
            FetchItem item;
            item.kind = kind;
            c.fetch.items.push_back(item);
        }
    };
    if (Keyword("ALL")) {
        add({K::kFlags, K::kInternalDate, K::kRfc822Size, K::kEnvelope});
    } else if (Keyword("FAST")) {
        add({K::kFlags, K::kInternalDate, K::kRfc822Size});
    } else if (Keyword("FULL")) {
        add({K::kFlags, K::kInternalDate, K::kRfc822Size, K::kEnvelope, K::kBody});
    } else if (Peek() == '(') {
        if (!Open()) return false;
        do {
            if (!FetchAtt(c.fetch.items)) return false;
        } while (Take(' '));
        if (!Close()) return false;
    } else if (!FetchAtt(c.fetch.items)) {
        return false;
    }
    if (!Take(' ')) return true;
    // fetch-modifiers (RFC 4466): CHANGEDSINCE n, VANISHED (RFC 7162)
    if (!Open()) return false;
    do {
        if (!Count()) return false;
        if (Keyword("CHANGEDSINCE")) {
            auto n = Sp() ? Number(kMaxNumber64, true) : std::nullopt;
            if (!n) return false;
            c.fetch.changedSince = *n;
        } else if (Keyword("VANISHED")) {
            c.fetch.vanished = true;
        } else {
            return Fail(text::kImapBadArguments);
        }
    } while (Take(' '));
    // VANISHED only with UID FETCH and CHANGEDSINCE (RFC 7162 3.2.6)
    if (c.fetch.vanished && (!c.uid || !c.fetch.changedSince)) return Fail(text::kImapBadArguments);
    return Close();
}

// Reads an optional (UNCHANGEDSINCE n), then [+|-]FLAGS[.SILENT], then either a flag list or bare
// flags separated by spaces. Without a sign, the mode is left unchanged.
bool Reader::Store(ImapCommand& c) {
    if (!Sp() || !SeqSet(c.set) || !Sp()) return false;
    if (Peek() == '(') {
        if (!Open() || !Keyword("UNCHANGEDSINCE") || !Sp()) return Fail(text::kImapBadArguments);
        auto n = Number(kMaxNumber64);
        if (!n || !Close() || !Sp()) return false;
        c.store.unchangedSince = *n;
    }
    if (Take('+')) {
        c.store.mode = StoreRequest::Mode::kAdd;
    } else if (Take('-')) {
        c.store.mode = StoreRequest::Mode::kRemove;
    }
    if (Keyword("FLAGS.SILENT")) {
        c.store.silent = true;
    } else if (!Keyword("FLAGS")) {
        return Fail(text::kImapBadArguments);
    }
    if (!Sp()) return false;
    if (Peek() == '(') return FlagList(c.flags);
    do {
        auto flag = Flag();
        if (!flag || !Count()) return false;
        c.flags.push_back(std::move(*flag));
    } while (Take(' '));
    return true;
}

// COPY and MOVE share one shape: a sequence set, then the destination mailbox.
bool Reader::CopyMove(ImapCommand& c) {
    if (!Sp() || !SeqSet(c.set) || !Sp()) return false;
    auto name = Mailbox();
    if (!name) return false;
    c.mailbox = std::move(*name);
    return true;
}

bool Reader::Id(ImapCommand& c) {
    // "ID" SP ("(" field value *(SP field value) ")" / NIL); at most 30 pairs (RFC 2971)
    if (!Sp()) return false;
    if (Keyword("NIL")) return true;
    if (!Open()) return false;
    // c.id is engaged even for an empty list, so ID () differs from ID NIL.
    c.id.emplace();
    if (!Take(')')) {
        do {
            auto field = String();
            if (!field || !Sp()) return false;
            auto value = NString();
            if (!value) return false;
            // The count is checked before the pair is added, so the 31st pair fails; a field over
            // 30 bytes or a value over 1024 bytes also fails, all as too complex.
            if (c.id->size() >= 30 || field->size() > 30 || (*value && (*value)->size() > 1024))
                return Fail(text::kImapTooComplex);
            c.id->emplace_back(std::move(*field), std::move(*value));
        } while (Take(' '));
        if (!Take(')')) return Fail(text::kImapBadArguments);
    }
    --depth_;
    return true;
}

// Where a literal's marker starts in a line when the line ends in one outside a quoted string:
// "{" digits ["+"] "}" or "~{" digits "}".
struct Marker {
    // Index of the '{', or of the '~' for a literal8; npos when the line does not end in a marker.
    std::size_t at = std::string_view::npos;
    std::uint64_t size = 0;
    bool valid = false;  // digits that fit
    // False for {n+}, where the client sends the bytes without waiting for a continuation.
    bool sync = true;
    bool binary = false;
};

// Looks only at the last '{' of a line that ends in '}', and checks that what lies between holds
// digits, with an optional trailing '+'. A scan of quotes from the line start tells whether that
// '{' sits inside a quoted string, where it is just text. Example: "a APPEND box ~{12+}" gives at
// on the '~', size 12, sync false and binary true.
Marker FindMarker(std::string_view line) {
    Marker m;
    if (line.empty() || line.back() != '}') return m;
    std::size_t open = line.rfind('{');
    if (open == std::string_view::npos) return m;
    std::string_view inner = line.substr(open + 1, line.size() - open - 2);
    bool sync = true;
    if (!inner.empty() && inner.back() == '+') {
        sync = false;
        inner.remove_suffix(1);
    }
    if (inner.empty()) return m;
    for (char c : inner) {
        if (!IsDigit(c)) return m;
    }
    // Outside a quoted string?
    bool quoted = false;
    for (std::size_t i = 0; i < open; ++i) {
        if (quoted && line[i] == '\\') {
            ++i;
        } else if (line[i] == '"') {
            quoted = !quoted;
        }
    }
    if (quoted) return m;
    m.at = open;
    m.sync = sync;
    if (open > 0 && line[open - 1] == '~') {
        m.at = open - 1;
        m.binary = true;
    }
    // At most 19 digits keeps the sum within 64 bits, and the value must also fit number64. A
    // longer run of digits still counts as a marker, but an invalid one.
    m.valid = inner.size() <= 19;
    if (m.valid) {
        for (char c : inner) m.size = m.size * 10 + static_cast<std::uint64_t>(c - '0');
        m.valid = m.size <= kMaxNumber64;
    }
    return m;
}

}  // namespace

// 0 stands for '*' and is replaced by largest, and a reversed range such as 9:3 means the same as
// 3:9. Example with largest 20: "15:*" contains 18.
bool SequenceSet::Contains(std::uint32_t n, std::uint32_t largest) const {
    for (const SeqRange& r : ranges) {
        std::uint32_t a = r.first == 0 ? largest : r.first;
        std::uint32_t b = r.last == 0 ? largest : r.last;
        if (a > b) std::swap(a, b);
        if (n >= a && n <= b) return true;
    }
    return false;
}

std::int64_t ImapDateTime::ToUnixTime() const {
    // Days from the civil date (proleptic Gregorian), then the time, less the zone.
    int y = date.year - (date.month <= 2 ? 1 : 0);
    // Era arithmetic keeps the divisions non-negative for early years, and counting from March
    // (month 0) puts the leap day at the end of the year. Check: 1-Jan-1970 gives y 1969, era 4,
    // yoe 369, doy 306, doe 135080 and days 0.
    int era = (y >= 0 ? y : y - 399) / 400;
    int yoe = y - era * 400;
    int mp = (date.month + 9) % 12;
    int doy = (153 * mp + 2) / 5 + date.day - 1;
    int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    std::int64_t days = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
    return days * 86400 + hour * 3600 + minute * 60 + second -
           static_cast<std::int64_t>(zoneMinutes) * 60;
}

// Returns the table name of a verb, or an empty string for a verb not in kVerbs.
const char* VerbName(ImapVerb verb) {
    for (const VerbRow& row : kVerbs) {
        if (row.verb == verb) return row.name;
    }
    return "";
}

// The tag is the run of tag characters at the start of the line, and it counts only when a space
// or the line end follows; otherwise the result is empty, so "a(b NOOP" has no tag.
std::string TagOf(std::string_view line) {
    std::size_t end = 0;
    while (end < line.size() && IsTagChar(line[end])) ++end;
    if (end == 0 || (end < line.size() && line[end] != ' ')) return {};
    return std::string(line.substr(0, end));
}

ImapParser::ImapParser(ImapLimits limits) : limits_(limits) {}

// Input after a BYE is ignored. The consumed prefix is dropped only once it is at least half the
// buffer, which keeps the cost of compacting in proportion to the data fed; searched_ is shifted
// by the same amount.
void ImapParser::Feed(std::string_view bytes) {
    if (closed_) return;
    if (start_ > 0 && start_ >= buffer_.size() / 2) {
        buffer_.erase(0, start_);
        searched_ -= start_;
        start_ = 0;
    }
    buffer_.append(bytes);
}

// Counts everything held: input not yet consumed, plus the current command's joined text and
// literal bytes.
std::size_t ImapParser::Buffered() const {
    std::size_t held = text_.size();
    for (const Literal& l : literals_) held += l.bytes.size();
    return buffer_.size() - start_ + held;
}

// The Expect calls set what the next line means, and release the hold set after a SASL line or
// after a command such as IDLE, AUTHENTICATE or STARTTLS.
void ImapParser::ExpectCommands() {
    mode_ = Mode::kCommands;
    held_ = false;
}

void ImapParser::ExpectDone() {
    mode_ = Mode::kDone;
    held_ = false;
}

void ImapParser::ExpectSaslLine() {
    mode_ = Mode::kSasl;
    held_ = false;
}

// Drops all input and any partly built command, and goes back to reading lines.
void ImapParser::DiscardBuffered() {
    buffer_.clear();
    start_ = searched_ = 0;
    ResetCommand();
    stage_ = Stage::kLine;
}

// Clears only the per-command state; the buffer, mode and stage are left as they are.
void ImapParser::ResetCommand() {
    tag_.clear();
    append_ = false;
    text_.clear();
    literals_.clear();
    commandBytes_ = 0;
}

// Builds a rejection that carries the current command's tag, then forgets the command.
ImapInput ImapParser::Reject(ImapInput::Kind kind, std::string code, std::string text) {
    ImapInput input;
    input.kind = kind;
    input.tag = tag_;
    input.code = std::move(code);
    input.text = std::move(text);
    ResetCommand();
    return input;
}

// Returns at most one input per call, and nullopt when more bytes are needed, when closed or while
// held. Literal bytes are copied straight from the buffer without splitting lines; otherwise each
// complete line goes to TakeLine, which may also consume it silently and let the loop go on.
std::optional<ImapInput> ImapParser::Next() {
    while (!closed_ && !held_) {
        std::size_t available = buffer_.size() - start_;
        if (stage_ == Stage::kLiteral || stage_ == Stage::kDiscardLiteral) {
            if (available == 0) return std::nullopt;
            std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(literalLeft_, available));
            // In the discard stage the bytes are skipped instead of stored.
            if (stage_ == Stage::kLiteral) literals_.back().bytes.append(buffer_, start_, n);
            start_ += n;
            searched_ = start_;
            literalLeft_ -= n;
            if (literalLeft_ == 0) stage_ = Stage::kLine;
            continue;
        }
        // searched_ remembers how far an earlier call looked for a newline, so a long incomplete
        // line is not scanned again from start_.
        std::size_t lf = buffer_.find('\n', std::max(searched_, start_));
        if (lf == std::string::npos) {
            searched_ = buffer_.size();
            // maxLine + 2 leaves room for the CRLF of a line exactly maxLine long; beyond that no
            // acceptable line end can come, so the connection is closed with BYE.
            if (available > limits_.maxLine + 2) {
                closed_ = true;
                ImapInput bye;
                bye.kind = ImapInput::Kind::kBye;
                bye.text = text::kImapLineTooLong;
                return bye;
            }
            return std::nullopt;
        }
        std::string_view line(buffer_.data() + start_, lf - start_);
        start_ = searched_ = lf + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > limits_.maxLine) {
            closed_ = true;
            ImapInput bye;
            bye.kind = ImapInput::Kind::kBye;
            bye.text = text::kImapLineTooLong;
            return bye;
        }
        if (auto input = TakeLine(line)) return input;
    }
    return std::nullopt;
}

// Reads one line, without its line end, according to mode_, then joins it to the command being
// built. A line that ends in a literal marker records the literal and then either asks for a
// continuation or waits for the bytes; a line without a marker completes the command through
// Finish.
std::optional<ImapInput> ImapParser::TakeLine(std::string_view line) {
    // In DONE mode only DONE, in any case, ends IDLE; any other line is BAD and the mode stays.
    if (mode_ == Mode::kDone) {
        ImapInput input;
        if (IEquals(line, "DONE")) {
            input.kind = ImapInput::Kind::kDone;
            mode_ = Mode::kCommands;
        } else {
            input.kind = ImapInput::Kind::kBad;
            input.text = text::kImapExpectedDone;
        }
        return input;
    }
    if (mode_ == Mode::kSasl) {
        ImapInput input;
        input.kind = ImapInput::Kind::kSaslLine;
        input.text = std::string(line);
        // A SASL line is returned as it is and holds the parser until the owner calls an Expect
        // method.
        held_ = true;
        return input;
    }
    Marker marker = FindMarker(line);
    if (discarding_) {
        // The rest of a rejected command: its non-synchronising literals are skipped too.
        if (marker.at != std::string_view::npos && !marker.sync && marker.valid) {
            literalLeft_ = marker.size;
            stage_ = marker.size > 0 ? Stage::kDiscardLiteral : Stage::kLine;
        } else {
            discarding_ = false;
        }
        return std::nullopt;
    }
    // The first line of a command sets the tag used in rejections, and whether the command is
    // APPEND, which raises the literal size limit; "a1 APPEND INBOX {10}" sets append_.
    if (text_.empty() && literals_.empty()) {
        if (line.empty()) return std::nullopt;  // an empty line between commands
        tag_ = TagOf(line);
        std::size_t space = line.find(' ');
        if (space != std::string_view::npos) {
            std::string_view rest = line.substr(space + 1);
            append_ = rest.size() >= 6 && IEquals(rest.substr(0, 6), "APPEND") &&
                      (rest.size() == 6 || rest[6] == ' ');
        }
    }
    commandBytes_ += line.size();
    text_.append(line);
    if (marker.at == std::string_view::npos) return Finish();

    // APPEND's message may reach maxMessage; the command's other bytes stay within maxCommand.
    std::uint64_t each = append_ ? limits_.maxMessage : limits_.maxCommand;
    std::uint64_t limit = limits_.maxCommand + (append_ ? limits_.maxMessage : 0);
    // Example with maxCommand 1000 and maxMessage 5000: an APPEND literal may be up to 5000 bytes
    // while the whole command stays within 6000, and any other command allows 1000 bytes per
    // literal and 1000 in total. Too many literals, or a marker whose digits do not fit, are
    // rejected the same way.
    bool tooBig = !marker.valid || marker.size > each || commandBytes_ + marker.size > limit ||
                  literals_.size() >= limits_.maxItems;
    if (tooBig) {
        // Only an APPEND message larger than maxMessage, or one with an unreadable length, gets NO
        // with the message-too-big text; other overflows are BAD.
        bool message = append_ && (!marker.valid || marker.size > limits_.maxMessage);
        // The bytes of a synchronising literal are never sent, because the client waits for a
        // continuation. A non-synchronising literal is already on its way and must be skipped,
        // together with any later non-synchronising literals of the same command.
        if (!marker.sync) {
            discarding_ = true;
            literalLeft_ = marker.valid ? marker.size : 0;
            stage_ = literalLeft_ > 0 ? Stage::kDiscardLiteral : Stage::kLine;
            if (!marker.valid) {
                // No length to skip: the stream cannot be followed.
                closed_ = true;
                ImapInput bye = Reject(ImapInput::Kind::kBye, {}, text::kImapLiteralTooBig);
                bye.tag.clear();
                return bye;
            }
        }
        return Reject(message ? ImapInput::Kind::kNo : ImapInput::Kind::kBad, text::kImapTooBigCode,
                      message ? text::kImapMessageTooBig : text::kImapLiteralTooBig);
    }
    Literal literal;
    // at is the marker's offset inside text_: a 14-byte line whose marker starts at 11, joined to
    // empty text, gives at 11 and end 14.
    literal.at = text_.size() - (line.size() - marker.at);
    literal.end = text_.size();
    literal.binary = marker.binary;
    // The reservation is capped at 64 KiB, so a large announced size allocates no more than that
    // before the bytes arrive.
    literal.bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(marker.size, 1 << 16)));
    literals_.push_back(std::move(literal));
    commandBytes_ += marker.size;
    literalLeft_ = marker.size;
    stage_ = marker.size > 0 ? Stage::kLiteral : Stage::kLine;
    // A synchronising literal needs the continuation before the client sends its bytes.
    if (marker.sync) {
        ImapInput input;
        input.kind = ImapInput::Kind::kContinue;
        input.text = text::kImapContinue;
        return input;
    }
    return std::nullopt;
}

// Moves the literal bytes into parallel vectors for Reader and parses the joined command. On
// success, IDLE, AUTHENTICATE and STARTTLS hold the parser, so no later bytes are parsed as
// commands until the owner switches mode. A failure becomes NO with a charset code for a bad
// SEARCH charset, BAD for a missing tag, and otherwise BAD with Reader's first reason.
ImapInput ImapParser::Finish() {
    std::vector<std::pair<std::size_t, std::size_t>> marks;
    std::vector<std::string> bytes;
    std::vector<bool> binary;
    for (Literal& l : literals_) {
        marks.emplace_back(l.at, l.end);
        bytes.push_back(std::move(l.bytes));
        binary.push_back(l.binary);
    }
    Reader reader(text_, bytes, marks, binary, limits_, utf8Names_);
    ImapInput input;
    if (reader.Command(input.command)) {
        input.kind = ImapInput::Kind::kCommand;
        ImapVerb verb = input.command.verb;
        if (verb == ImapVerb::kIdle || verb == ImapVerb::kAuthenticate ||
            verb == ImapVerb::kStartTls)
            held_ = true;
        ResetCommand();
        return input;
    }
    if (reader.badCharset())
        return Reject(ImapInput::Kind::kNo, text::kImapBadCharsetCode, text::kImapBadCharset);
    if (tag_.empty()) return Reject(ImapInput::Kind::kBad, {}, text::kImapNoTag);
    return Reject(ImapInput::Kind::kBad, {},
                  reader.error() ? reader.error() : text::kImapBadArguments);
}

}  // namespace korvane::imap
