#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace korvane {

// Subscribe and Unsubscribe requests made by mail that wait for the address to confirm from
// its own mailbox: each has a one-time token, mailed to that address only, and lapses after
// two days. The requests live in one file of the home ("token<TAB>S|U<TAB>list<TAB>address
// <TAB>expiry" lines), replaced whole at each change.
class PendingSubscriptions {
  public:
    static constexpr std::time_t kLifetime = 2 * 24 * 3600;
    static constexpr std::size_t kMaxPending = 1000;

    struct Request {
        std::string token;
        bool subscribe = true;
        std::string group;
        std::string address;
        std::time_t expires = 0;
    };

    explicit PendingSubscriptions(std::string path) : path_(std::move(path)) {}

    // Stores a request and gives its token; empty when it could not be stored.
    std::string Add(bool subscribe, const std::string& group, const std::string& address,
                    std::time_t now);
    // The request of the token, when it has not lapsed and was made for this address (letters
    // compared without regard to case); the token is used up when it is found for it.
    std::optional<Request> Take(const std::string& token, const std::string& address,
                                std::time_t now);

  private:
    std::vector<Request> Load(std::time_t now) const;
    bool Save(const std::vector<Request>& requests) const;

    std::string path_;
};

}  // namespace korvane
