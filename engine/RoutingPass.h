#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/ServerContext.h"
#include "platform/FlushWorker.h"

namespace korvane {

class Setup;
class UserListObj;
class TGroupList;
class Rfc822;
class Outbound;
class DeliverySteps;
class RawListLookups;
struct DeliveryInFlight;

// The routing pass: the messages of a queue directory taken one by one, each parsed, checked
// and sent where RouteDecision says (an account's mailbox, a gateway's directory, an outbound
// session through Outbound, the unknown-user notices, the bad message directory). A pass works
// in steps of at most 128 messages and 4 ms (while connections are open, half as long as the
// loop's other work took since the last step, 0.15 to 0.75 ms, and while they keep the loop
// busy a step comes at most every 3 ms: routing is background work then), each run by
// the owner on a posted event, so the loop serves other work between them; the deliveries of
// a step are staged in a batch that the flush worker makes durable, and a message leaves its
// queue only once its copy is.
//
// One pass per directory at a time; a pass asked for a directory that has one joins it.
class RoutingPass {
  public:
    struct Collaborators {
        ServerContext server;  // program directory, configuration, event lines, file cache
        const Setup& setup;
        UserListObj& users;
        const TGroupList& groups;
        platform::FlushWorker& worker;
        // What deliveries whose side effects wait for their commit share (DeliverySteps).
        std::shared_ptr<DeliveryInFlight> inFlight;
        // Remote mail goes here; null while the network is not ready (it waits then).
        std::function<Outbound*()> outbound;
        // Asks the owner to run Step on the loop (once per request): at once (0), or after
        // delayMs milliseconds, in which the loop may sleep.
        std::function<void(int delayMs)> postStep;
        // Runs after a pass has ended (its done callbacks ran).
        std::function<void()> ended;
        // True while connections are open: every command of a session waits for the step
        // under way, so steps are shorter then (null: never).
        std::function<bool()> sessionsOpen = {};
        // The mailing lists, as the SMTP intake and the RAW converter expand them (null: a
        // message for a list goes to the unknown-user policies).
        RawListLookups* lists = nullptr;
    };

    explicit RoutingPass(Collaborators with);
    // Commits handed to the worker are finished by it; their completions reach nobody.
    ~RoutingPass();
    RoutingPass(const RoutingPass&) = delete;
    RoutingPass& operator=(const RoutingPass&) = delete;

    // Starts a pass over directory (ending in "/"), or joins the one running there; done
    // (optional) runs when it has ended and every delivery it made is durable. A directory
    // with a queue lock is left alone (done runs at once).
    void Start(const std::string& directory, std::function<void()> done = {});
    // One step of every pass; asks for another while any pass has more to route.
    void Step();
    // True while any pass, or one over directory, is under way.
    bool Running() const { return !passes_.empty(); }
    bool Running(const std::string& directory) const { return passes_.count(directory) != 0; }

  private:
    struct Pass;

    void StepPass(Pass& pass);
    void CommitBatch(Pass& pass);
    void EndIfDone(const std::string& directory);
    void RemoveOrphanQueueStates(const std::string& directory);
    void RouteOne(Pass& pass, const std::string& path);
    void RouteUnparseable(Pass& pass, const std::string& path);
    // An account's copy (index: the account RouteDecision found).
    // mark: UnreadMark() when the message's routing began.
    void RouteLocal(Pass& pass, Rfc822& message, const std::string& path, int index,
                    std::uint64_t mark);
    void RouteUnknownUser(Pass& pass, Rfc822& message, const std::string& path);
    // A message for a mailing list (dropped into the spool, or kept by an intake that could not
    // read the list then) is expanded as mail received over SMTP: one copy per member (or one for
    // the moderator), each with the list's Reply-To and notice, staged with the notices of the
    // expansion in one unit with the removal of the message.
    void RouteList(Pass& pass, Rfc822& message, const std::string& path, const std::string& list);
    // True when a file the message needs could not be read since mark (the server's
    // UnreadableFiles grew): the message waits in its queue. The file and the reason are said
    // once while they last (DeliveryInFlight::notes).
    bool Waits(std::uint64_t mark, const std::string& path);
    std::uint64_t UnreadMark() const;
    // Says a line about a state that lasts once while it lasts (key: the state).
    void ShowOnce(const std::string& key, const std::string& text);
    void RouteRemote(Pass& pass, Rfc822& message, const std::string& path);
    // Stages a copy of a message that must not be routed in the bad message directory (the
    // original goes once the copy is durable); its final name, or empty (with a line) when it
    // stays where it is.
    std::string StageInBad(Pass& pass, const std::string& path);
    // A message whose sender or recipient cannot be used (a NUL or control character, no
    // usable domain) is set aside with a line; true when it was. Otherwise a bare recipient
    // name is completed with this domain (the local rule).
    bool SetAsideDamaged(Pass& pass, Rfc822& message, const std::string& path);
    // A message whose earlier outbound attempts never finished (AttemptMarker: the server
    // stopped during each) is not tried again: it goes back to its sender like other
    // undeliverable mail (the return staged in the pass's batch), with a line; true when it
    // was taken out of routing.
    bool SetAsideUnfinished(Pass& pass, Rfc822& message, const std::string& path);
    // Offers a remote message to the gateways; true when a gateway domain took it (staged or
    // kept with a line).
    bool SendToGateway(Pass& pass, Rfc822& message, const std::string& path);
    // Carries out (delivered) or drops the side effects of a batch's deliveries.
    void FinishEffects(Pass& pass, const std::string& original, const std::string& target,
                       bool delivered);
    DeliverySteps Steps() const;
    void Show(const std::string& text) const { with_.server.Display(text); }
    void PostStep();

    Collaborators with_;
    std::map<std::string, std::unique_ptr<Pass>> passes_;  // by directory
    bool stepPosted_ = false;
    // Dropped first: no commit completion reaches a destroyed pass.
    std::unique_ptr<platform::FlushWorker::Client> flush_;
    std::chrono::steady_clock::time_point lastStepEnd_{};  // when the last step gave the loop back
    long long lastStepCpu_ = 0;  // the loop thread's processor time then (microseconds)
    bool background_ = false;    // busy sessions: the next step waits (kBackgroundGapMs)
};

}  // namespace korvane
