#pragma once

// The Sender Rewriting Scheme, in the public form most forwarders use, so that a forwarded copy
// leaves with a sender of our own domain (SPF passes at the next hop) and a return to that
// sender still reaches the original one:
//   SRS0=HHHH=TT=domain=local@ourdomain    for a sender local@domain
//   SRS1=HHHH=host==HHHH=TT=domain=local@ourdomain    for an SRS0 address of another forwarder
// HHHH: the first 4 Base64 characters of HMAC-SHA1 under our secret over the other fields in
// lower case, compared without regard to case. TT: the day (seconds / 86400) mod 1024 in two
// base-32 characters; an address is valid for 21 days.
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::mailauth {

class Srs {
  public:
    enum class Status { kOk, kNotSrs, kMalformed, kBadHash, kExpired };
    struct Reversed {
        Status status = Status::kNotSrs;
        std::string address;  // the original sender, for kOk
        std::string reason;   // why not, otherwise
    };

    Srs(std::string secret, std::string domain, int maxAgeDays = 21);

    // The envelope sender of a forwarded copy: the null sender stays null, a sender of our own
    // domain stays as it is, an SRS0 address of another forwarder becomes SRS1, an SRS1 address
    // gets our hash, anything else becomes SRS0. now: seconds since 1970.
    std::string Forward(std::string_view sender, std::int64_t now) const;

    // The address an SRS address of ours stands for: an SRS0 one gives the original sender, an
    // SRS1 one the SRS0 address of the forwarder before us. Only the local part is read.
    Reversed Reverse(std::string_view address, std::int64_t now) const;

    // True when the local part begins as SRS0 or SRS1 addresses do.
    static bool IsSrsLocalPart(std::string_view local);

  private:
    std::string Hash(std::initializer_list<std::string_view> fields) const;
    bool HashMatches(std::string_view given, std::initializer_list<std::string_view> fields) const;

    std::string secret_;
    std::string domain_;
    int maxAgeDays_;
};

// A sender reduced to what stays the same from one message to the next of the same origin, for
// greylisting: SRS and BATV wrappings removed, a VERP or sub-address tail (from "+") dropped,
// runs of digits in the local part made "#", all in lower case.
std::string StableSender(std::string_view address);

}  // namespace korvane::mailauth
