// The service manager's notification: one datagram to the named socket (a path or an abstract
// name), nothing at all without one.
#include "platform/ServiceNotifier.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "TestHome.h"

namespace korvane::platform {
namespace {

// A datagram socket bound to a name ("@..." abstract); Receive takes what arrived.
class Listener {
  public:
    // A name that starts with '@' is bound as an abstract address: its first byte becomes NUL and
    // the length counts no terminator. A path gets one extra byte for its terminating NUL. The
    // socket is non-blocking, so Receive returns an empty string at once when nothing has arrived.
    explicit Listener(const std::string& name) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path, name.data(), name.size());
        if (name.front() == '@') a.sun_path[0] = '\0';
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a),
               static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() +
                                      (name.front() == '@' ? 0 : 1)));
    }
    ~Listener() { ::close(fd_); }
    std::string Receive() {
        char buf[256];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    }

  private:
    int fd_;
};

TEST(ServiceNotifier, SendsOneDatagramToTheNamedSocket) {
    test::TestHome home;
    const std::string path = home.At("notify");
    Listener byPath(path);
    // NotifyTo sends to the name it is given, and success means one datagram with exactly that
    // text.
    EXPECT_TRUE(ServiceNotifier::NotifyTo(path, "READY=1"));
    EXPECT_EQ(byPath.Receive(), "READY=1");

    const std::string abstract = "@korvane-test-" + std::to_string(::getpid());
    Listener byName(abstract);
    ::setenv("NOTIFY_SOCKET", abstract.c_str(), 1);
    EXPECT_TRUE(ServiceNotifier::Notify("STOPPING=1"));
    EXPECT_EQ(byName.Receive(), "STOPPING=1");

    ::unsetenv("NOTIFY_SOCKET");
    // With the variable unset, Notify sends nothing and reports false.
    EXPECT_FALSE(ServiceNotifier::Notify("READY=1"));
    // A relative name is refused, and so is a path where nothing is bound.
    EXPECT_FALSE(ServiceNotifier::NotifyTo("relative/name", "READY=1"));
    EXPECT_FALSE(ServiceNotifier::NotifyTo(home.At("nobody-listens"), "READY=1"));
}

}  // namespace
}  // namespace korvane::platform
