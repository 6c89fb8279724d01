/*
 * Evaluates a parsed SEARCH key tree against one message at a time. The constructor copies the
 * key, case-folds every text in it once and records whether any key needs the message itself.
 * Matches then builds a fresh Context for the message and walks the tree recursively through
 * Match. Context loads the message, its searchable text and its sent date lazily, each at most
 * once per message. As a result, flag, number and date keys never call the loader, and several
 * content keys share one load.
 */
#include "protocol/ImapSearch.h"

#include <algorithm>

#include "message/MimeHeader.h"

namespace korvane::imap {

namespace {

using K = SearchKey::Kind;

// These are the kinds that need the loaded message: header fields, body or text, and the sent date
// taken from the Date: field. Every other kind is answered from SearchSubject and SearchMailbox
// alone.
bool ReadsContent(K kind) {
    switch (kind) {
        case K::kBcc:
        case K::kBody:
        case K::kCc:
        case K::kFrom:
        case K::kHeader:
        case K::kSubject:
        case K::kText:
        case K::kTo:
        case K::kSentBefore:
        case K::kSentOn:
        case K::kSentSince:
            return true;
        default:
            return false;
    }
}

bool Prepare(SearchKey& key, const mime::CaseFolder& folder) {
    bool content = ReadsContent(key.kind);
    if (!key.text.empty()) key.text = folder.Fold(key.text);
    // The recursive call comes before || so that every child is folded even once content is
    // already true; putting content first would short-circuit and skip the rest. Empty texts are
    // left as they are.
    for (SearchKey& child : key.children) content = Prepare(child, folder) || content;
    return content;
}

mime::CalendarDate Calendar(const ImapDate& d) {
    return {d.year, d.month, d.day};
}

}  // namespace

// One message's evaluation: its content read once, whatever the keys ask.
struct SearchMatcher::Context {
    // These refer to the caller's objects, so a Context lives only for one Matches call.
    const SearchSubject& subject;
    const SearchMailbox& mailbox;
    const Loader& load;
    // Kept apart from message so that a loader returning nullptr is still called only once.
    bool loaded = false;
    const mime::MimeMessage* message = nullptr;
    std::optional<mime::SearchableText> text;
    // The outer optional says whether the date was looked up and the inner one whether the message
    // has a date. A message without a readable Date: is therefore not parsed again for each SENT
    // key.
    std::optional<std::optional<mime::MessageDate>> sent;

    const mime::MimeMessage* Message() {
        if (!loaded) {
            loaded = true;
            message = load ? load() : nullptr;
        }
        return message;
    }
    const mime::SearchableText* Text() {
        // With no message, text stays empty and nullptr comes back; Message() does not call the
        // loader again.
        if (!text && Message()) text = mime::ExtractSearchText(*Message());
        return text ? &*text : nullptr;
    }
    const std::optional<mime::MessageDate>& Sent() {
        // An unreadable message caches an empty inner value too, so Sent() gives no date and every
        // SENT key fails.
        if (!sent) sent = Message() ? mime::SentDate(*Message()) : std::nullopt;
        return *sent;
    }
    bool HasFlag(std::string_view flag) const {
        // Flag names compare without regard to case, so a keyword given as "$junk" matches a
        // stored "$Junk".
        return std::any_of(subject.flags.begin(), subject.flags.end(),
                           [&](const std::string& f) { return mime::EqualsNoCase(f, flag); });
    }
    bool InSet(const SequenceSet& set, std::uint32_t n, std::uint32_t largest) const {
        // When nothing was saved, "$" matches no message; binary_search relies on saved being
        // sorted.
        if (set.saved) {
            // "$" holds UIDs, whichever key it stands in (RFC 5182).
            return mailbox.saved &&
                   std::binary_search(mailbox.saved->begin(), mailbox.saved->end(), subject.uid);
        }
        return set.Contains(n, largest);
    }
};

SearchMatcher::SearchMatcher(const SearchKey& key, const mime::CaseFolder& folder)
    : key_(key), folder_(folder) {
    // folder_ is kept as a reference, so the folder passed in must outlive the matcher.
    needsContent_ = Prepare(key_, folder_);
}

bool SearchMatcher::Matches(const SearchSubject& subject, const SearchMailbox& mailbox,
                            const Loader& load) const {
    // A new Context per call, so nothing loaded for one message carries over to the next.
    Context c{subject, mailbox, load, false, nullptr, std::nullopt, std::nullopt};
    return Match(key_, c);
}

bool SearchMatcher::Match(const SearchKey& key, Context& c) const {
    const SearchSubject& s = c.subject;
    auto header = [&](std::string_view field) {
        const mime::MimeMessage* m = c.Message();
        return m && mime::HeaderContains(*m, field, key.text, folder_);
    };
    auto sentCompare = [&](auto test) {
        const std::optional<mime::MessageDate>& sent = c.Sent();
        return sent && test(sent->date <=> Calendar(key.date));
    };
    // The internal date's calendar day in its own zone, which BEFORE, ON and SINCE compare
    // against.
    mime::CalendarDate internal = mime::DateOf(s.internalDate, s.internalZone);
    switch (key.kind) {
        case K::kAll:
            return true;
        case K::kAnd:
            return std::all_of(key.children.begin(), key.children.end(),
                               [&](const SearchKey& k) { return Match(k, c); });
        case K::kOr:
            // Reads exactly two children, and stops at the first one that matches.
            return Match(key.children[0], c) || Match(key.children[1], c);
        case K::kNot:
            // A content key fails on a message that cannot be loaded, so NOT of such a key matches
            // that message.
            return !Match(key.children[0], c);
        case K::kAnswered:
            return c.HasFlag("\\Answered");
        case K::kDeleted:
            return c.HasFlag("\\Deleted");
        case K::kDraft:
            return c.HasFlag("\\Draft");
        case K::kFlagged:
            return c.HasFlag("\\Flagged");
        case K::kSeen:
            return c.HasFlag("\\Seen");
        case K::kUnanswered:
            return !c.HasFlag("\\Answered");
        case K::kUndeleted:
            return !c.HasFlag("\\Deleted");
        case K::kUndraft:
            return !c.HasFlag("\\Draft");
        case K::kUnflagged:
            return !c.HasFlag("\\Flagged");
        case K::kUnseen:
            return !c.HasFlag("\\Seen");
        case K::kKeyword:
            return c.HasFlag(key.field);
        case K::kUnkeyword:
            return !c.HasFlag(key.field);
        case K::kRecent:
            return s.recent;
        case K::kNew:
            // NEW needs both recent and not \Seen; OLD looks at recent alone.
            return s.recent && !c.HasFlag("\\Seen");
        case K::kOld:
            return !s.recent;
        case K::kLarger:
            // Both size comparisons are strict: a 100-byte message matches neither LARGER 100 nor
            // SMALLER 100.
            return s.size > key.number;
        case K::kSmaller:
            return s.size < key.number;
        case K::kModSeq:
            // MODSEQ is inclusive: modSeq 7 matches MODSEQ 7.
            return s.modSeq >= key.number;
        case K::kSequenceSet:
            // Each set resolves "*" against its own largest value: the message count for sequence
            // numbers, the largest UID for UIDs.
            return c.InSet(key.set, s.sequence, c.mailbox.messages);
        case K::kUid:
            return c.InSet(key.set, s.uid, c.mailbox.largestUid);
        case K::kBefore:
            // Only calendar days are compared, so SINCE includes the given day and BEFORE excludes
            // it.
            return internal < Calendar(key.date);
        case K::kOn:
            return internal == Calendar(key.date);
        case K::kSince:
            return internal >= Calendar(key.date);
        case K::kSentBefore:
            // order is the three-way result of comparing the Date: field's calendar date with the
            // key's date.
            return sentCompare([](auto order) { return order < 0; });
        case K::kSentOn:
            return sentCompare([](auto order) { return order == 0; });
        case K::kSentSince:
            return sentCompare([](auto order) { return order >= 0; });
        case K::kBcc:
            return header("Bcc");
        case K::kCc:
            return header("Cc");
        case K::kFrom:
            return header("From");
        case K::kTo:
            return header("To");
        case K::kSubject:
            return header("Subject");
        case K::kHeader:
            // key.text was folded in the constructor; the field name is passed on as given.
            return header(key.field);
        case K::kBody: {
            const mime::SearchableText* t = c.Text();
            return t && folder_.ContainsFolded(t->body, key.text);
        }
        case K::kText: {
            const mime::SearchableText* t = c.Text();
            // TEXT searches the decoded header text as well as the body, while BODY searches the
            // body only.
            return t && (folder_.ContainsFolded(t->header, key.text) ||
                         folder_.ContainsFolded(t->body, key.text));
        }
    }
    // Reached only by a kind the switch does not list, which then matches nothing.
    return false;
}

}  // namespace korvane::imap
