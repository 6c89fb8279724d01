#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvane::platform {

// Result of a host look-up; error is 0 or the socket layer's code: 11001 host not found,
// 11002 try again, 11004 no data (the name exists but has no IPv4 address).
struct HostResult {
    int error = 0;
    std::string officialName;
    std::vector<std::string> addresses;  // dotted IPv4 text
};

// Asynchronous look-ups by name or by dotted address (the latter asks for the address's name);
// completions arrive on the event loop. Destroying the object cancels what is pending.
class HostLookup {
  public:
    using Completion = std::function<void(int requestId, const HostResult& result)>;

    HostLookup();
    ~HostLookup();
    HostLookup(const HostLookup&) = delete;
    HostLookup& operator=(const HostLookup&) = delete;

    // Starts a look-up; returns its id (never 0), or 0 when it cannot be started.
    int Start(const std::string& nameOrAddress, Completion completion);
    void Cancel(int requestId);
    bool Pending() const;

    // This host's name, at most maxLength characters; empty on failure.
    static std::string LocalHostName(std::size_t maxLength = 128);
    // True when text is a dotted-decimal IPv4 address.
    static bool IsDottedAddress(const std::string& text);

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace korvane::platform
