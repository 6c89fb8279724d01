#include "platform/HostLookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QHostAddress>
#include <QHostInfo>
#include <QObject>
#include <map>

namespace korvane::platform {

class HostLookup::Impl {
  public:
    QObject context;                 // completions stop when it goes
    std::map<int, int> qtIdByOwnId;  // pending requests
    int nextId = 1;
};

HostLookup::HostLookup() : impl_(std::make_unique<Impl>()) {}

HostLookup::~HostLookup() {
    for (const auto& [own, qt] : impl_->qtIdByOwnId) QHostInfo::abortHostLookup(qt);
}

int HostLookup::Start(const std::string& nameOrAddress, Completion completion) {
    if (nameOrAddress.empty()) return 0;
    int id = impl_->nextId++;
    if (impl_->nextId <= 0) impl_->nextId = 1;
    Impl* impl = impl_.get();
    int qtId = QHostInfo::lookupHost(
        QString::fromStdString(nameOrAddress), &impl_->context,
        [impl, id, completion = std::move(completion)](const QHostInfo& info) {
            if (impl->qtIdByOwnId.erase(id) == 0) return;  // cancelled
            HostResult result;
            switch (info.error()) {
                case QHostInfo::NoError:
                    break;
                case QHostInfo::HostNotFound:
                    result.error = 11001;
                    break;
                default:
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
                if (result.addresses.empty()) result.error = 11004;
            }
            completion(id, result);
        });
    impl_->qtIdByOwnId[id] = qtId;
    return id;
}

void HostLookup::Cancel(int requestId) {
    auto it = impl_->qtIdByOwnId.find(requestId);
    if (it == impl_->qtIdByOwnId.end()) return;
    QHostInfo::abortHostLookup(it->second);
    impl_->qtIdByOwnId.erase(it);
}

bool HostLookup::Pending() const {
    return !impl_->qtIdByOwnId.empty();
}

std::string HostLookup::LocalHostName(std::size_t maxLength) {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    std::string result(name);
    if (result.size() > maxLength) result.resize(maxLength);
    return result;
}

std::string HostLookup::ResolveNow(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) return {};
    char text[INET_ADDRSTRLEN] = {};
    auto* sin = reinterpret_cast<sockaddr_in*>(res->ai_addr);
    ::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text);
    ::freeaddrinfo(res);
    return text;
}

bool HostLookup::IsDottedAddress(const std::string& text) {
    in_addr a{};
    return ::inet_pton(AF_INET, text.c_str(), &a) == 1;
}

}  // namespace korvane::platform
