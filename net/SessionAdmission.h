#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace korvane {

// Who may hold one of the server's session places. Every session holds a place from the moment
// the registry takes it until it closes (inbound and outbound, SMTP and POP3), and three rules
// decide:
// - at most maxSessions places in all ([Network] MaxSessions, 10 by default);
// - outbound SMTP sessions take at most OutboundLimit() of them, so inbound mail and POP3 keep
//   a share: 8 of 10, and the same four fifths of a larger number;
// - one peer address holds at most maxPerAddress inbound places ([Network]
//   MaxSessionsPerAddress, 5 by default), except the server's own 127.0.0.1 and ::1, so that
//   a few addresses that connect and idle or trickle cannot lock everyone else out.
// It only counts and decides; the listeners accept and close, the router opens sessions.
class SessionAdmission {
  public:
    struct Limits {
        int maxSessions = 10;
        int maxPerAddress = 5;
    };
    enum class Verdict { kAdmitted, kSessionLimit, kAddressLimit };

    // Limits below 1 count as 1.
    void SetLimits(Limits limits);
    const Limits& GetLimits() const { return limits_; }

    // Whether a connection from address may have a place now.
    Verdict Check(const std::string& address) const;
    bool HasRoom() const { return Held() < limits_.maxSessions; }
    // The most outbound sessions that may be open at once.
    int OutboundLimit() const;

    // Place id is taken (counted in the total only), given the peer's address (counted for
    // that address too), or freed. Taking an id already held keeps one place for it.
    void Take(int id);
    void SetAddress(int id, const std::string& address);
    void Free(int id);
    void FreeAll();
    int Held() const { return static_cast<int>(places_.size()); }
    int HeldBy(const std::string& address) const;

    // True when a refusal of address at nowSeconds deserves a log line: at most one a minute
    // for each address.
    bool ShouldReport(const std::string& address, std::int64_t nowSeconds);

    // The server's own loopback addresses, never held to the per-address limit.
    static bool IsExempt(const std::string& address);

  private:
    Limits limits_;
    std::map<int, std::string> places_;  // id -> address ("" when not counted per address)
    std::map<std::string, int> perAddress_;
    std::map<std::string, std::int64_t> reported_;
};

}  // namespace korvane
