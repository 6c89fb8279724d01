/*
 * Parses one DNS response into the records that answer a given name and type. It also builds
 * reverse-lookup names and checks name syntax. ParseDnsResponse reads the header, skips the
 * questions, and collects the IN-class answer and authority records. It widens the set of owner
 * names along CNAME chains, then decodes each answer of the wanted type owned by one of them,
 * keeping the smallest TTL. A malformed name, record layout or answer rejects the whole response,
 * while a malformed SOA is only skipped.
 */
#include "platform/DnsMessage.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <set>

namespace korvane::platform {

namespace {

constexpr std::uint16_t kTypeCname = 5;
constexpr std::uint16_t kTypeSoa = 6;
constexpr std::uint16_t kClassIn = 1;
constexpr std::size_t kHeaderSize = 12;
// This is the wire length of a name, counting each label's length byte and the final zero byte.
constexpr std::size_t kMaxName = 255;
// This bounds the compression pointers followed in one name, so a loop of pointers ends in
// failure.
constexpr int kMaxPointers = 64;
constexpr int kMaxCnameChain = 16;

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// A name without its final dot, in lower case: how names are compared.
std::string Canonical(std::string_view name) {
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    return Lower(name);
}

// Reads the wire bytes of one response; every read is checked against the end.
class Reader {
  public:
    explicit Reader(std::string_view bytes) : b_(bytes) {}

    bool U16(std::size_t at, std::uint16_t& out) const {
        if (at + 2 > b_.size()) return false;
        out = static_cast<std::uint16_t>((Byte(at) << 8) | Byte(at + 1));
        return true;
    }
    bool U32(std::size_t at, std::uint32_t& out) const {
        std::uint16_t hi = 0, lo = 0;
        if (!U16(at, hi) || !U16(at + 2, lo)) return false;
        out = (static_cast<std::uint32_t>(hi) << 16) | lo;
        return true;
    }

    // The name at `at` (compression pointers followed) as dotted text; `next` is the offset
    // after the name where it began.
    bool Name(std::size_t at, std::string& out, std::size_t& next) const {
        out.clear();
        std::size_t pos = at;
        bool jumped = false;
        int pointers = 0;
        // The count starts at 1 for the closing zero byte: "mail.example" counts 1 + 5 + 8 = 14,
        // as on the wire.
        std::size_t wireLength = 1;
        for (;;) {
            if (pos >= b_.size()) return false;
            unsigned len = Byte(pos);
            if ((len & 0xC0) == 0xC0) {
                if (pos + 1 >= b_.size() || ++pointers > kMaxPointers) return false;
                // The low 14 bits of the two bytes are an offset from the start of the message: C0
                // 0C points at offset 12, the first name after the header.
                std::size_t target = ((len & 0x3F) << 8) | Byte(pos + 1);
                // Only the first pointer sets next. Example: a name at offset 40 that is just the
                // pointer C0 0C sets next to 42, wherever the jump leads.
                if (!jumped) next = pos + 2;
                jumped = true;
                pos = target;
                continue;
            }
            if ((len & 0xC0) != 0) return false;  // label types other than plain ones
            if (len == 0) {
                if (!jumped) next = pos + 1;
                return true;
            }
            if (pos + 1 + len > b_.size()) return false;
            wireLength += len + 1;
            if (wireLength > kMaxName) return false;
            if (!out.empty()) out += '.';
            out.append(b_.substr(pos + 1, len));
            pos += 1 + len;
        }
    }

    std::string_view Bytes(std::size_t at, std::size_t n) const {
        return at + n <= b_.size() ? b_.substr(at, n) : std::string_view();
    }
    std::size_t Size() const { return b_.size(); }

  private:
    unsigned Byte(std::size_t at) const { return static_cast<unsigned char>(b_[at]); }
    std::string_view b_;
};

struct Record {
    std::string owner;  // canonical
    std::uint16_t type = 0;
    std::uint32_t ttl = 0;
    std::size_t rdata = 0;
    std::uint16_t rdlength = 0;
};

bool ReadRecords(const Reader& r, std::size_t& pos, int count, std::vector<Record>& out) {
    for (int i = 0; i < count; ++i) {
        Record rec;
        std::string owner;
        std::uint16_t cls = 0;
        if (!r.Name(pos, owner, pos)) return false;
        if (!r.U16(pos, rec.type) || !r.U16(pos + 2, cls) || !r.U32(pos + 4, rec.ttl) ||
            !r.U16(pos + 8, rec.rdlength)) {
            return false;
        }
        // After the owner come type, class, TTL and data length, 10 bytes in all, and the data
        // starts right after them.
        rec.rdata = pos + 10;
        pos = rec.rdata + rec.rdlength;
        if (pos > r.Size()) return false;
        // A TTL with the top bit set counts as 0 (RFC 2181, 8).
        if (rec.ttl > 0x7FFFFFFFu) rec.ttl = 0;
        rec.owner = Canonical(owner);
        // Records of other classes are still read past, so the position stays right, but they are
        // kept out of the result.
        if (cls == kClassIn) out.push_back(std::move(rec));
    }
    return true;
}

}  // namespace

std::optional<DnsRecords> ParseDnsResponse(std::string_view bytes, const std::string& name,
                                           DnsType type) {
    Reader r(bytes);
    std::uint16_t flags = 0, qd = 0, an = 0, ns = 0;
    if (bytes.size() < kHeaderSize || !r.U16(2, flags) || !r.U16(4, qd) || !r.U16(6, an) ||
        !r.U16(8, ns)) {
        return std::nullopt;
    }
    if ((flags & 0x8000) == 0) return std::nullopt;  // a question, not a response
    DnsRecords result;
    // Bits 0-3 of the flags are the response code and bit 9 marks a truncated message. Both are
    // only reported, and parsing goes on.
    result.rcode = flags & 0x000F;
    result.truncated = (flags & 0x0200) != 0;

    std::size_t pos = kHeaderSize;
    for (int i = 0; i < qd; ++i) {
        std::string ignored;
        if (!r.Name(pos, ignored, pos)) return std::nullopt;
        // Each question is a name followed by a 2-byte type and a 2-byte class.
        pos += 4;
        if (pos > r.Size()) return std::nullopt;
    }
    std::vector<Record> answers, authority;
    if (!ReadRecords(r, pos, an, answers) || !ReadRecords(r, pos, ns, authority)) {
        return std::nullopt;
    }

    // The owners whose records answer the question: the name, and where CNAMEs lead.
    std::set<std::string> owners{Canonical(name)};
    std::uint32_t ttl = 0xFFFFFFFFu;
    bool used = false;
    // Each round adds the targets of CNAMEs whose owners are already known, until a round adds
    // nothing or 16 rounds pass, so the records may stand in any order. Example: a.example CNAME
    // b.example with TTL 300, then a b.example A record with TTL 60, gives owners {a.example,
    // b.example} and a TTL of 60.
    for (int round = 0; round < kMaxCnameChain; ++round) {
        bool grew = false;
        for (const Record& rec : answers) {
            if (rec.type != kTypeCname || owners.count(rec.owner) == 0) continue;
            std::string target;
            std::size_t after = 0;
            if (!r.Name(rec.rdata, target, after)) return std::nullopt;
            if (owners.insert(Canonical(target)).second) {
                grew = true;
                ttl = std::min(ttl, rec.ttl);
            }
        }
        if (!grew) break;
    }
    const auto wanted = static_cast<std::uint16_t>(type);
    for (const Record& rec : answers) {
        if (rec.type != wanted || owners.count(rec.owner) == 0) continue;
        switch (type) {
            case DnsType::kA:
            case DnsType::kAaaa: {
                const bool v4 = type == DnsType::kA;
                const std::size_t size = v4 ? 4 : 16;
                // An address record of any other length rejects the whole response rather than
                // being skipped.
                if (rec.rdlength != size) return std::nullopt;
                char text[INET6_ADDRSTRLEN] = {};
                std::string_view raw = r.Bytes(rec.rdata, size);
                if (!inet_ntop(v4 ? AF_INET : AF_INET6, raw.data(), text, sizeof text)) {
                    return std::nullopt;
                }
                result.addresses.emplace_back(text);
                break;
            }
            case DnsType::kMx: {
                MxRecord mx;
                std::uint16_t preference = 0;
                std::size_t after = 0;
                // The data must hold the 2-byte preference and at least the zero byte of a name;
                // the exchange may point elsewhere in the message.
                if (rec.rdlength < 3 || !r.U16(rec.rdata, preference) ||
                    !r.Name(rec.rdata + 2, mx.exchange, after)) {
                    return std::nullopt;
                }
                mx.preference = preference;
                mx.exchange = Canonical(mx.exchange);
                result.mx.push_back(std::move(mx));
                break;
            }
            case DnsType::kPtr: {
                std::string target;
                std::size_t after = 0;
                if (!r.Name(rec.rdata, target, after)) return std::nullopt;
                result.names.push_back(Canonical(target));
                break;
            }
            case DnsType::kTxt: {
                // One or more character-strings, each a length byte and its bytes.
                std::string text;
                std::size_t at = rec.rdata;
                const std::size_t end = rec.rdata + rec.rdlength;
                while (at < end) {
                    std::string_view length = r.Bytes(at, 1);
                    if (length.empty()) return std::nullopt;
                    const std::size_t n = static_cast<unsigned char>(length[0]);
                    if (at + 1 + n > end) return std::nullopt;
                    // The strings are joined with no separator: 03 'a' 'b' 'c' 02 'd' 'e' gives
                    // "abcde".
                    text.append(r.Bytes(at + 1, n));
                    at += 1 + n;
                }
                result.texts.push_back(std::move(text));
                break;
            }
        }
        ttl = std::min(ttl, rec.ttl);
        used = true;
    }
    if (used) {
        result.ttl = ttl;
        return result;
    }
    // No answer: the SOA of the authority section says how long that holds.
    result.ttl = 0;
    for (const Record& rec : authority) {
        if (rec.type != kTypeSoa) continue;
        std::string mname, rname;
        std::size_t after = 0;
        if (!r.Name(rec.rdata, mname, after) || !r.Name(after, rname, after)) continue;
        std::uint32_t minimum = 0;
        // After the two names come serial, refresh, retry, expire and minimum, 4 bytes each. So
        // minimum is at offset 16 and must end within the record's data.
        if (!r.U32(after + 16, minimum) || after + 20 > rec.rdata + rec.rdlength) continue;
        // The absence of an answer holds for the smaller of the SOA record's own TTL and its
        // minimum; without a readable SOA the TTL stays 0.
        result.ttl = std::min(rec.ttl, minimum);
        break;
    }
    return result;
}

std::string ReverseName(const std::string& address) {
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
        const auto* b = reinterpret_cast<const unsigned char*>(&v4);
        return std::to_string(b[3]) + "." + std::to_string(b[2]) + "." + std::to_string(b[1]) +
               "." + std::to_string(b[0]) + ".in-addr.arpa";
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
        static const char kHex[] = "0123456789abcdef";
        std::string out;
        // Each byte, from the last one back, gives its low nibble and then its high nibble, 32
        // nibbles in all. An address ending in byte 0x01 starts "1.0.".
        for (int i = 15; i >= 0; --i) {
            unsigned char byte = v6.s6_addr[i];
            out += kHex[byte & 0x0F];
            out += '.';
            out += kHex[byte >> 4];
            out += '.';
        }
        return out + "ip6.arpa";
    }
    // Text that is neither an IPv4 nor an IPv6 address yields an empty string.
    return {};
}

bool IsDnsName(std::string_view name) {
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    // After one trailing dot is dropped, the name must be 1 to 253 characters, in labels of 1 to
    // 63 letters, digits, hyphens or underscores. Example: "a..b" and ".a" fail on an empty label,
    // while "a." passes.
    if (name.empty() || name.size() > 253) return false;
    std::size_t label = 0;
    for (char c : name) {
        if (c == '.') {
            if (label == 0) return false;
            label = 0;
            continue;
        }
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok || ++label > 63) return false;
    }
    // This fails when a dot still ends the name after the trailing one was dropped, as with "a..".
    return label > 0;
}

}  // namespace korvane::platform
