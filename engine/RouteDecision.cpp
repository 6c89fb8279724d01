#include "engine/RouteDecision.h"

#include "platform/TextCase.h"

namespace korvane {

RouteDecision DecideRoute(const std::string& sender, const std::string& recipient,
                          const std::string& recipientDomain, const std::string& localDomain,
                          const RouteTables& tables, const std::string& replyTo) {
    RouteDecision d;
    // Each look-up that met a table it could not read leaves the message waiting for it.
    auto unreadable = [&tables, &d]() {
        if (!tables.unreadable || !tables.unreadable()) return false;
        d = RouteDecision{RouteKind::kWait, -1, {}};
        return true;
    };
    const bool suppressed = tables.suppressed && tables.suppressed(sender);
    if (unreadable()) return d;
    if (suppressed) {
        d.kind = RouteKind::kSuppressed;
        return d;
    }
    if (!EqualsNoCase(recipientDomain, localDomain)) {
        const bool gateway = tables.gateway && tables.gateway(recipientDomain);
        if (unreadable()) return d;
        d.kind = gateway ? RouteKind::kGateway : RouteKind::kRemote;
        return d;
    }
    // A list's copy names the list as its Reply-To; it is never expanded again.
    auto isList = [&](const std::string& address) {
        if (!tables.list || !tables.list(address)) return false;
        return replyTo.empty() || !tables.list(replyTo);
    };
    d.account = tables.account ? tables.account(recipient) : -1;
    if (d.account < 0 && isList(recipient)) {
        d.kind = RouteKind::kList;
        d.list = recipient;
        return d;
    }
    if (d.account < 0 && tables.alias) {
        // An alias of an account or a list, as mail received over SMTP has it translated.
        const std::string target = tables.alias(recipient);
        if (unreadable()) return d;
        if (!target.empty() && !EqualsNoCase(target, recipient)) {
            if (tables.account) d.account = tables.account(target);
            if (d.account < 0 && isList(target)) {
                d.kind = RouteKind::kList;
                d.list = target;
                return d;
            }
        }
    }
    if (unreadable()) return d;
    d.kind = d.account >= 0 ? RouteKind::kLocal : RouteKind::kUnknown;
    return d;
}

}  // namespace korvane
