#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvane::platform {

class HostLookup;

// The host record a look-up delivers: the official name, the aliases, the address type and
// length, and the IPv4 addresses in network byte order.
struct HostEntry {
    std::string officialName;
    std::vector<std::string> aliases;
    int addressType = 2;
    int addressLength = 4;
    std::vector<std::uint32_t> addresses;

    int GetAddressCount() const { return static_cast<int>(addresses.size()); }
    // The n-th address, or 0 when n is not below the count.
    std::uint32_t GetNthINetAddress(int n) const;
};

// Asynchronous host look-ups by name and by address, one pending at a time. The completion
// (the owner's "window") is called on the event loop with the request handle and the error:
// 0, or 11001 host not found, 11002 try again, 11004 no data. Without a completion the manager
// only records that the request completed. Destroying the manager cancels what is pending,
// also from inside its own completion. Nothing here waits: there are no synchronous look-ups.
class HostInfoManager {
  public:
    using Completion = std::function<void(int request, int error)>;

    HostInfoManager();
    ~HostInfoManager();
    HostInfoManager(const HostInfoManager&) = delete;
    HostInfoManager& operator=(const HostInfoManager&) = delete;

    // Starts a look-up; returns its request handle (never 0), or -1 with the last error set
    // when it cannot be started. A request still pending is cancelled first.
    int GetHostInfoAsync(const std::string& name, Completion done = nullptr);
    // The name of a network-order IPv4 address.
    int GetHostInfoAsync(std::uint32_t networkAddress, Completion done = nullptr);
    // Cancels the given request or, with 0, the pending one; -1 (10022) with neither.
    int CancelHostRequest(int request = 0);
    // Marks the pending request completed with the given error.
    void HostRequestCompleted(int error);

    bool IsCompleted() const { return completed_; }
    int GetPendingRequest() const { return request_; }
    int GetLastError() const { return lastError_; }
    const HostEntry& GetHostEntry() const { return entry_; }

    // This host's name, at most length characters; -1 on failure.
    static int GetHostName(std::string& out, std::size_t length);
    // The dotted text of the entry's first address; empty when it has none.
    static std::string HostEntryToAddress(const HostEntry& entry);

  private:
    int Start(const std::string& text, Completion done);

    std::unique_ptr<HostLookup> lookup_;
    std::shared_ptr<int> alive_;
    HostEntry entry_;
    int request_ = 0;
    bool completed_ = true;
    int lastError_ = 0;
    int delivering_ = 0;
};

}  // namespace korvane::platform
