#include "engine/Outbound.h"

#include "config/Setup.h"
#include "net/SmtpClientWnd.h"
#include "platform/DnsResolver.h"

namespace korvane {

Outbound::Outbound(const Setup& setup, platform::DnsResolver& dns)
    : setup_(setup), dns_(dns), random_(std::random_device{}()) {}

NextHopSettings Outbound::Settings() const {
    NextHopSettings s;
    s.gateway = setup_.GetGatewayName();
    s.spoolAll = setup_.SpoolAllMail();
    s.spoolUndeliverable = setup_.SpoolUndeliverable();
    s.ownNames = ownNames_;
    s.ownNames.push_back(setup_.GetDomainName());
    return s;
}

void Outbound::Start(SmtpClientWnd& session, const std::string& domain) {
    NextHopList hops = NextHops(domain, Settings(), nullptr, random_);
    if (hops.verdict != NextHopList::Verdict::kNeedMx) {
        Carry(session, hops);
        return;
    }
    // The answer comes later on the loop; a session gone meanwhile cancels it.
    SmtpClientWnd* waiting = &session;
    const int id = dns_.Query(domain, platform::DnsType::kMx,
                              [this, waiting, domain](const platform::DnsAnswer& mx) {
                                  waiting->SetOnDestroyed(nullptr);
                                  Carry(*waiting, NextHops(domain, Settings(), &mx, random_));
                              });
    session.SetOnDestroyed([dns = &dns_, id] { dns->Cancel(id); });
}

void Outbound::Carry(SmtpClientWnd& session, const NextHopList& hops) {
    switch (hops.verdict) {
        case NextHopList::Verdict::kTry:
            session.SetHops(hops.hosts);
            session.ConnectNextHop();
            return;
        case NextHopList::Verdict::kReturn:
            session.Note(hops.reason + "\r\n");
            session.RouteBack();
            session.SetFinished(true);
            session.DisConnect();
            return;
        case NextHopList::Verdict::kTryLater:
        case NextHopList::Verdict::kNeedMx:
            session.Note(hops.reason + "\r\n");
            session.TryLater(hops.reason);
            return;
    }
}

}  // namespace korvane
