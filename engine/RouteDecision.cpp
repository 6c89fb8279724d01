#include "engine/RouteDecision.h"

#include "platform/TextCase.h"

namespace korvane {

RouteDecision DecideRoute(const std::string& sender, const std::string& recipient,
                          const std::string& recipientDomain, const std::string& localDomain,
                          const RouteTables& tables) {
    RouteDecision d;
    if (tables.suppressed && tables.suppressed(sender)) {
        d.kind = RouteKind::kSuppressed;
        return d;
    }
    if (!EqualsNoCase(recipientDomain, localDomain)) {
        d.kind = tables.gateway && tables.gateway(recipientDomain) ? RouteKind::kGateway
                                                                   : RouteKind::kRemote;
        return d;
    }
    d.account = tables.account ? tables.account(recipient) : -1;
    if (d.account < 0 && tables.alias) {
        // An alias of an account, as mail received over SMTP has it translated.
        const std::string target = tables.alias(recipient);
        if (!target.empty() && !EqualsNoCase(target, recipient) && tables.account)
            d.account = tables.account(target);
    }
    d.kind = d.account >= 0 ? RouteKind::kLocal : RouteKind::kUnknown;
    return d;
}

}  // namespace korvane
