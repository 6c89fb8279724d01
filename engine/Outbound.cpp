#include "engine/Outbound.h"

#include <optional>
#include <utility>

#include "base/FileHelpers.h"
#include "base/Strings.h"
#include "config/Setup.h"
#include "message/HeaderEntry.h"
#include "message/Rfc822.h"
#include "net/ReturnedMail.h"
#include "net/SessionManager.h"
#include "net/SessionRegistry.h"
#include "net/SmtpClientWnd.h"
#include "platform/DnsResolver.h"
#include "platform/TextCase.h"
#include "protocol/SmtpClient.h"
#include "queue/QueueState.h"

namespace korvane {

Outbound::Outbound(const Setup& setup, platform::DnsResolver& dns, SessionManager& network,
                   ReturnedMail& returns, std::function<void()> started,
                   std::function<std::time_t()> clock)
    : setup_(setup),
      dns_(dns),
      network_(network),
      returns_(returns),
      started_(std::move(started)),
      clock_(std::move(clock)),
      random_(std::random_device{}()) {}

Outbound::~Outbound() {
    for (const auto& [id, session] : lookups_) {
        dns_.Cancel(id);
        session->SetOnDestroyed(nullptr);
    }
}

std::time_t Outbound::Now() const {
    return clock_ ? clock_() : std::time(nullptr);
}

void Outbound::Show(const std::string& text) const {
    network_.Context().server.Display(text);
}

NextHopSettings Outbound::Settings() const {
    NextHopSettings s;
    s.gateway = setup_.GetGatewayName();
    s.spoolAll = setup_.SpoolAllMail();
    s.spoolUndeliverable = setup_.SpoolUndeliverable();
    s.ownNames = ownNames_;
    s.ownNames.push_back(setup_.GetDomainName());
    return s;
}

// ---- a message for another host -----------------------------------------------------------------

std::string Outbound::HopKey(const Rfc822& message) const {
    // Messages that go to the same next hops: all of them with SpoolAllMail and a gateway,
    // else those for the same domain.
    if (setup_.SpoolAllMail() && !setup_.GetGatewayName().empty())
        return "gateway " + ToLowerAscii(setup_.GetGatewayName());
    return ToLowerAscii(message.GetRemoteHost());
}

bool Outbound::RelayLoop(const Rfc822& message, const std::string& path) {
    // A message that keeps coming back through this server is in a loop: it goes back to its
    // sender instead of round once more. The header block is the one the parse read.
    std::shared_ptr<const HeaderBlock> header = message.Header();
    if (!header) return false;
    int hops = CountOwnTraceLines(header->Lines(), setup_.GetDomainName());
    if (hops <= kMaxOwnHops) return false;
    returns_.Return(path, {}, message.GetSender(), {text::Format(text::kRelayLoop, hops)});
    return true;
}

Outbound::Result Outbound::Route(Rfc822& message, const std::string& path) {
    // A message that failed before waits for the time its retry schedule gave it.
    if (std::optional<QueueState> state = QueueState::Load(path);
        state && state->nextAttempt > static_cast<std::int64_t>(Now()))
        return Result::kLeft;
    SessionRegistry& registry = network_.Registry();
    // A session already open to the same next hop takes it after its own (up to 20 messages
    // over one connection, RSET between them).
    const std::string hopKey = HopKey(message);
    if (auto open = openHops_.find(hopKey); open != openHops_.end()) {
        auto* session = dynamic_cast<SmtpClientWnd*>(registry.Find(open->second));
        if (session && !RelayLoop(message, path) &&
            session->AddMessage(hopKey, path, message.GetSender(), message.GetRecipient()))
            return Result::kHandled;
    }
    // Outbound sessions have places of their own: a message that finds them all taken waits
    // for one, and the pass goes on to the rest (local mail is never held up behind it).
    network_.ReadLimits();
    if (!HasRoom()) {
        if (waitingSet_.insert(path).second) waiting_.push_back(path);
        return Result::kLeft;
    }
    if (RelayLoop(message, path)) return Result::kHandled;
    if (setup_.SpoolAllMail() && setup_.GetGatewayName().empty()) {
        if (!saidNoGateway_) Show(text::kNoGatewayName);
        saidNoGateway_ = true;
    } else {
        saidNoGateway_ = false;
    }
    SmtpClientWnd* session = NewSession();
    if (!session) {  // no window number free: it waits like a message without a place
        if (waitingSet_.insert(path).second) waiting_.push_back(path);
        return Result::kLeft;
    }
    if (started_) started_();
    session->SetState(1);
    session->SetSender(message.GetSender());
    if (!session->SetMessageFile(path)) {
        // Without its lock the message could be taken twice: it waits for a later pass.
        session->SetFinished(true);
        session->DisConnect();
        return Result::kLeft;
    }
    session->SetRecipient(message.GetRecipient());
    session->SetHopKey(hopKey);
    openHops_[hopKey] = session->GetTimerId();
    // The hosts come from NextHops: the gateway, the domain's mail exchangers or the domain.
    Start(*session, message.GetRemoteHost());
    return Result::kHandled;
}

SmtpClientWnd* Outbound::NewSession() {
    SessionRegistry& registry = network_.Registry();
    int number = registry.NextNumber();
    if (number == 0) return nullptr;
    auto session = std::make_unique<SmtpClientWnd>(network_.Context(), number, returns_);
    return static_cast<SmtpClientWnd*>(
        registry.Adopt(std::move(session), SessionAdmission::Pool::kOutbound));
}

int Outbound::Sessions() const {
    int n = 0;
    for (TcpWnd* s : network_.Registry().Sessions()) {
        if (s->GetRole() == TcpWnd::kRoleClient && s->GetService() == SessionService::Smtp) ++n;
    }
    return n;
}

bool Outbound::HasRoom() const {
    return network_.Registry().Admission().HasRoom(SessionAdmission::Pool::kOutbound);
}

bool Outbound::StartWaiting() {
    SessionRegistry& registry = network_.Registry();
    // Sessions gone take their next hop with them.
    for (auto it = openHops_.begin(); it != openHops_.end();) {
        auto* s = dynamic_cast<SmtpClientWnd*>(registry.Find(it->second));
        it = s && s->GetHopKey() == it->first ? std::next(it) : openHops_.erase(it);
    }
    const std::string domain = setup_.GetDomainName();
    network_.ReadLimits();
    // Each message once: one that cannot start now goes back to the end of the list.
    for (std::size_t left = waiting_.size(); left > 0 && !waiting_.empty(); --left) {
        if (!HasRoom()) return false;
        std::string path = waiting_.front();
        waiting_.pop_front();
        waitingSet_.erase(path);
        if (!FileExists(path)) continue;
        Rfc822 message(path, network_.Context().server.display);
        if (message.IsLocked() || !message.ParseMessage()) continue;  // a later pass decides
        if (EqualsNoCase(message.GetRemoteHost(), domain)) continue;
        Route(message, path);
    }
    return waiting_.empty();
}

// ---- the next hops --------------------------------------------------------------------------

void Outbound::Start(SmtpClientWnd& session, const std::string& domain) {
    NextHopList hops = NextHops(domain, Settings(), nullptr, random_);
    if (hops.verdict != NextHopList::Verdict::kNeedMx) {
        Carry(session, domain, std::move(hops));
        return;
    }
    // The answer comes later on the loop; a session gone meanwhile cancels it.
    Ask(session, {{domain, platform::DnsType::kMx}},
        [this, domain](SmtpClientWnd& waiting, std::vector<platform::DnsAnswer> answers) {
            Carry(waiting, domain, NextHops(domain, Settings(), &answers[0], random_));
        });
}

void Outbound::Ask(SmtpClientWnd& session,
                   std::vector<std::pair<std::string, platform::DnsType>> questions,
                   std::function<void(SmtpClientWnd&, std::vector<platform::DnsAnswer>)> then) {
    struct Asked {
        std::vector<int> ids;
        std::vector<platform::DnsAnswer> answers;
        std::size_t left = 0;
    };
    auto asked = std::make_shared<Asked>();
    asked->answers.resize(questions.size());
    asked->left = questions.size();
    SmtpClientWnd* waiting = &session;
    session.SetOnDestroyed([this, asked] {
        for (int id : asked->ids) {
            dns_.Cancel(id);
            lookups_.erase(id);
        }
    });
    auto shared = std::make_shared<decltype(then)>(std::move(then));
    for (std::size_t i = 0; i < questions.size(); ++i) {
        auto id = std::make_shared<int>(0);
        *id = dns_.Query(questions[i].first, questions[i].second,
                         [this, waiting, asked, shared, i, id](const platform::DnsAnswer& a) {
                             lookups_.erase(*id);
                             asked->answers[i] = a;
                             if (--asked->left > 0) return;
                             waiting->SetOnDestroyed(nullptr);
                             (*shared)(*waiting, std::move(asked->answers));
                         });
        asked->ids.push_back(*id);
        lookups_[*id] = waiting;
    }
}

std::vector<std::string> Outbound::OwnAddresses() const {
    std::vector<std::string> own = network_.SmtpAddressesAt(setup_.GetRemoteSmtpPort());
    // The address the server is known by (behind a NAT, its public one) when it takes SMTP
    // connections on that port at all.
    const std::string domainIp = setup_.GetDomainIp();
    if (!own.empty() && !domainIp.empty()) own.push_back(domainIp);
    return own;
}

void Outbound::Carry(SmtpClientWnd& session, const std::string& domain, NextHopList hops) {
    if (hops.NeedsAddresses()) {
        // The exchangers' addresses first (both families, all at once): one of them may be this
        // server, which leaves it and those behind it out.
        std::vector<std::pair<std::string, platform::DnsType>> questions;
        std::vector<std::size_t> asked;
        for (std::size_t i = 0; i < hops.hosts.size(); ++i) {
            if (hops.preferences[i] < 0) continue;
            questions.push_back({hops.hosts[i], platform::DnsType::kAaaa});
            questions.push_back({hops.hosts[i], platform::DnsType::kA});
            asked.push_back(i);
        }
        Ask(session, std::move(questions),
            [this, domain, hops, asked](SmtpClientWnd& waiting,
                                        std::vector<platform::DnsAnswer> answers) mutable {
                std::vector<std::optional<platform::HostAddresses>> addresses(hops.hosts.size());
                for (std::size_t k = 0; k < asked.size(); ++k) {
                    platform::HostAddresses a;
                    const platform::DnsAnswer& six = answers[2 * k];
                    const platform::DnsAnswer& four = answers[2 * k + 1];
                    a.six = six.addresses;
                    a.four = four.addresses;
                    for (const platform::DnsAnswer* x : {&six, &four}) {
                        if (a.error.empty() && x->status != platform::DnsStatus::kOk &&
                            x->status != platform::DnsStatus::kNoData)
                            a.error = x->reason.empty() ? "no answer" : x->reason;
                    }
                    addresses[asked[k]] = std::move(a);
                }
                NextHopSettings settings = Settings();
                settings.ownAddresses = OwnAddresses();
                Carry(waiting, domain,
                      LeaveOutThisServer(domain, std::move(hops), addresses, settings));
            });
        return;
    }
    switch (hops.verdict) {
        case NextHopList::Verdict::kTry:
            session.SetHops(std::move(hops.hosts), std::move(hops.addresses));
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
