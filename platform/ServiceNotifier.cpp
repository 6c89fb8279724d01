/*
 * Sends the state text as one datagram to the socket named by NOTIFY_SOCKET. The Unix socket
 * address is built by hand so that both file paths and abstract "@" names work.
 */
#include "platform/ServiceNotifier.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace korvane::platform {

bool ServiceNotifier::Notify(const std::string& state) {
    const char* name = std::getenv("NOTIFY_SOCKET");
    if (!name || !*name) return false;
    return NotifyTo(name, state);
}

bool ServiceNotifier::NotifyTo(const std::string& socketName, const std::string& state) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The name must leave room for a terminating NUL. Only names starting with "/" or "@" are
    // accepted.
    if (socketName.empty() || socketName.size() >= sizeof address.sun_path) return false;
    if (socketName.front() != '/' && socketName.front() != '@') return false;
    std::memcpy(address.sun_path, socketName.data(), socketName.size());
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socketName.size());
    // For "@abc" the address bytes become NUL 'a' 'b' 'c' and the length is offsetof(sun_path) +
    // 4. For a path the length also counts the NUL.
    if (socketName.front() == '@') {
        address.sun_path[0] = '\0';  // the abstract namespace: no terminating NUL counted
    } else {
        ++length;
    }
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ssize_t sent = ::sendto(fd, state.data(), state.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                            reinterpret_cast<sockaddr*>(&address), length);
    ::close(fd);
    // A datagram only partly sent counts as a failure.
    return sent == static_cast<ssize_t>(state.size());
}

}  // namespace korvane::platform
