#pragma once

#include <string>

namespace korvane::platform {

// Tells the service manager how the server is doing, when it started the server as a notify
// service: one datagram ("READY=1", "RELOADING=1", "STOPPING=1", "STATUS=...") to the socket
// named by NOTIFY_SOCKET (a path, or "@name" in the abstract namespace). Without that variable
// nothing is sent. The send never waits.
class ServiceNotifier {
  public:
    // True when the datagram was sent; false without NOTIFY_SOCKET or when the send failed.
    static bool Notify(const std::string& state);
    // The same to an explicit socket name (for tests).
    static bool NotifyTo(const std::string& socketName, const std::string& state);
};

}  // namespace korvane::platform
