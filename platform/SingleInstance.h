#pragma once

#include <functional>
#include <memory>
#include <string>

namespace korvane::platform {

// One server per home directory. The running instance holds a lock file in the home and
// listens on a local socket there (owner-only); a second start hands its request over that
// socket and ends.
class SingleInstance {
  public:
    // Answers one request line; the reply's first word is "OK" or "ERR".
    using RequestHandler = std::function<std::string(const std::string& request)>;

    explicit SingleInstance(std::string home);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // True when this process now owns the home. False when another live process does
    // (a lock left by a dead process is taken over).
    bool TryAcquire();

    // Starts serving requests of later starts; false (with a reason) when the socket fails.
    bool Listen(RequestHandler handler, std::string* error);

    enum class SendResult { Answered, NoServer, NoAnswer };

    // Sends one request to the instance running in home and waits for its reply: NoServer
    // when nothing listens there, NoAnswer when the server took the request but did not
    // reply within the time (it may be waiting for its operator).
    static SendResult Send(const std::string& home, const std::string& request, std::string* reply,
                           int timeoutMs = 30000);

    // Where the socket of a home lives: in the home itself unless that path is too long for
    // a socket address, then under the temporary directory, named after the home.
    static std::string SocketPath(const std::string& home);
    static std::string LockPath(const std::string& home);

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace korvane::platform
