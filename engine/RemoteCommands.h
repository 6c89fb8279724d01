#pragma once

#include <functional>
#include <string>

namespace korvane {

namespace platform {
class OperatorConsole;
}

class Router;

// Serves the requests another process hands to the running server (`korvane --command`):
// one request line in, one reply line out. A command's reply is sent when its work has
// ended, without holding up the loop meanwhile: a queue run answers once the router is idle.
// Replies begin with "OK" (followed by what ran), "BUSY" (a queue run or routing pass is
// already in progress, so nothing was started) or "ERR" (followed by the reason).
class RemoteCommands {
  public:
    // Called once per request; the client may have gone by then.
    using Reply = std::function<void(const std::string& line)>;

    RemoteCommands(Router& router, platform::OperatorConsole& console);

    // Requests: "raise" (bring the console to the front) and "command NAME|NUMBER".
    void Serve(const std::string& request, const Reply& reply);

  private:
    Router& router_;
    platform::OperatorConsole& console_;
};

}  // namespace korvane
