/*
 * Runs host look-ups through QHostInfo. Each Start gets an id of its own, mapped from Qt's look-up
 * id in byQtId, and OnResult turns Qt's answer into a HostResult with the socket layer's error
 * codes before calling the completion. Cancel and the destructor abort Qt's look-ups and drop
 * their entries, so a result that still arrives finds no entry and is ignored.
 */
#include "platform/HostLookup.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QHostAddress>
#include <QHostInfo>
#include <QObject>
#include <map>

namespace korvane::platform {

// Receives the completions. The look-up is started with a receiver and a slot name rather than
// a functor: an aborted functor look-up never frees its slot object.
class HostLookup::Impl : public QObject {
    Q_OBJECT
  public:
    struct Pending {
        int ownId;
        Completion completion;
    };
    std::map<int, Pending> byQtId;  // pending requests by Qt's look-up id
    int nextId = 1;

  public slots:
    void OnResult(const QHostInfo& info) {
        auto it = byQtId.find(info.lookupId());
        if (it == byQtId.end()) return;  // cancelled
        // The entry leaves the map before the completion runs, since the completion may start or
        // cancel look-ups and so change the map.
        Pending pending = std::move(it->second);
        byQtId.erase(it);
        pending.completion(pending.ownId, ToResult(info));
    }

  private:
    static HostResult ToResult(const QHostInfo& info) {
        HostResult result;
        switch (info.error()) {
            case QHostInfo::NoError:
                break;
            case QHostInfo::HostNotFound:
                result.error = 11001;
                break;
            default:
                // Any error other than host not found counts as try again.
                result.error = 11002;
                break;
        }
        if (result.error == 0) {
            result.officialName = info.hostName().toStdString();
            for (const QHostAddress& a : info.addresses()) {
                if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                    result.addresses.push_back(a.toString().toStdString());
                }
            }
            // A name with only IPv6 addresses ends here as no data.
            if (result.addresses.empty()) result.error = 11004;
        }
        return result;
    }
};

HostLookup::HostLookup() : impl_(std::make_unique<Impl>()) {}

HostLookup::~HostLookup() {
    for (const auto& [qtId, pending] : impl_->byQtId) QHostInfo::abortHostLookup(qtId);
}

int HostLookup::Start(const std::string& nameOrAddress, Completion completion) {
    if (nameOrAddress.empty()) return 0;
    int id = impl_->nextId++;
    // Keeps the ids positive, so 0 still means a look-up that was not started.
    if (impl_->nextId <= 0) impl_->nextId = 1;
    int qtId = QHostInfo::lookupHost(QString::fromStdString(nameOrAddress), impl_.get(),
                                     SLOT(OnResult(QHostInfo)));
    impl_->byQtId[qtId] = Impl::Pending{id, std::move(completion)};
    return id;
}

void HostLookup::Cancel(int requestId) {
    for (auto it = impl_->byQtId.begin(); it != impl_->byQtId.end(); ++it) {
        // Requests are matched by the id Start returned; an unknown id changes nothing.
        if (it->second.ownId != requestId) continue;
        QHostInfo::abortHostLookup(it->first);
        impl_->byQtId.erase(it);
        return;
    }
}

bool HostLookup::Pending() const {
    return !impl_->byQtId.empty();
}

std::string HostLookup::LocalHostName(std::size_t maxLength) {
    char name[256] = {};
    // One byte is held back, so the text stays terminated even when the name fills the buffer.
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    std::string result(name);
    if (result.size() > maxLength) result.resize(maxLength);
    return result;
}

bool HostLookup::IsDottedAddress(const std::string& text) {
    in_addr a{};
    return ::inet_pton(AF_INET, text.c_str(), &a) == 1;
}

}  // namespace korvane::platform

#include "HostLookup.moc"
