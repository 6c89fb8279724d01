#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/DnsMessage.h"

namespace korvane::platform {

// How a question was answered.
enum class DnsStatus {
    kOk,        // records of the type asked for
    kNoData,    // the name exists but has no record of that type
    kNoDomain,  // the name does not exist (NXDOMAIN)
    kTryAgain,  // no answer now: time-out, server failure, refused, malformed response
};

struct DnsAnswer {
    DnsStatus status = DnsStatus::kTryAgain;
    std::vector<MxRecord> mx;
    std::vector<std::string> addresses;  // A or AAAA as address text
    std::vector<std::string> names;      // PTR
    std::vector<std::string> texts;      // TXT, each record's strings joined
    std::string reason;                  // what went wrong, when status is not kOk
    bool fromCache = false;
};

// Asynchronous DNS look-ups (MX, A, AAAA, PTR, TXT) over c-ares, on the event loop: c-ares' sockets
// are watched by loop notifiers and its time-outs by a loop timer, so nothing waits. Answers
// (and the negative ones with an SOA) are kept for their TTL. A and AAAA questions look into
// the hosts file first, so "localhost" resolves as everywhere else; an address given as the
// name answers itself.
//
// Completions always run later on the loop, never inside Query. Cancel drops one; destroying
// the resolver drops all that are pending, also from inside a completion.
class DnsResolver {
  public:
    struct Options {
        // Empty: the system's resolver configuration (/etc/resolv.conf). Otherwise addresses
        // with optional ports, separated by commas or blanks: "127.0.0.1:5353, [::1]:53".
        std::string servers;
        int timeoutMs = 3000;  // per try and server
        int tries = 2;
        // Seconds on a monotonic clock, for the cache; null uses the steady clock.
        std::function<std::int64_t()> clock;
        std::size_t cacheLimit = 10000;
    };
    using Completion = std::function<void(const DnsAnswer& answer)>;

    explicit DnsResolver(Options options);
    ~DnsResolver();
    DnsResolver(const DnsResolver&) = delete;
    DnsResolver& operator=(const DnsResolver&) = delete;

    // False when c-ares could not be set up (Error says why); every query then answers
    // kTryAgain.
    bool Ready() const;
    const std::string& Error() const;

    // Starts a look-up; returns its id (never 0). For kPtr the name is an address text.
    int Query(const std::string& name, DnsType type, Completion done);
    void Cancel(int id);
    std::size_t Pending() const;

    // Changes the servers (same form as Options::servers); false when an entry is invalid
    // (nothing changes then). Applied once no look-up is outstanding; the cache is emptied.
    bool SetServers(const std::string& servers);
    const std::string& GetServers() const;

    // The servers text as c-ares takes it ("127.0.0.1:5353,[::1]:53"), collecting the entries
    // that are no address (with an optional port 1..65535) into bad.
    static std::string ServersCsv(const std::string& servers, std::vector<std::string>* bad);

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace korvane::platform
