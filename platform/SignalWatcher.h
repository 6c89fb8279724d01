#pragma once

#include <functional>
#include <memory>

namespace korvane::platform {

// Turns SIGTERM, SIGINT and SIGHUP into a call on the event loop (with the signal's number), so
// the server can stop in order or read its certificate again.
// Also ignores SIGPIPE: a peer that goes away is an error result, not the end of the process.
class SignalWatcher {
  public:
    explicit SignalWatcher(std::function<void(int signal)> onSignal);
    ~SignalWatcher();
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace korvane::platform
