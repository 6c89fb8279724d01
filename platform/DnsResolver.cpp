/*
 * Resolves DNS questions asynchronously on the Qt event loop with c-ares. Query first answers what
 * it can locally (address literals, the hosts file, unexpired cache entries) and queues those
 * answers. Otherwise it joins the flight already asking the same type and lower-cased name, or
 * starts a new one with ares_query. c-ares reports its sockets through SocketState, which creates
 * QSocketNotifiers that call Process, while a single-shot timer follows ares_timeout. Answered
 * parses the reply, caches it when it may and queues one answer per waiting id; Deliver runs the
 * queued completions in a later loop turn, after which changed servers are applied once no flight
 * is left.
 */
#include "platform/DnsResolver.h"

#include <ares.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/time.h>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

namespace korvane::platform {

namespace {

// Answers are kept at most a day, whatever their TTL says.
constexpr std::uint32_t kMaxCacheSeconds = 86400;

// Cache keys ignore case and one trailing dot, so "Mail.Example.COM." and "mail.example.com" share
// a key; only ASCII letters are folded.
std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

// An answer without records; the caller picks the status and the reason text.
DnsAnswer Failed(DnsStatus status, std::string reason) {
    DnsAnswer a;
    a.status = status;
    a.reason = std::move(reason);
    return a;
}

// The family of an address text, 0 when it is none.
int AddressFamily(const std::string& text) {
    // An in6_addr is large enough for either result, so one buffer serves both tries; only the
    // return value is used.
    in6_addr buffer{};
    if (inet_pton(AF_INET, text.c_str(), &buffer) == 1) return AF_INET;
    if (inet_pton(AF_INET6, text.c_str(), &buffer) == 1) return AF_INET6;
    return 0;
}

bool ValidPort(const std::string& text) {
    // At most five digits keeps std::stoi within int range; "0" and "70000" still fail the range
    // check below.
    if (text.empty() || text.size() > 5) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    int port = std::stoi(text);
    return port >= 1 && port <= 65535;
}

}  // namespace

std::string DnsResolver::ServersCsv(const std::string& servers, std::vector<std::string>* bad) {
    std::string csv;
    std::string entry;
    auto take = [&]() {
        if (entry.empty()) return;
        std::string host = entry, port;
        if (entry.front() == '[') {
            std::size_t close = entry.find(']');
            host = close == std::string::npos ? std::string() : entry.substr(1, close - 1);
            std::string rest = close == std::string::npos ? entry : entry.substr(close + 1);
            // Anything after "]" other than ":port" sets the port to "x", which ValidPort rejects,
            // so "[::1]53" goes to bad; a missing "]" leaves an empty host, which is no address.
            if (!rest.empty()) port = rest.front() == ':' ? rest.substr(1) : std::string("x");
        } else if (std::count(entry.begin(), entry.end(), ':') == 1) {
            std::size_t colon = entry.find(':');
            host = entry.substr(0, colon);
            port = entry.substr(colon + 1);
        }
        const int family = AddressFamily(host);
        const bool ok = family != 0 && (port.empty() || ValidPort(port)) &&
                        (entry.front() != '[' || family == AF_INET6);
        if (!ok) {
            if (bad) bad->push_back(entry);
        } else {
            if (!csv.empty()) csv += ',';
            // IPv6 hosts are written back in brackets so the port colon stays unambiguous.
            csv += family == AF_INET6 ? "[" + host + "]" : host;
            if (!port.empty()) csv += ":" + port;
        }
        entry.clear();
    };
    for (char c : servers) {
        if (c == ',' || c == ' ' || c == '\t' || c == ';') {
            take();
        } else {
            entry += c;
        }
    }
    take();
    return csv;
}

// Holds all resolver state; as a QObject it is the context of the timer and notifier connections
// and of the queued Deliver call.
class DnsResolver::Impl : public QObject {
  public:
    struct Request {
        Completion done;
    };
    // One question on the wire; several requests for the same name and type share it.
    struct Flight {
        Impl* impl;
        std::string key;
        std::string name;
        DnsType type;
    };
    struct Watch {
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
    };
    // expires is in the seconds of Now(); an entry counts as stale from that second on.
    struct Entry {
        DnsAnswer answer;
        std::int64_t expires = 0;
    };

    explicit Impl(Options options) : options_(std::move(options)) {
        static std::once_flag once;
        // ares_library_init is process-wide, so it runs once however many resolvers are made.
        std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
        timer_.setSingleShot(true);
        // A time-out calls Process with no socket, which lets c-ares retry or fail the queries
        // whose time has run out.
        QObject::connect(&timer_, &QTimer::timeout, this,
                         [this] { Process(ARES_SOCKET_BAD, ARES_SOCKET_BAD); });
        servers_ = options_.servers;
        Init();
    }

    ~Impl() override {
        // Set first so the callbacks that ares_destroy raises below neither touch flights nor
        // queue answers, and socket-state callbacks leave sockets_ alone.
        destroying_ = true;
        // Pending completions are dropped here and never run.
        requests_.clear();
        ready_.clear();
        timer_.stop();
        // c-ares calls every outstanding callback with ARES_EDESTRUCTION; they see destroying_.
        if (channel_) ares_destroy(channel_);
        channel_ = nullptr;
        for (auto& [fd, w] : sockets_) {
            delete w.read;
            delete w.write;
        }
        sockets_.clear();
    }

    // Builds a fresh channel from servers_ and the options. On failure channel_ stays null and
    // error_ says why, which makes Ready false and every query kTryAgain. Bad entries are reported
    // in error_ while the good ones are still set; with no good entry the system configuration is
    // kept.
    void Init() {
        error_.clear();
        std::vector<std::string> bad;
        const std::string csv = ServersCsv(servers_, &bad);
        ares_options opts{};
        // Zero or negative options are raised to 1 so the channel still works.
        opts.timeout = std::max(1, options_.timeoutMs);
        opts.tries = std::max(1, options_.tries);
        opts.sock_state_cb = &Impl::SocketState;
        opts.sock_state_cb_data = this;
        int mask = ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_SOCK_STATE_CB;
        int status = ares_init_options(&channel_, &opts, mask);
        if (status != ARES_SUCCESS) {
            channel_ = nullptr;
            error_ = std::string("DNS resolver not available: ") + ares_strerror(status);
            return;
        }
        if (!bad.empty()) error_ = "DNS servers not understood: " + bad.front();
        if (!csv.empty()) {
            status = ares_set_servers_ports_csv(channel_, csv.c_str());
            if (status != ARES_SUCCESS)
                error_ = std::string("DNS servers not taken: ") + ares_strerror(status);
        }
    }

    // Every path either queues its answer through Answer or joins a flight, so the completion
    // never runs inside this call. Order: PTR names become reverse names, A/AAAA literals answer
    // themselves and hosts-file entries win, then the name is checked, then the cache, then an
    // outstanding flight with the same key, and only then a new query.
    int Query(const std::string& name, DnsType type, Completion done) {
        const int id = nextId_++;
        if (nextId_ <= 0) nextId_ = 1;
        // Registered before any early return so that Deliver finds the completion.
        requests_[id] = Request{std::move(done)};

        std::string qname = name;
        if (type == DnsType::kPtr) {
            qname = ReverseName(name);
            // Text that is no address gives kNoDomain without asking DNS.
            if (qname.empty()) return Answer(id, Failed(DnsStatus::kNoDomain, "not an address"));
        } else if (type == DnsType::kA || type == DnsType::kAaaa) {
            const int want = type == DnsType::kA ? AF_INET : AF_INET6;
            std::string literal = name;
            // A bracketed literal such as "[::1]" is unwrapped; a literal of the other family gets
            // kNoData, so asking kA for "::1" never queries.
            if (literal.size() > 2 && literal.front() == '[' && literal.back() == ']')
                literal = literal.substr(1, literal.size() - 2);
            if (int family = AddressFamily(literal); family != 0) {
                if (family != want) return Answer(id, Failed(DnsStatus::kNoData, "no address"));
                DnsAnswer a;
                a.status = DnsStatus::kOk;
                a.addresses.push_back(literal);
                return Answer(id, std::move(a));
            }
            // The hosts file is read only through a live channel; a name it does not list (status
            // left kTryAgain) falls through to DNS.
            if (IsDnsName(name) && channel_) {
                DnsAnswer hosts = FromHostsFile(name, want);
                if (hosts.status == DnsStatus::kOk) return Answer(id, std::move(hosts));
            }
        }
        // For PTR this checks the reverse name, while the reason quotes the name as given.
        if (!IsDnsName(qname)) {
            return Answer(id, Failed(DnsStatus::kNoDomain, "not a valid domain name: " + name));
        }
        if (!channel_) return Answer(id, Failed(DnsStatus::kTryAgain, error_));

        // Example: kMx for "Example.com." gives the key "15 example.com".
        const std::string key = std::to_string(static_cast<int>(type)) + " " + Lower(qname);
        auto cached = cache_.find(key);
        if (cached != cache_.end()) {
            // A hit returns a copy marked fromCache; a stale entry is erased and the question goes
            // to the network.
            if (cached->second.expires > Now()) {
                DnsAnswer a = cached->second.answer;
                a.fromCache = true;
                return Answer(id, std::move(a));
            }
            cache_.erase(cached);
        }
        auto flight = flights_.find(key);
        // A question already on the wire for this key only adds the id; Complete fans the one
        // answer out to every id.
        if (flight != flights_.end()) {
            flight->second.push_back(id);
            return id;
        }
        flights_[key].push_back(id);
        // c-ares holds the Flight as the callback argument until Answered takes it back and
        // deletes it.
        auto* f = new Flight{this, key, qname, type};
        ares_query(channel_, qname.c_str(), 1 /* IN */, static_cast<int>(type), &Impl::Answered, f);
        // A new query may open a socket or set a deadline, so the timer is rescheduled.
        UpdateTimer();
        return id;
    }

    // Only forgets the completion: the flight still runs and its answer may still be cached, but
    // Deliver skips the id.
    void Cancel(int id) { requests_.erase(id); }
    std::size_t Pending() const { return requests_.size(); }

    // The whole text is validated before anything changes; an equal text is a no-op and keeps the
    // cache. The new servers wait for ApplyServersIfIdle, now or after a later Deliver once no
    // flight is outstanding.
    bool SetServers(const std::string& servers) {
        std::vector<std::string> bad;
        ServersCsv(servers, &bad);
        if (!bad.empty()) return false;
        if (servers == servers_) return true;
        servers_ = servers;
        serversChanged_ = true;
        ApplyServersIfIdle();
        return true;
    }

    const std::string& Servers() const { return servers_; }
    const std::string& Error() const { return error_; }
    bool Ready() const { return channel_ != nullptr; }

  private:
    // Seconds from an arbitrary steady-clock epoch; only differences matter, for expiry.
    std::int64_t Now() const {
        if (options_.clock) return options_.clock();
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    // Looks only into the hosts file, without network; returns an empty kTryAgain answer when the
    // name is not listed. Each address is turned back into text in the entry's own family.
    DnsAnswer FromHostsFile(const std::string& name, int family) {
        DnsAnswer a;
        hostent* host = nullptr;
        if (ares_gethostbyname_file(channel_, name.c_str(), family, &host) != ARES_SUCCESS ||
            !host) {
            return a;
        }
        for (char** p = host->h_addr_list; p && *p; ++p) {
            char text[INET6_ADDRSTRLEN] = {};
            if (inet_ntop(host->h_addrtype, *p, text, sizeof text)) a.addresses.emplace_back(text);
        }
        ares_free_hostent(host);
        if (!a.addresses.empty()) a.status = DnsStatus::kOk;
        return a;
    }

    // Queues the answer of one request for delivery on the loop; returns its id.
    int Answer(int id, DnsAnswer answer) {
        ready_.emplace_back(id, std::move(answer));
        // One queued Deliver serves every answer added before it runs; the flag keeps a second one
        // from being posted.
        if (!deliverPosted_) {
            deliverPosted_ = true;
            QMetaObject::invokeMethod(
                this, [this] { Deliver(); }, Qt::QueuedConnection);
        }
        return id;
    }

    void Deliver() {
        deliverPosted_ = false;
        std::vector<std::pair<int, DnsAnswer>> batch;
        // Swapped out so answers queued by completions (new queries, cache hits) go to a later
        // Deliver instead of this loop.
        batch.swap(ready_);
        // alive_ dies with the Impl; this weak copy tells whether a completion destroyed the
        // resolver, after which no member may be touched.
        std::weak_ptr<int> alive = alive_;
        for (auto& [id, answer] : batch) {
            if (alive.expired()) return;  // a completion destroyed the resolver
            auto it = requests_.find(id);
            if (it == requests_.end()) continue;  // cancelled
            // Moved out and erased before the call, so a completion that cancels its own id or
            // starts queries sees a consistent map.
            Completion done = std::move(it->second.done);
            requests_.erase(it);
            if (done) done(answer);
        }
        // Servers changed while flights ran are applied here once all have answered.
        if (!alive.expired()) ApplyServersIfIdle();
    }

    // Takes back ownership of the Flight in every case; on destruction or cancellation no answer
    // is produced, as the requests are being dropped.
    static void Answered(void* arg, int status, int, unsigned char* abuf, int alen) {
        std::unique_ptr<Flight> f(static_cast<Flight*>(arg));
        if (f->impl->destroying_ || status == ARES_EDESTRUCTION || status == ARES_ECANCELLED)
            return;
        f->impl->Complete(*f, status, abuf, alen);
    }

    // Parsed NXDOMAIN (rcode 3) gives kNoDomain with the negative TTL; other nonzero rcodes,
    // unparsable bytes and c-ares errors without bytes give kTryAgain; rcode 0 gives kOk when any
    // record list is filled, else kNoData.
    void Complete(const Flight& f, int status, const unsigned char* abuf, int alen) {
        DnsAnswer answer;
        std::uint32_t ttl = 0;
        // ENODATA and ENOTFOUND still carry the response, whose SOA gives the negative-caching
        // time.
        const bool withBytes =
            abuf && alen > 0 &&
            (status == ARES_SUCCESS || status == ARES_ENODATA || status == ARES_ENOTFOUND);
        if (withBytes) {
            auto parsed = ParseDnsResponse(
                std::string_view(reinterpret_cast<const char*>(abuf), static_cast<size_t>(alen)),
                f.name, f.type);
            if (!parsed) {
                answer = Failed(DnsStatus::kTryAgain, "malformed DNS response for " + f.name);
            } else if (parsed->rcode == 3) {
                answer = Failed(DnsStatus::kNoDomain, "domain " + f.name + " does not exist");
                ttl = parsed->ttl;
            } else if (parsed->rcode != 0) {
                answer = Failed(DnsStatus::kTryAgain, "DNS server failure for " + f.name);
            } else {
                answer.mx = std::move(parsed->mx);
                answer.addresses = std::move(parsed->addresses);
                answer.names = std::move(parsed->names);
                answer.texts = std::move(parsed->texts);
                const bool any = !answer.mx.empty() || !answer.addresses.empty() ||
                                 !answer.names.empty() || !answer.texts.empty();
                answer.status = any ? DnsStatus::kOk : DnsStatus::kNoData;
                if (!any) answer.reason = "no record of that type for " + f.name;
                ttl = parsed->ttl;
            }
        } else {
            answer = Failed(DnsStatus::kTryAgain,
                            std::string("DNS look-up of ") + f.name + ": " + ares_strerror(status));
        }
        // kTryAgain and TTL 0 (such as a negative answer without SOA) are not cached. Example:
        // NXDOMAIN with negative TTL 300 is kept 300 s; an A record with TTL 172800 is capped at
        // 86400 s.
        if (answer.status != DnsStatus::kTryAgain && ttl > 0) Store(f.key, answer, ttl);
        auto flight = flights_.find(f.key);
        if (flight == flights_.end()) return;
        std::vector<int> ids = std::move(flight->second);
        flights_.erase(flight);
        // Every id waiting on this key gets the same answer, queued for the next Deliver.
        for (int id : ids) Answer(id, answer);
    }

    // When full, expired entries are swept first; if it is still full everything goes, so for any
    // limit above zero the size stays within cacheLimit after the insert.
    void Store(const std::string& key, const DnsAnswer& answer, std::uint32_t ttl) {
        const std::int64_t now = Now();
        if (cache_.size() >= options_.cacheLimit) {
            for (auto it = cache_.begin(); it != cache_.end();) {
                it = it->second.expires <= now ? cache_.erase(it) : std::next(it);
            }
            if (cache_.size() >= options_.cacheLimit) cache_.clear();
        }
        cache_[key] = Entry{answer, now + std::min(ttl, kMaxCacheSeconds)};
    }

    // Runs only without flights, so destroying the channel loses no question; the cache is emptied
    // since its answers came from the old servers.
    void ApplyServersIfIdle() {
        if (!serversChanged_ || !flights_.empty() || destroying_) return;
        serversChanged_ = false;
        cache_.clear();
        if (channel_) ares_destroy(channel_);
        channel_ = nullptr;
        Init();
    }

    // c-ares calls this when a socket is to be watched for reading, writing, or no longer at all.
    static void SocketState(void* data, ares_socket_t fd, int readable, int writable) {
        static_cast<Impl*>(data)->WatchSocket(fd, readable != 0, writable != 0);
    }

    // Notifiers are made lazily per fd and direction, then enabled or disabled to match; both
    // false removes the fd.
    void WatchSocket(int fd, bool readable, bool writable) {
        if (destroying_) return;
        Watch& w = sockets_[fd];
        if (!readable && !writable) {
            Drop(w.read);
            Drop(w.write);
            sockets_.erase(fd);
            return;
        }
        if (readable && !w.read) {
            w.read = new QSocketNotifier(fd, QSocketNotifier::Read, this);
            QObject::connect(w.read, &QSocketNotifier::activated, this,
                             [this, fd] { Process(fd, ARES_SOCKET_BAD); });
        }
        if (writable && !w.write) {
            w.write = new QSocketNotifier(fd, QSocketNotifier::Write, this);
            QObject::connect(w.write, &QSocketNotifier::activated, this,
                             [this, fd] { Process(ARES_SOCKET_BAD, fd); });
        }
        if (w.read) w.read->setEnabled(readable);
        if (w.write) w.write->setEnabled(writable);
    }

    // A notifier may be the one whose signal runs now: it goes when the loop is back.
    static void Drop(QSocketNotifier*& n) {
        if (!n) return;
        // Disabling stops further signals before the deferred delete runs.
        n->setEnabled(false);
        n->deleteLater();
        n = nullptr;
    }

    // ARES_SOCKET_BAD on a side means nothing is ready there; with both bad c-ares only handles
    // time-outs.
    void Process(int readFd, int writeFd) {
        if (!channel_) return;
        ares_process_fd(channel_, readFd, writeFd);
        UpdateTimer();
    }

    void UpdateTimer() {
        if (!channel_ || destroying_) return;
        timeval tv{};
        timeval* next = ares_timeout(channel_, nullptr, &tv);
        if (!next) {
            timer_.stop();
            return;
        }
        // Microseconds are rounded up so the timer never fires early: 1 s 1 µs gives 1001 ms. The
        // clamp to 1 ms..1 h keeps the value within QTimer's int.
        long ms = next->tv_sec * 1000L + (next->tv_usec + 999) / 1000;
        timer_.start(static_cast<int>(std::clamp(ms, 1L, 3600000L)));
    }

    Options options_;
    ares_channel channel_ = nullptr;
    std::string error_;
    std::string servers_;
    bool serversChanged_ = false;
    bool destroying_ = false;
    int nextId_ = 1;
    std::map<int, Request> requests_;
    std::map<std::string, std::vector<int>> flights_;
    std::map<std::string, Entry> cache_;
    std::vector<std::pair<int, DnsAnswer>> ready_;
    bool deliverPosted_ = false;
    std::map<int, Watch> sockets_;
    QTimer timer_;
    // Only its lifetime matters: Deliver watches it through a weak_ptr.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

DnsResolver::DnsResolver(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

DnsResolver::~DnsResolver() = default;

bool DnsResolver::Ready() const {
    return impl_->Ready();
}

const std::string& DnsResolver::Error() const {
    return impl_->Error();
}

int DnsResolver::Query(const std::string& name, DnsType type, Completion done) {
    return impl_->Query(name, type, std::move(done));
}

void DnsResolver::Cancel(int id) {
    impl_->Cancel(id);
}

std::size_t DnsResolver::Pending() const {
    return impl_->Pending();
}

bool DnsResolver::SetServers(const std::string& servers) {
    return impl_->SetServers(servers);
}

const std::string& DnsResolver::GetServers() const {
    return impl_->Servers();
}

}  // namespace korvane::platform
