#pragma once

#include <memory>
#include <set>
#include <string>

#include "config/ServerContext.h"
#include "engine/OnceLines.h"
#include "services/AttachmentExtractor.h"

namespace korvane {

class Rfc822;
class MBF;
class UserListObj;
class TGroupList;
class DeliveryEffects;
class DeliveryBatch;

// What deliveries in flight share: attachment names held and automatic replies prepared but
// not yet sent. Owned by the router, kept alive by the effects that use it.
struct DeliveryInFlight {
    AttachmentExtractor::Claims claims;
    std::set<std::string> replies;  // "mailbox sender", lower case
    // Gateway domains (lower case) whose missing message directory has been reported.
    std::set<std::string> gatewaysWithoutDirectory;
    // Lines about states that last (a file that cannot be read, a gateway directory that is
    // missing), said once while they last; a round is a pass over the spool.
    OnceLines notes;
};

// The services a delivery calls besides storing its copy, in the order the router calls them
// for a local account: the forwarded copy and the automatic reply, attachment extraction, then
// (after the copy is staged) the delivery confirmation and the auto-process program. Each step
// only prepares: what it does to the world goes into the delivery's DeliveryEffects, which the
// caller stages in the copy's unit of the batch (DeliveryEffects::Stage), so it is made durable
// in the same commit as the copy. Refusals and failures are event lines.
class DeliverySteps {
  public:
    using InFlight = DeliveryInFlight;

    DeliverySteps(ServerContext server, const UserListObj& users, const TGroupList& groups,
                  std::shared_ptr<InFlight> inFlight);

    // Forwarded copy (forwarding on, address set, not refused) and automatic reply.
    void BeforeCopy(Rfc822& message, int account, DeliveryEffects& effects);

    // Extracts the message's Base64 attachments into directory (no-op when it is empty). The
    // message is re-pointed to the rewritten work file, whose path goes into rewritten (the
    // caller deletes it once converted). False, with a line, when the message has to stay in
    // the queue (nothing was changed then).
    bool Extract(Rfc822& message, const std::string& directory, const MBF& format,
                 DeliveryEffects& effects, std::string& rewritten);

    // Delivery confirmation and auto-process program.
    void AfterCopy(Rfc822& message, int account, DeliveryEffects& effects);

    // Stores a message for a gateway domain. False when the recipient's domain is no gateway.
    // True when the gateway takes it: the converted copy and effects are staged in batch as one
    // unit (the spool file goes once they are durable), or the message stays in the queue with a
    // line (a directory that cannot take it, no template, a failed extraction; a directory
    // that is missing is said once while it is). A gateway without a message directory is a
    // setting problem, said once. Mail a gateway cannot take waits, and once it has waited
    // [Queue] MaxQueueDays it is returned to its sender (staged in batch like a copy).
    bool SendToGateway(Rfc822& message, const std::string& path, DeliveryBatch& batch,
                       DeliveryEffects& effects);

  private:
    // Mail the gateway cannot take now (why, for the returned mail): the message waits, and
    // after the queue lifetime its return is staged in batch.
    bool HoldForGateway(Rfc822& message, const std::string& path, const std::string& domain,
                        const std::string& why, DeliveryBatch& batch);

    ServerContext server_;
    const UserListObj& users_;
    const TGroupList& groups_;
    std::shared_ptr<InFlight> inFlight_;
};

}  // namespace korvane
