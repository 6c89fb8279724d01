#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace korvane {

// Who may hold one of the server's session places, and how long an inbound session that has
// not got going may keep its place. Every session holds a place from the moment the registry
// takes it until it closes, in one of two pools that never lend to each other:
// - inbound places, for the sessions a listener accepts (SMTP, POP3, their TLS and submission
//   ports): at most maxSessions ([Network] MaxSessions, 100 by default), and at most
//   maxPerAddress of them for one peer address ([Network] MaxSessionsPerAddress, 5), except
//   the server's own 127.0.0.1 and ::1, so that a few addresses cannot take them all;
// - the server's own connections: outbound SMTP sessions, at most maxOutbound of them
//   ([Network] MaxOutboundSessions, 20), and the POP3 collector (one at a time). Clients that
//   fill the inbound places hold up neither the mail going out nor the collection.
// While fewer than a fifth of the inbound places are free, an inbound session that is still in
// its TLS handshake, has sent no command yet, or has neither a mail transaction open nor logged
// in keeps its place only briefly (IdleLimit); otherwise RFC 5321's five minutes stand.
// It only counts and decides; the listeners accept and close, the router opens sessions, and
// each session holds its own idle time against IdleLimit.
class SessionAdmission {
  public:
    struct Limits {
        int maxSessions = 100;
        int maxPerAddress = 5;
        int maxOutbound = 20;
    };
    enum class Verdict { kAdmitted, kSessionLimit, kAddressLimit };
    enum class Pool { kInbound, kOutbound, kCollector };
    // How far an inbound session has got.
    enum class Stage {
        kHandshake,      // its TLS handshake is not done
        kNoCommand,      // no complete command line yet
        kNoTransaction,  // commands, but no mail transaction open and no login
        kEngaged,        // a mail transaction open, or logged in
    };

    // Seconds without progress a session may stay: the usual, and while the inbound places
    // are nearly all taken, for each stage that has not got going.
    static constexpr int kIdleSeconds = 300;
    static constexpr int kHandshakeSeconds = 10;
    static constexpr int kFirstCommandSeconds = 30;
    static constexpr int kCommandSeconds = 10;
    // Commands that change nothing (NOOP, RSET, HELP, VRFY and the like) restart the idle time
    // only up to this many in a row.
    static constexpr int kIdleCommandsAllowed = 10;

    // Limits below 1 count as 1.
    void SetLimits(Limits limits);
    const Limits& GetLimits() const { return limits_; }

    // Whether an inbound connection from address may have a place now.
    Verdict Check(const std::string& address) const;
    // Whether a session of the pool may have a place now (the collector: when none is open).
    bool HasRoom(Pool pool) const;
    // True while fewer than a fifth of the inbound places are free.
    bool UnderPressure() const;
    // The seconds without progress an inbound session at this stage may keep its place now.
    int IdleLimit(Stage stage) const;

    // Place id is taken in a pool, given the peer's address (an inbound place counted for that
    // address too), or freed. Taking an id already held keeps one place for it.
    void Take(int id, Pool pool = Pool::kInbound);
    void SetAddress(int id, const std::string& address);
    void Free(int id);
    void FreeAll();
    int Held(Pool pool) const { return held_[static_cast<int>(pool)]; }
    int HeldBy(const std::string& address) const;

    // True when a refusal of address at nowSeconds deserves a log line: at most one a minute
    // for each address.
    bool ShouldReport(const std::string& address, std::int64_t nowSeconds);

    // The server's own loopback addresses, never held to the per-address limit.
    static bool IsExempt(const std::string& address);

  private:
    struct Place {
        Pool pool = Pool::kInbound;
        std::string address;  // "" when not counted per address
    };
    Limits limits_;
    std::map<int, Place> places_;
    int held_[3] = {0, 0, 0};
    std::map<std::string, int> perAddress_;
    std::map<std::string, std::int64_t> reported_;
};

}  // namespace korvane
