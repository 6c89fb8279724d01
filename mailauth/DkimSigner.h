#pragma once

// Signs outgoing mail (RFC 6376, 5): relaxed/relaxed, the header fields that matter to a reader
// signed as they stand, From once more than it occurs so that none can be added, a t= stamp,
// and the DKIM-Signature field folded into lines of fewer than 78 characters.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mailauth/DkimCanonical.h"
#include "mailauth/DkimKey.h"

namespace korvane::mailauth {

class DkimSigner {
  public:
    DkimSigner(std::shared_ptr<const DkimPrivateKey> key, std::string domain, std::string selector);

    // The fields signed when present, in this order.
    static const std::vector<std::string_view>& SignedFieldNames();

    // A body hash to feed with the body in pieces (as stored: CR LF lines).
    static BodyHasher NewBodyHash() { return BodyHasher(Canonicalization::kRelaxed); }

    // The DKIM-Signature field, ending in CR LF, for a message's header block and the digest of
    // its body (NewBodyHash().Finish()); it goes on top of that header block. now: seconds since
    // 1970. Empty when signing fails.
    std::string Sign(std::string_view headerBlock, std::string_view bodyDigest,
                     std::int64_t now) const;
    // The same over a body in memory.
    std::string SignMessage(std::string_view headerBlock, std::string_view body,
                            std::int64_t now) const;

  private:
    std::shared_ptr<const DkimPrivateKey> key_;
    std::string domain_;
    std::string selector_;
};

}  // namespace korvane::mailauth
