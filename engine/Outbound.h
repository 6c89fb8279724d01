#pragma once

#include <random>
#include <string>

#include "engine/NextHops.h"

namespace korvane {

namespace platform {
class DnsResolver;
}
class Setup;
class SmtpClientWnd;

// Where a message for another host goes: the domain's mail exchangers are asked of DNS, and the
// session is given the hosts to try in order (NextHops, the one place where that is decided);
// the session walks them (SmtpClientWnd), each host's addresses in turn (TcpWnd). A domain that
// does not exist, or takes no mail, returns the message at once with the reason; one that cannot
// be found now leaves it for its next attempt.
class Outbound {
  public:
    Outbound(const Setup& setup, platform::DnsResolver& dns);
    Outbound(const Outbound&) = delete;
    Outbound& operator=(const Outbound&) = delete;

    // Starts the session (set up with its message) towards the recipient's domain. The look-up
    // made for it is cancelled should the session go first.
    void Start(SmtpClientWnd& session, const std::string& domain);

    // What NextHops needs of the settings now; ownNames are the names this server answers to
    // besides its domain name.
    NextHopSettings Settings() const;
    void SetOwnNames(std::vector<std::string> names) { ownNames_ = std::move(names); }

  private:
    void Carry(SmtpClientWnd& session, const NextHopList& hops);

    const Setup& setup_;
    platform::DnsResolver& dns_;
    std::mt19937 random_;
    std::vector<std::string> ownNames_;
};

}  // namespace korvane
