#include "engine/RemoteCommands.h"

#include <optional>

#include "base/FileHelpers.h"
#include "base/Strings.h"
#include "config/Setup.h"
#include "engine/OperatorCommands.h"
#include "engine/Router.h"
#include "platform/OperatorConsole.h"

namespace korvane {

namespace {

// "1 message" / "3 messages" still waiting in a queue directory.
std::string Left(const std::string& dir) {
    std::size_t n = ListFiles(dir, "*.MSG").size();
    return std::to_string(n) + (n == 1 ? " message" : " messages");
}

// The one line that tells the client what ran, once it has ended.
std::string Finished(Router& router, int number) {
    Setup* setup = router.GetSetup();
    switch (number) {
        case command::kProcessNow:
            return "OK queue run finished; " +
                   (setup ? Left(setup->GetMailSpoolPath()) : std::string("no")) +
                   " left in the mail spool";
        case command::kProcessBad:
            return "OK bad messages requeued; " +
                   (setup ? Left(setup->GetBadMessagePath()) : std::string("no")) +
                   " left in the bad message directory";
        case command::kExit:
            return "OK the server is stopping";
        case command::kEditSetup:
            return "OK the domain set-up dialog was closed";
        case command::kEditAcctTemplates:
            return "OK the account template editor was closed";
        default:
            return text::Format("OK command %d done", number);
    }
}

}  // namespace

RemoteCommands::RemoteCommands(Router& router, platform::OperatorConsole& console)
    : router_(router), console_(console) {}

void RemoteCommands::Serve(const std::string& request, const Reply& reply) {
    if (request == "raise") {
        console_.BringToFront();
        reply("OK");
        return;
    }
    if (request.compare(0, 8, "command ") != 0) {
        reply("ERR unknown request");
        return;
    }
    std::optional<int> number = ParseCommand(request.substr(8));
    if (!number) {
        reply("ERR unknown command");
        return;
    }
    // A run already in progress (its timer's, the operator's or another client's) is not
    // joined: this client would wait for work it did not ask for, and learn nothing of it.
    bool startsRun = *number == command::kProcessNow || *number == command::kProcessBad;
    if (startsRun && router_.Busy()) {
        reply("BUSY a queue run or routing pass is in progress; try again when it has ended");
        return;
    }
    std::string reason;
    if (!router_.RunCommand(*number, &reason)) {
        reply("ERR " + reason);
        return;
    }
    if (!startsRun) {
        reply(Finished(router_, *number));
        return;
    }
    // The run goes on in steps on the loop; the answer waits for its end. The hook belongs
    // to the router, which outlives it: nothing else is captured.
    Router* router = &router_;
    const int ran = *number;
    router_.WhenIdle([router, ran, reply]() { reply(Finished(*router, ran)); });
}

}  // namespace korvane
