/*
 * Builds and reads SRS envelope senders, and reduces senders to a stable form for greylisting.
 * Forward sorts a sender into own domain, SRS0, SRS1 or other, and builds the new address with
 * Hash. Hash keys HMAC-SHA1 with secret_ over the lower-cased fields and keeps four Base64
 * characters. Reverse parses the same layouts, checks the hash with HashMatches and, for SRS0, the
 * day stamp against maxAgeDays_. Stamp and StampDay turn a day number modulo 1024 into two kBase32
 * characters and back. StableSender unwraps SRS and BATV without checking any hash.
 */
#include "mailauth/Srs.h"

#include "base/Strings.h"
#include "base/TextFormat.h"
#include "mailauth/Crypto.h"
#include "mailauth/DnsExchange.h"

namespace korvane::mailauth {

namespace {

constexpr std::string_view kBase32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
// Two base-32 characters hold 32 * 32 = 1024 values, so stamps repeat every 1024 days.
constexpr int kStampModulus = 1024;
constexpr std::int64_t kSecondsPerDay = 86400;

bool IsSeparator(char c) {
    return c == '=' || c == '+' || c == '-';
}

// Example: now = 86400 * 1030 gives day 1030 % 1024 = 6.
int Today(std::int64_t now) {
    return static_cast<int>((now / kSecondsPerDay) % kStampModulus);
}

// The high five bits come first, then the low five: day 40 (1 * 32 + 8) gives "BI".
std::string Stamp(std::int64_t now) {
    const int day = Today(now);
    return {kBase32[static_cast<std::size_t>((day >> 5) & 31)],
            kBase32[static_cast<std::size_t>(day & 31)]};
}

// The day of a stamp, -1 when it is none.
int StampDay(std::string_view stamp) {
    if (stamp.size() != 2) return -1;
    int day = 0;
    for (char c : stamp) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        std::size_t v = kBase32.find(c);
        if (v == std::string_view::npos) return -1;
        day = day * 32 + static_cast<int>(v);
    }
    return day;
}

// Splits "local@domain" at its last "@".
bool SplitAddress(std::string_view address, std::string_view& local, std::string_view& domain) {
    // Needs a non-empty local part and domain. Because the last "@" is used, "a@b@c" splits into
    // "a@b" and "c".
    std::size_t at = address.rfind('@');
    if (at == std::string_view::npos || at == 0 || at + 1 >= address.size()) return false;
    local = address.substr(0, at);
    domain = address.substr(at + 1);
    return true;
}

// The fields of an SRS0 local part after "SRS0" and its separator: hash, stamp, host, user.
struct Srs0Fields {
    std::string_view hash, stamp, host, user;
};

// The first three "="-ended fields are hash, stamp and host. The remainder, which may itself
// contain "=", is the user. An empty stamp passes here but fails in StampDay.
bool ReadSrs0(std::string_view rest, Srs0Fields& f) {
    std::string_view parts[3];
    for (std::string_view& part : parts) {
        std::size_t eq = rest.find('=');
        if (eq == std::string_view::npos) return false;
        part = rest.substr(0, eq);
        rest.remove_prefix(eq + 1);
    }
    f = {parts[0], parts[1], parts[2], rest};
    return !f.hash.empty() && !f.host.empty() && !f.user.empty();
}

}  // namespace

Srs::Srs(std::string secret, std::string domain, int maxAgeDays)
    : secret_(std::move(secret)), domain_(Lower(domain)), maxAgeDays_(maxAgeDays) {}

// A separator must follow the four letters, and at least one more character must follow it, so
// "SRS0=" alone fails.
bool Srs::IsSrsLocalPart(std::string_view local) {
    return local.size() > 5 &&
           (SameText(local.substr(0, 4), "SRS0") || SameText(local.substr(0, 4), "SRS1")) &&
           IsSeparator(local[4]);
}

// The lower-cased fields are joined with no separator before HMAC, and only the first 4 Base64
// characters are kept.
std::string Srs::Hash(std::initializer_list<std::string_view> fields) const {
    std::string data;
    for (std::string_view f : fields) data += Lower(f);
    return Base64Encode(HmacSha1(secret_, data)).substr(0, 4);
}

// A hash of the wrong length fails before any HMAC is computed.
bool Srs::HashMatches(std::string_view given,
                      std::initializer_list<std::string_view> fields) const {
    return given.size() == 4 && SameText(given, Hash(fields));
}

std::string Srs::Forward(std::string_view sender, std::int64_t now) const {
    std::string_view local, domain;
    // Text without a usable local@domain form, such as the null sender, is returned unchanged.
    if (!SplitAddress(sender, local, domain)) return std::string(sender);
    // A sender of our own domain keeps its address unless it is itself an SRS address.
    if (SameText(domain, domain_) && !IsSrsLocalPart(local)) return std::string(sender);
    // With fewer than two "=" after the separator, an SRS1 address falls through and is wrapped as
    // SRS0 below.
    if (IsSrsLocalPart(local) && SameText(local.substr(0, 4), "SRS1")) {
        // SRS1=HHHH=host=<rest>: keep host and rest, give it our hash.
        std::string_view rest = local.substr(5);
        std::size_t eq1 = rest.find('=');
        if (eq1 != std::string_view::npos) {
            std::size_t eq2 = rest.find('=', eq1 + 1);
            if (eq2 != std::string_view::npos) {
                std::string_view host = rest.substr(eq1 + 1, eq2 - eq1 - 1);
                std::string_view user = rest.substr(eq2 + 1);
                // The previous hash is replaced by ours, while host and the rest are kept.
                return "SRS1=" + Hash({host, user}) + "=" + std::string(host) + "=" +
                       std::string(user) + "@" + domain_;
            }
        }
    } else if (IsSrsLocalPart(local)) {
        // An SRS0 address of the forwarder before us: SRS1 with its host and its SRS0 text
        // (from the separator on).
        std::string_view user = local.substr(4);
        return "SRS1=" + Hash({domain, user}) + "=" + std::string(domain) + "=" +
               std::string(user) + "@" + domain_;
    }
    const std::string stamp = Stamp(now);
    return "SRS0=" + Hash({stamp, domain, local}) + "=" + stamp + "=" + std::string(domain) + "=" +
           std::string(local) + "@" + domain_;
}

// Only the local part is checked; the domain after "@" is ignored.
Srs::Reversed Srs::Reverse(std::string_view address, std::int64_t now) const {
    Reversed out;
    auto fail = [&](Status status, std::string reason) {
        out.status = status;
        out.reason = std::move(reason);
        return out;
    };
    std::string_view local, domain;
    // Without an "@", the whole text is read as the local part.
    if (!SplitAddress(address, local, domain)) local = address;
    if (!IsSrsLocalPart(local)) return fail(Status::kNotSrs, text::kSrsNotSrs);
    const bool srs1 = SameText(local.substr(0, 4), "SRS1");
    std::string_view rest = local.substr(5);
    if (srs1) {
        // HHHH=host=<separator>rest
        std::size_t eq1 = rest.find('=');
        std::size_t eq2 = eq1 == std::string_view::npos ? eq1 : rest.find('=', eq1 + 1);
        // Needs two "=" and, after the second, a separator followed by at least one character.
        if (eq2 == std::string_view::npos || eq2 + 2 >= rest.size() || !IsSeparator(rest[eq2 + 1]))
            return fail(Status::kMalformed, text::kSrsMalformed);
        std::string_view hash = rest.substr(0, eq1);
        std::string_view host = rest.substr(eq1 + 1, eq2 - eq1 - 1);
        std::string_view user = rest.substr(eq2 + 1);
        if (host.empty()) return fail(Status::kMalformed, text::kSrsMalformed);
        if (!HashMatches(hash, {host, user})) return fail(Status::kBadHash, text::kSrsBadHash);
        out.status = Status::kOk;
        // "SRS0" is put back in front of the text that starts at the separator.
        out.address = "SRS0" + std::string(user) + "@" + std::string(host);
        return out;
    }
    Srs0Fields f;
    if (!ReadSrs0(rest, f) || StampDay(f.stamp) < 0)
        return fail(Status::kMalformed, text::kSrsMalformed);
    // The hash is checked before the age, so a forged address reports kBadHash rather than
    // kExpired.
    if (!HashMatches(f.hash, {f.stamp, f.host, f.user}))
        return fail(Status::kBadHash, text::kSrsBadHash);
    // The age wraps modulo 1024. With today 3 and stamp 1020: (3 - 1020) % 1024 = -1017, plus 1024
    // gives 7 days. A stamp older than 1024 days therefore reads as recent.
    const int age =
        ((Today(now) - StampDay(f.stamp)) % kStampModulus + kStampModulus) % kStampModulus;
    if (age > maxAgeDays_)
        return fail(Status::kExpired, text::Format(text::kSrsExpired, maxAgeDays_));
    out.status = Status::kOk;
    out.address = std::string(f.user) + "@" + std::string(f.host);
    return out;
}

// Lower-cases first. Up to two SRS rounds follow: an SRS1 user becomes its SRS0 text, and the next
// round reads the SRS0 host and user.
std::string StableSender(std::string_view address) {
    std::string a = Lower(address);
    std::string_view local, domain;
    if (!SplitAddress(a, local, domain)) return a;
    std::string host(domain), user(local);
    // SRS: the original sender (SRS1 holds the SRS0 text of the first forwarder).
    for (int round = 0; round < 2 && Srs::IsSrsLocalPart(user); ++round) {
        // A plain "srs1" comparison is enough here because the address was lower-cased.
        const bool srs1 = user.compare(0, 4, "srs1") == 0;
        std::string_view rest = std::string_view(user).substr(5);
        if (srs1) {
            std::size_t eq1 = rest.find('=');
            std::size_t eq2 = eq1 == std::string_view::npos ? eq1 : rest.find('=', eq1 + 1);
            // An SRS1 address that cannot be read is left as it is.
            if (eq2 == std::string_view::npos || eq2 + 1 >= rest.size()) break;
            user = "srs0" + std::string(rest.substr(eq2 + 1));
            continue;
        }
        Srs0Fields f;
        if (!ReadSrs0(rest, f)) break;
        host = std::string(f.host);
        user = std::string(f.user);
    }
    // BATV: prvs=TAG=user.
    if (user.compare(0, 5, "prvs=") == 0) {
        std::size_t eq = user.find('=', 5);
        // "prvs=tag=user" becomes "user" when something follows the second "=".
        if (eq != std::string::npos && eq + 1 < user.size()) user = user.substr(eq + 1);
    }
    // VERP and sub-addresses: what follows "+" changes from message to message.
    std::size_t plus = user.find('+');
    // A "+" in the first position is kept, so "+x@d" is not emptied.
    if (plus != std::string::npos && plus > 0) user.resize(plus);
    std::string stable;
    // Each run of digits becomes one "#": "bounce2024x7" becomes "bounce#x#".
    for (char c : user) {
        if (c >= '0' && c <= '9') {
            if (stable.empty() || stable.back() != '#') stable += '#';
        } else {
            stable += c;
        }
    }
    return stable + "@" + host;
}

}  // namespace korvane::mailauth
