#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::platform {

// The record types the server asks for.
enum class DnsType : std::uint16_t { kA = 1, kPtr = 12, kMx = 15, kTxt = 16, kAaaa = 28 };

// One mail exchanger: its preference and host name (without the final dot; a null MX, RFC 7505,
// has the empty name).
struct MxRecord {
    int preference = 0;
    std::string exchange;
    bool operator==(const MxRecord&) const = default;
};

// A host's addresses as DNS gave them: its AAAA and A records as address text, and why there
// are none when neither question was answered.
struct HostAddresses {
    std::vector<std::string> six;
    std::vector<std::string> four;
    std::string error;
    bool operator==(const HostAddresses&) const = default;
};

// What a DNS answer holds for the name asked about, taken from the wire bytes of a response.
// Answers are read only where they belong: records owned by the name asked for or by a name a
// CNAME of the answer leads to. The TTL is the lowest of the records used; for an answer
// without records it is the negative-caching time of the authority's SOA (RFC 2308), 0 when
// there is none.
struct DnsRecords {
    int rcode = 0;  // 0 no error, 2 server failure, 3 no such domain, ...
    bool truncated = false;
    std::vector<MxRecord> mx;
    std::vector<std::string> addresses;  // A and AAAA records as address text
    std::vector<std::string> names;      // PTR targets
    std::vector<std::string> texts;      // TXT records, each one's strings joined
    std::uint32_t ttl = 0;
};

// Reads a DNS response for a question (name, type); nullopt when the bytes are no well-formed
// response. Hostile input (loops of compression pointers, lengths past the end, names over
// 255 bytes) gives nullopt, never a read outside the bytes.
std::optional<DnsRecords> ParseDnsResponse(std::string_view bytes, const std::string& name,
                                           DnsType type);

// The name a PTR question for an address asks about ("4.3.2.1.in-addr.arpa", the nibbles of an
// IPv6 address under "ip6.arpa"); empty when the text is no address.
std::string ReverseName(const std::string& address);

// A host name fit to be asked about: dot-separated labels of 1 to 63 letters, digits, hyphens
// or underscores, 253 characters at most; one final dot is allowed.
bool IsDnsName(std::string_view name);

}  // namespace korvane::platform
