#pragma once

// Verifies the DKIM signatures of a message (RFC 6376, 6; RFC 8301; RFC 8463). The header block
// is given first and the body streamed after it; the key look-ups are asked for as questions
// and may be answered in any order, before or after the body.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mailauth/DkimCanonical.h"
#include "mailauth/DkimSignature.h"
#include "mailauth/DnsExchange.h"

namespace korvane::mailauth {

// The results of RFC 8601, 2.7.1.
enum class DkimStatus { kNone, kPass, kFail, kNeutral, kPolicy, kTempError, kPermError };
std::string_view DkimStatusName(DkimStatus s);

struct DkimResult {
    DkimStatus status = DkimStatus::kNone;
    std::string reason;                   // why, when the status is not pass
    std::string domain;                   // header.d
    std::string selector;                 // header.s
    std::string identity;                 // header.i
    std::string algorithm;                // header.a
    std::string bPrefix;                  // header.b: the first 8 characters of b=
    std::uint64_t unsignedBodyBytes = 0;  // canonical body bytes beyond l=
    bool testing = false;                 // the key record says t=y
};

class DkimVerifier {
  public:
    struct Options {
        std::int64_t now = 0;  // seconds since 1970, for x=
        std::size_t maxSignatures = 5;
    };

    DkimVerifier(std::string_view headerBlock, Options options);
    ~DkimVerifier();

    void Body(std::string_view chunk);
    void EndOfBody();

    // The key look-ups still unanswered.
    std::vector<DnsQuestion> Questions() const;
    void Answer(const DnsQuestion& question, const DnsReply& reply);

    // Every signature has its result: the body has ended and every key is answered.
    bool Done() const;
    // One result per signature, in header order (a single kNone without signatures). Those not
    // yet settled show kTempError until Done.
    std::vector<DkimResult> Results() const;

  private:
    struct Check;
    void Settle(Check& check);

    Options options_;
    std::vector<HeaderField> fields_;
    std::vector<std::unique_ptr<Check>> checks_;
    DnsAnswers answers_;
    bool bodyEnded_ = false;
};

}  // namespace korvane::mailauth
