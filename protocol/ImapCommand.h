#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvane::imap {

// The values an IMAP client command is made of (RFC 9051, RFC 3501 and the extensions the
// server offers), as ImapParser hands them out. Strings are bytes; mailbox names are UTF-8.

// One range of a sequence set; 0 stands for "*" (the largest number in use). first may be
// larger than last ("5:2" is 2 to 5).
struct SeqRange {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};

// A sequence set, or "$": the result saved by the last SEARCH RETURN (SAVE) (RFC 5182).
struct SequenceSet {
    std::vector<SeqRange> ranges;
    bool saved = false;

    // Whether number n is in the set, "*" being largest (the largest number in use).
    bool Contains(std::uint32_t n, std::uint32_t largest) const;
};

// A calendar date, as SEARCH compares them (no time, no zone).
struct ImapDate {
    int year = 0;
    int month = 0;  // 1 to 12
    int day = 0;    // 1 to 31

    friend auto operator<=>(const ImapDate&, const ImapDate&) = default;
};

// A date and time with its zone, as APPEND gives an internal date.
struct ImapDateTime {
    ImapDate date;
    int hour = 0, minute = 0, second = 0;
    int zoneMinutes = 0;  // east of UTC

    // Seconds since the epoch.
    std::int64_t ToUnixTime() const;
};

// The section of BODY[...] and BINARY[...]: a part number, then what of it.
struct Section {
    enum class Text { kNone, kHeader, kHeaderFields, kHeaderFieldsNot, kText, kMime };
    std::vector<std::uint32_t> part;  // empty: the whole message
    Text text = Text::kNone;
    std::vector<std::string> fields;  // HEADER.FIELDS (.NOT), as written

    friend bool operator==(const Section&, const Section&) = default;
};

struct FetchItem {
    enum class Kind {
        kEnvelope,
        kFlags,
        kInternalDate,
        kRfc822,        // same as BODY[]
        kRfc822Header,  // same as BODY.PEEK[HEADER]
        kRfc822Size,
        kRfc822Text,     // same as BODY[TEXT]
        kBody,           // the structure without extension data
        kBodyStructure,  // the structure with extension data
        kUid,
        kBodySection,  // BODY[section]<partial> and BODY.PEEK[...]
        kBinary,       // BINARY[section]<partial> and BINARY.PEEK[...]
        kBinarySize,   // BINARY.SIZE[section]
        kModSeq,
    };
    Kind kind = Kind::kFlags;
    bool peek = false;
    Section section;
    // <offset.length>
    std::optional<std::pair<std::uint64_t, std::uint64_t>> partial;

    friend bool operator==(const FetchItem&, const FetchItem&) = default;
};

// One SEARCH key; NOT, OR and a parenthesised list (kAnd) have children.
struct SearchKey {
    enum class Kind {
        kAll,
        kAnd,  // a parenthesised list of keys, or the keys of the command
        kAnswered,
        kBcc,
        kBefore,
        kBody,
        kCc,
        kDeleted,
        kDraft,
        kFlagged,
        kFrom,
        kHeader,
        kKeyword,
        kLarger,
        kModSeq,
        kNew,
        kNot,
        kOld,
        kOn,
        kOr,
        kRecent,
        kSeen,
        kSentBefore,
        kSentOn,
        kSentSince,
        kSequenceSet,
        kSince,
        kSmaller,
        kSubject,
        kText,
        kTo,
        kUid,
        kUnanswered,
        kUndeleted,
        kUndraft,
        kUnflagged,
        kUnkeyword,
        kUnseen,
    };
    Kind kind = Kind::kAll;
    std::string field;  // HEADER: the field name; KEYWORD, UNKEYWORD: the flag; MODSEQ: entry
    std::string text;   // the string searched for, in UTF-8
    ImapDate date;
    std::uint64_t number = 0;  // LARGER, SMALLER: octets; MODSEQ: the mod-sequence
    std::string entryType;     // MODSEQ: "priv", "shared" or "all" when an entry is named
    SequenceSet set;           // UID and sequence-set keys
    std::vector<SearchKey> children;
};

enum class ImapVerb {
    kCapability,
    kNoop,
    kLogout,
    kStartTls,
    kAuthenticate,
    kLogin,
    kEnable,
    kSelect,
    kExamine,
    kCreate,
    kDelete,
    kRename,
    kSubscribe,
    kUnsubscribe,
    kList,
    kLsub,
    kNamespace,
    kStatus,
    kAppend,
    kIdle,
    kCheck,
    kClose,
    kUnselect,
    kExpunge,
    kSearch,
    kFetch,
    kStore,
    kCopy,
    kMove,
    kId,
};

// The command's name as the client writes it in upper case ("UID" not included).
const char* VerbName(ImapVerb verb);

// STATUS items (also LIST's RETURN (STATUS (...))).
enum class StatusItem {
    kMessages,
    kRecent,
    kUidNext,
    kUidValidity,
    kUnseen,
    kDeleted,
    kSize,
    kHighestModSeq,
    kAppendLimit,
};

struct StoreRequest {
    enum class Mode { kReplace, kAdd, kRemove };  // FLAGS, +FLAGS, -FLAGS
    Mode mode = Mode::kReplace;
    bool silent = false;
    std::optional<std::uint64_t> unchangedSince;  // CONDSTORE
};

struct FetchRequest {
    std::vector<FetchItem> items;  // macros (ALL, FAST, FULL) expanded
    std::optional<std::uint64_t> changedSince;
    bool vanished = false;  // QRESYNC: UID FETCH ... (CHANGEDSINCE n VANISHED)
};

struct SearchRequest {
    enum Return : unsigned { kMin = 1, kMax = 2, kAll = 4, kCount = 8, kSave = 16 };
    bool hasReturn = false;  // RETURN (...) was given: the answer is ESEARCH
    unsigned returns = 0;    // Return bits; RETURN () means kAll
    std::string charset;     // as written, empty when none was given
    SearchKey key;           // kAnd of the command's keys
};

struct ListRequest {
    enum Select : unsigned { kSubscribed = 1, kRemote = 2, kRecursiveMatch = 4, kSpecialUse = 8 };
    enum Return : unsigned { kReturnSubscribed = 1, kChildren = 2, kReturnSpecialUse = 4 };
    bool extended = false;  // selection options, several patterns or return options given
    unsigned selection = 0;
    unsigned returns = 0;
    std::vector<StatusItem> status;  // RETURN (STATUS (...))
    std::string reference;
    std::vector<std::string> patterns;  // UTF-8
};

// SELECT and EXAMINE parameters (RFC 7162).
struct SelectRequest {
    bool condStore = false;
    bool qresync = false;
    std::uint32_t uidValidity = 0;
    std::uint64_t modSeq = 0;
    std::optional<SequenceSet> knownUids;
    std::optional<std::pair<SequenceSet, SequenceSet>> seqMatch;  // sequence numbers, UIDs
};

struct ImapCommand {
    std::string tag;
    ImapVerb verb = ImapVerb::kNoop;
    bool uid = false;  // UID FETCH, UID SEARCH, UID STORE, UID COPY, UID MOVE, UID EXPUNGE

    // SELECT, EXAMINE, CREATE, DELETE, RENAME (from), SUBSCRIBE, UNSUBSCRIBE, STATUS, APPEND,
    // and the target of COPY and MOVE; "INBOX" in any case reads "INBOX".
    std::string mailbox;
    std::string newName;                  // RENAME
    std::vector<std::string> specialUse;  // CREATE ... (USE (\Sent ...)) (RFC 6154)

    std::string user;  // LOGIN
    std::string password;

    std::string mechanism;                       // AUTHENTICATE, in upper case
    std::optional<std::string> initialResponse;  // SASL-IR, as written ("=" is an empty one)

    SequenceSet set;                 // FETCH, STORE, COPY, MOVE, UID EXPUNGE
    std::vector<std::string> flags;  // STORE, APPEND
    StoreRequest store;
    FetchRequest fetch;
    SearchRequest search;
    ListRequest list;  // LIST, LSUB
    std::vector<StatusItem> status;
    SelectRequest select;
    std::vector<std::string> capabilities;  // ENABLE, as written

    // APPEND: the internal date when given, and the message (a literal8 when binary).
    std::optional<ImapDateTime> internalDate;
    std::string message;
    bool binary = false;

    // ID: the client's field and value pairs; nullopt for ID NIL (RFC 2971).
    std::optional<std::vector<std::pair<std::string, std::optional<std::string>>>> id;
};

}  // namespace korvane::imap
