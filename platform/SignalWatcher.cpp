/*
 * Turns signals into event-loop calls through a pipe. The handler writes the signal number as one
 * byte, and a socket notifier on the read end drains the bytes on the loop and calls the stored
 * callback once for each.
 */
#include "platform/SignalWatcher.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>

namespace korvane::platform {

namespace {

// The pipe is shared by all watchers in the process, created once and left open after a watcher is
// destroyed.
int g_pipe[2] = {-1, -1};

// Only write() runs here. The write end is nonblocking, so when the pipe is full the byte is
// dropped instead of blocking.
void OnSignal(int signal) {
    unsigned char byte = static_cast<unsigned char>(signal);
    if (g_pipe[1] >= 0) {
        [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &byte, 1);
    }
}

}  // namespace

class SignalWatcher::Impl {
  public:
    std::function<void(int)> onSignal;
    std::unique_ptr<QSocketNotifier> notifier;
};

SignalWatcher::SignalWatcher(std::function<void(int signal)> onSignal)
    : impl_(std::make_unique<Impl>()) {
    impl_->onSignal = std::move(onSignal);
    ::signal(SIGPIPE, SIG_IGN);
    // If the pipe cannot be made, no handlers are installed and the three signals keep their
    // previous behaviour.
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    impl_->notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    Impl* impl = impl_.get();
    QObject::connect(impl_->notifier.get(), &QSocketNotifier::activated, impl_->notifier.get(),
                     [impl]() {
                         unsigned char byte = 0;
                         // Reading continues until the nonblocking pipe is empty, so signals that
                         // arrive before one activation are all delivered.
                         while (::read(g_pipe[0], &byte, 1) == 1) {
                             if (impl->onSignal) impl->onSignal(byte);
                         }
                     });
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);
}

SignalWatcher::~SignalWatcher() {
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
    impl_->notifier.reset();
}

}  // namespace korvane::platform
