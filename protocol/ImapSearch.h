#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "message/MimeMessage.h"
#include "message/SearchText.h"
#include "protocol/ImapCommand.h"

namespace korvane::imap {

// What the mailbox store knows of one message, for SEARCH.
struct SearchSubject {
    std::uint32_t sequence = 0;
    std::uint32_t uid = 0;
    std::uint64_t size = 0;  // RFC822.SIZE
    std::uint64_t modSeq = 0;
    std::int64_t internalDate = 0;  // seconds since the epoch
    int internalZone = 0;           // the internal date's zone, minutes east of UTC
    bool recent = false;
    std::vector<std::string> flags;  // "\Seen", "\Deleted", ..., and keywords
};

// The mailbox a search runs in.
struct SearchMailbox {
    std::uint32_t messages = 0;    // what "*" is for sequence numbers
    std::uint32_t largestUid = 0;  // what "*" is for UIDs
    // The UIDs SEARCH RETURN (SAVE) kept ("$"), sorted; nullptr when none was saved.
    const std::vector<std::uint32_t>* saved = nullptr;
};

// Evaluates a SEARCH key tree (RFC 9051 6.4.4, RFC 3501 6.4.4, MODSEQ of RFC 7162) message by
// message. Keys on flags, numbers and dates use the subject; keys on content load the message
// once (through the caller's function, nullptr when it cannot be read: such keys then do not
// match) and read it through message/SearchText: header values decoded, bodies decoded and
// converted to UTF-8, compared without regard to case. The SENT keys use the Date: field's own
// calendar date, BEFORE/ON/SINCE the internal date's in its own zone (both disregarding time
// and zone, as the RFCs say); a message without a readable Date: field matches no SENT key.
class SearchMatcher {
  public:
    // The key's strings must be UTF-8 (the parser converts other charsets).
    SearchMatcher(const SearchKey& key, const mime::CaseFolder& folder);

    using Loader = std::function<const mime::MimeMessage*()>;
    bool Matches(const SearchSubject& subject, const SearchMailbox& mailbox,
                 const Loader& load) const;

    // Whether any key reads the message itself (a store may then skip loading).
    bool NeedsContent() const { return needsContent_; }

  private:
    struct Context;
    bool Match(const SearchKey& key, Context& c) const;

    SearchKey key_;  // with every string folded once
    const mime::CaseFolder& folder_;
    bool needsContent_ = false;
};

}  // namespace korvane::imap
