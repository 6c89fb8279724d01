#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace korvane::platform {

// Plays the part of a window on the event loop: events posted to it are handled in the order
// they were posted, and its timers are known by the ids the owner gives them. Destroying the
// window drops its pending events and stops its timers, so no handler ever runs for an owner
// that is gone.
class MessageWindow {
  public:
    using MessageHandler =
        std::function<void(int message, std::uintptr_t wParam, std::intptr_t lParam)>;
    using TimerHandler = std::function<void(int timerId)>;

    MessageWindow(MessageHandler onMessage, TimerHandler onTimer);
    ~MessageWindow();
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;

    // Queues an event for this window; it is handled after every event posted before it.
    void Post(int message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);

    // Starts (or restarts) the timer with this id; false when the loop refused it.
    bool SetTimer(int timerId, int periodMs);
    void KillTimer(int timerId);
    bool HasTimer(int timerId) const;

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace korvane::platform
