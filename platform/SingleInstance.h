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
    // The way back to the process that sent a request. It may be kept and used later (a
    // command answers when its work has ended); the first Send answers and closes, later
    // ones do nothing. A client that has gone meanwhile is not written to. When the last
    // copy goes unanswered, the client is disconnected without a reply.
    class Reply {
      public:
        Reply() = default;
        void Send(const std::string& line) const;
        // False once answered, or when the client has gone.
        bool Open() const;

      private:
        friend class SingleInstance;
        struct State;
        explicit Reply(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    // Serves one request line; the reply's first word is "OK", "BUSY" or "ERR". It runs on
    // the loop, never inside the socket's own notification.
    using RequestHandler = std::function<void(const std::string& request, Reply reply)>;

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
    // when nothing listens there, NoAnswer when the server took the request but closed
    // without a reply or did not reply within the time.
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
