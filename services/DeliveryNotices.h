#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/ServerContext.h"
#include "queue/StagedFile.h"

namespace korvane {

class Rfc822;
class UserListObj;
class TGroupList;

// Forwarded copies and delivery confirmations of a local delivery, written as RAW files for
// the converter. Each writer returns the RAW file prepared under a temporary name in the RAW
// directory (null when nothing is to be sent or it could not be written); the router gives it
// its name once the delivery it belongs to is durable (DeliveryEffects).
//
// Forwarding trail: every forwarded copy carries one "X-Flag=Forwarded-By <address>" line per
// account it has passed through (the converter writes each as the header
// "X-Flag: Forwarded-By <address>"), the trail of the message it copies followed by the
// account that forwards it. A copy never goes to an account already on its trail, so two
// accounts forwarding to each other, or a longer ring, end after one round.
class DeliveryNotices {
  public:
    static constexpr const char* kTrailFlag = "Forwarded-By";
    // Longest trail followed; a copy that would pass through more accounts is not made.
    static constexpr std::size_t kMaxTrail = 32;

    // True when the message asks for a delivery confirmation, with the address in address:
    // a non-empty "Return-Receipt-To: " header first, else a header line beginning
    // "X-Flag: Confirm_Delivery" (any case), which means the sender. False (address empty)
    // otherwise, also when the message file cannot be read.
    static bool ConfirmDelivery(const Rfc822& message, std::string& address);

    // The confirmation for address. Nothing for the server's own mail (sender "Korvane@...").
    // An empty sender becomes "BadMessageQueue@<domain>" in the message for the rest of the
    // delivery.
    static std::unique_ptr<StagedFile> SendDeliveryConfirmation(const ServerContext& server,
                                                                Rfc822& message,
                                                                std::string_view address,
                                                                std::string_view domain);

    // A forwarded copy for address: the notice lines, "[Original Message Follows]" and the
    // whole message file unchanged. trail is the message's trail with the forwarding account
    // added. Nothing for the server's own mail; an empty sender is replaced as above.
    static std::unique_ptr<StagedFile> SpawnCarbonCopy(const ServerContext& server, Rfc822& message,
                                                       std::string_view address,
                                                       const std::vector<std::string>& trail);

    // The accounts a message has passed through, from its "X-Flag: Forwarded-By" headers.
    static std::vector<std::string> ForwardTrail(const Rfc822& message);

    // Why a copy of the message for the account `from` (index, canonical address) may not go
    // to address, or empty when it may: the account itself, the server account, a local
    // list, an account already on the trail, a trail too long. address is translated through
    // the alias table first.
    static std::string ForwardRefusal(const std::string& address, int from,
                                      const std::vector<std::string>& trail,
                                      const UserListObj& users, const TGroupList& groups,
                                      std::string_view domain);

    // Why a confirmation may not go to address, or empty when it may: a local list or the
    // server account (a list post asking for a receipt would answer every member's copy).
    static std::string ConfirmRefusal(const std::string& address, const UserListObj& users,
                                      const TGroupList& groups, std::string_view domain);
};

}  // namespace korvane
