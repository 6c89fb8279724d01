/*
 * Answers DNS questions over UDP on a loopback port chosen by the kernel, from tables filled in
 * before the test asks. Each datagram is handled in turn: silent names get no reply, names marked
 * missing get rcode 3, and all other names get rcode 0 with the matching records, which may be
 * none. Replies are built with the same helpers the parser tests use, so both sides share one wire
 * layout. Serving runs from a QSocketNotifier, so nothing is answered unless the test pumps the Qt
 * event loop.
 */
#pragma once

// A DNS server for the tests, on a loopback UDP port, answering from a table: MX, A, AAAA, PTR
// and TXT records, names that do not exist (with an SOA for the negative TTL), and names that get
// no answer at all. It also builds response bytes for the parser's tests.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace korvane::platform::testing {

// The rdata is already in wire form, so Response copies it as it is and takes rdlength from its
// size. Names inside it are never compressed.
struct DnsRecord {
    std::string owner;
    std::uint16_t type;  // 1 A, 5 CNAME, 6 SOA, 12 PTR, 15 MX, 16 TXT, 28 AAAA
    std::uint32_t ttl;
    std::string rdata;  // wire form
};

// Each dot-separated label gets a one-byte length prefix, and a zero byte ends the name. For
// example, "a.example" gives \x01 a \x07 example \x00. A trailing dot adds nothing, and "" gives
// just the zero byte, which is how the null MX's empty exchange is written.
inline std::string WireName(const std::string& name) {
    std::string out;
    std::size_t start = 0;
    while (start < name.size()) {
        std::size_t dot = name.find('.', start);
        if (dot == std::string::npos) dot = name.size();
        out += static_cast<char>(dot - start);
        out += name.substr(start, dot - start);
        start = dot + 1;
    }
    return out + '\0';
}

// Big-endian, and bits above 16 are dropped. For example, 15 gives the bytes 0x00 0x0F.
inline std::string U16(unsigned v) {
    return {static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}

// Big-endian: the high half goes first.
inline std::string U32(std::uint32_t v) {
    return U16(v >> 16) + U16(v & 0xFFFF);
}

inline DnsRecord Mx(const std::string& owner, int preference, const std::string& host,
                    std::uint32_t ttl = 300) {
    return {owner, 15, ttl, U16(preference) + WireName(host)};
}

inline DnsRecord A(const std::string& owner, const std::string& ip, std::uint32_t ttl = 300) {
    in_addr a{};
    inet_pton(AF_INET, ip.c_str(), &a);
    return {owner, 1, ttl, std::string(reinterpret_cast<const char*>(&a), 4)};
}

inline DnsRecord Aaaa(const std::string& owner, const std::string& ip, std::uint32_t ttl = 300) {
    in6_addr a{};
    inet_pton(AF_INET6, ip.c_str(), &a);
    return {owner, 28, ttl, std::string(reinterpret_cast<const char*>(&a), 16)};
}

inline DnsRecord Cname(const std::string& owner, const std::string& target,
                       std::uint32_t ttl = 300) {
    return {owner, 5, ttl, WireName(target)};
}

inline DnsRecord Ptr(const std::string& owner, const std::string& target) {
    return {owner, 12, 300, WireName(target)};
}

// A TXT record of one or more strings (each at most 255 bytes).
inline DnsRecord Txt(const std::string& owner, const std::vector<std::string>& strings) {
    std::string rdata;
    // One length byte comes before each string, so one string can hold at most 255 bytes.
    for (const std::string& s : strings) rdata += static_cast<char>(s.size()) + s;
    return {owner, 16, 300, rdata};
}

// Fields in order: MNAME, RNAME, serial, refresh, retry, expire, then minimum. The parser takes
// the lower of the record's TTL and its minimum as the negative TTL.
inline DnsRecord Soa(const std::string& owner, std::uint32_t ttl, std::uint32_t minimum) {
    return {owner, 6, ttl,
            WireName("ns." + owner) + WireName("admin." + owner) + U32(1) + U32(3600) + U32(600) +
                U32(86400) + U32(minimum)};
}

// A response: header with the given id and rcode, the question, answers and authority.
inline std::string Response(std::uint16_t id, const std::string& name, std::uint16_t type,
                            int rcode, const std::vector<DnsRecord>& answers,
                            const std::vector<DnsRecord>& authority = {}) {
    // 0x8180 sets QR, RD and RA, and the rcode goes in the low four bits. There is one question
    // and no additional records.
    std::string out = U16(id) + U16(0x8180 | rcode) + U16(1) + U16(answers.size()) +
                      U16(authority.size()) + U16(0);
    out += WireName(name) + U16(type) + U16(1);
    // Answers are written before authority records. Every owner name is written in full, with no
    // compression pointers.
    for (const auto* section : {&answers, &authority}) {
        for (const DnsRecord& r : *section) {
            out += WireName(r.owner) + U16(r.type) + U16(1) + U32(r.ttl) + U16(r.rdata.size()) +
                   r.rdata;
        }
    }
    return out;
}

class DnsTestServer {
  public:
    // Binding to port 0 lets the kernel choose a free port, which getsockname reads back. The
    // socket does not block, so Serve never stalls the loop.
    DnsTestServer() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Serve(); });
    }
    // The notifier goes first, so it never watches a closed descriptor.
    ~DnsTestServer() {
        notifier_.reset();
        ::close(fd_);
    }

    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    void Add(DnsRecord r) { records_.push_back(std::move(r)); }
    // A negative TTL of 0 adds no SOA, so the answer carries no negative time.
    void NoSuchDomain(const std::string& name, std::uint32_t negativeTtl = 0) {
        missing_[name] = negativeTtl;
    }
    void Silent(const std::string& name) { silent_.push_back(name); }
    // Counts every datagram of at least 12 bytes, including those for silent names.
    int Queries() const { return queries_; }

  private:
    void Serve() {
        char buf[1500];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        // Anything shorter than a DNS header is dropped and not counted.
        if (n < 12) return;
        ++queries_;
        // The reply reuses the query's id so the resolver can match it.
        std::uint16_t id = static_cast<std::uint16_t>((static_cast<unsigned char>(buf[0]) << 8) |
                                                      static_cast<unsigned char>(buf[1]));
        std::string name;
        std::size_t pos = 12;
        // Labels are read as plain length-prefixed text from offset 12; pos stops on the zero byte
        // that ends the name.
        while (pos < static_cast<std::size_t>(n) && buf[pos] != 0) {
            unsigned l = static_cast<unsigned char>(buf[pos]);
            if (!name.empty()) name += '.';
            name.append(buf + pos + 1, l);
            pos += l + 1;
        }
        // The type is in the two bytes after that zero byte. The class is not read.
        std::uint16_t type =
            static_cast<std::uint16_t>((static_cast<unsigned char>(buf[pos + 1]) << 8) |
                                       static_cast<unsigned char>(buf[pos + 2]));
        for (const std::string& s : silent_) {
            if (s == name) return;
        }
        std::string reply;
        // Missing names are checked before the records, so they win over any record added for the
        // same name.
        if (auto m = missing_.find(name); m != missing_.end()) {
            std::vector<DnsRecord> soa;
            if (m->second) soa.push_back(Soa(name, m->second, m->second));
            reply = Response(id, name, type, 3, {}, soa);
        } else {
            std::vector<DnsRecord> answers;
            for (const DnsRecord& r : records_) {
                // CNAME records of the asked name are included whatever the question's type.
                if (r.owner == name && (r.type == type || r.type == 5)) answers.push_back(r);
            }
            // Follow one CNAME, as a recursive server puts the target's records beside it.
            for (const DnsRecord& c : std::vector<DnsRecord>(answers)) {
                if (c.type != 5) continue;
                for (const DnsRecord& r : records_) {
                    // The owner's wire form must equal the CNAME's rdata byte for byte, so the
                    // case must match too. Targets reached this way are not followed further.
                    if (r.type == type && WireName(r.owner) == c.rdata) answers.push_back(r);
                }
            }
            // A name with no matching records still gets rcode 0 with no answers.
            reply = Response(id, name, type, 0, answers);
        }
        ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }

    int fd_ = -1;
    int port_ = 0;
    int queries_ = 0;
    std::unique_ptr<QSocketNotifier> notifier_;
    // Kept in the order added, which is the order a reply lists them.
    std::vector<DnsRecord> records_;
    // Maps each missing name to its negative TTL.
    std::map<std::string, std::uint32_t> missing_;
    std::vector<std::string> silent_;
};

}  // namespace korvane::platform::testing
