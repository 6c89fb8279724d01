#pragma once

// DKIM canonicalization (RFC 6376, 3.4): the header fields of a message as the signer and the
// verifier see them, and the body hash computed over chunks of any split.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "mailauth/Crypto.h"

namespace korvane::mailauth {

enum class Canonicalization { kSimple, kRelaxed };

// One header field as it stands in the message: its name and its whole text (name, colon,
// value, continuation lines with their CR LF), without the final CR LF.
struct HeaderField {
    std::string name;
    std::string raw;
};

// The fields of a header block (the text before the empty line; lines end in CR LF or LF, a
// bare LF read as CR LF). A line that is no field and no continuation is skipped. At most
// kMaxFields fields are kept; the rest are dropped.
std::vector<HeaderField> SplitHeaderFields(std::string_view headerBlock);
inline constexpr std::size_t kMaxFields = 1000;

// A message's header block and body, split at the first empty line.
struct MessageParts {
    std::string_view header;
    std::string_view body;
};
MessageParts SplitMessage(std::string_view message);

// One field canonicalized, CR LF included. Relaxed: name in lower case, the value unfolded, runs
// of blanks made one space, blanks at its ends and around the colon removed.
std::string CanonicalHeader(const HeaderField& field, Canonicalization c);

// The body hash of RFC 6376, 3.7: the canonical body fed through SHA-256, at most `limit`
// canonical bytes of it (the l= tag). Feed any split of the body; lines end in CR LF or LF.
class BodyHasher {
  public:
    static constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

    explicit BodyHasher(Canonicalization c, std::uint64_t limit = kNoLimit);
    void Feed(std::string_view chunk);
    // The 32-byte digest; call once, after the last Feed.
    std::string Finish();

    // After Finish: the length of the whole canonical body, and how much of it was hashed.
    std::uint64_t CanonicalLength() const { return length_; }
    std::uint64_t HashedLength() const { return length_ < limit_ ? length_ : limit_; }

  private:
    void Content(char c);
    void LineEnd();
    void Emit(std::string_view bytes);

    Canonicalization mode_;
    std::uint64_t limit_;
    std::uint64_t length_ = 0;
    Sha256 sha_;
    std::uint64_t pendingLineEnds_ = 0;  // CR LF not yet emitted: they may be trailing
    bool pendingBlank_ = false;          // relaxed: blanks not yet emitted in this line
    bool pendingCr_ = false;             // a CR that may begin a CR LF
    bool lineHasContent_ = false;
    std::string out_;  // emitted bytes not yet hashed (batched)
};

}  // namespace korvane::mailauth
