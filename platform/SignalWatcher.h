#pragma once

#include <functional>
#include <memory>

namespace korvane::platform {

// Turns SIGTERM and SIGINT (stop in order) and SIGHUP (reload: the lists, the TLS certificate)
// into a call on the event loop.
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
