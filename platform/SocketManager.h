#pragma once

#include <string>

namespace korvane::platform {

// What the socket start-up reports about the system's sockets.
struct SocketInfo {
    int version = 0;           // major + 256 * minor, as granted
    int highVersion = 0;       // the highest the system offers
    std::string description;   // at most 256 characters: what "Ready Using: %s" shows
    std::string systemStatus;  // at most 128 characters
    int maxSockets = 0;
    int maxUdpDatagram = 0;
};

// Start-up and clean-up of the socket system. Here the system's sockets need no start-up, so
// Startup always succeeds; the count of start-ups is kept so that every one is matched by a
// clean-up, and the description names the sockets in use.
class SocketManager {
  public:
    SocketManager(int major, int minor, bool startNow = false);
    ~SocketManager();
    SocketManager(const SocketManager&) = delete;
    SocketManager& operator=(const SocketManager&) = delete;

    // 0 on success, -1 on failure (the result is kept).
    int Startup();
    int ShutDown();

    const SocketInfo& GetSocketInfo() const { return info_; }
    int GetStartupCount() const { return startups_; }
    int GetLastResult() const { return lastResult_; }
    int GetLastError() const { return lastError_; }
    int GetRequestedMajor() const { return major_; }
    int GetRequestedMinor() const { return minor_; }

  private:
    int major_;
    int minor_;
    SocketInfo info_;
    int lastResult_ = 0;
    int startups_ = 0;
    int lastError_ = 0;
};

}  // namespace korvane::platform
