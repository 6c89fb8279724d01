#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "net/SessionManager.h"

namespace korvane {

// What "korvane check-config" finds in a home: every setting in effect with its source (the
// file or the default), the listeners with their TLS, and the problems, each a warning (the
// server runs, but not as the operator may think: a value it cannot use, a directory it will
// make, a key or section that is no setting) or an error (it cannot do what it is set to: a
// value its setting cannot take, an unreadable configuration or certificate, a listen address
// that is not this host's, a listener that cannot be opened, an open relay, an unknown user to
// run as, a file or directory of the home that the user it runs as cannot read or write).
// It only reads: nothing in the home is written or created, so it is safe beside a running
// server.
struct ConfigCheckResult {
    std::string text;
    int errors = 0;
    int warnings = 0;
};

class ConfigCheck {
  public:
    // One listener as the server has it, or as a trial bind finds it: which and, when it
    // failed, why (empty: open, or could be opened).
    using Listener = ListenerState;
    // The listeners: asked of the running server, or tried here when none runs.
    using ListenerProbe = std::function<std::vector<Listener>()>;
    // What auto-detection would choose for the domain's name and address (empty: it finds
    // none), as start-up detects them.
    struct Detected {
        std::string name;
        std::string ip;
    };
    using Detector = std::function<Detected()>;

    // home ends in "/".
    explicit ConfigCheck(std::string home);
    // notAsServiceUser: why the check could not run as the user the server runs as (empty:
    // it runs as that user, or as its starter when the home names none); the files of the home
    // are checked for the user the check runs as. running: the listeners are the running
    // server's (else trial binds).
    // detect: asked once; its values are shown beside the domain's name and address, and used
    // where the server would use them (a null detector: nothing is detected).
    ConfigCheckResult Run(const ListenerProbe& listeners, const std::string& notAsServiceUser = {},
                          bool running = false, const Detector& detect = nullptr) const;
    // Whether a RelayNetworks entry lets strangers relay: a network wider than a /16 of IPv4
    // or a /32 of IPv6 that is not loopback, private, shared or link-local.
    static bool IsOpenRelay(std::string_view network);

    // Trial binds of every listener the configuration asks for (each closed again at once).
    static std::vector<Listener> TryListeners(const std::string& home);
    // The running server's listeners as one reply line of the single-instance channel, and
    // back.
    static std::string ListenerReport(const std::vector<Listener>& listeners);
    static std::vector<Listener> ParseListenerReport(const std::string& line);
    // True when the address text is an address of one of this host's interfaces.
    static bool IsLocalAddress(const std::string& ip);

  private:
    std::string home_;
};

}  // namespace korvane
