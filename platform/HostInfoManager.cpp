/*
 * Wraps HostLookup so that one request is pending at a time. Start cancels the pending request and
 * hands the name or dotted address to HostLookup. On completion it converts the result into
 * entry_, records the error through HostRequestCompleted, then calls the owner's completion. The
 * shared int alive_ lets that completion notice that the owner destroyed the manager while it ran,
 * and delivering_ counts completions in progress, so the destructor can delay deleting the look-up
 * object.
 */
#include "platform/HostInfoManager.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "platform/HostLookup.h"
#include "platform/Socket.h"
#include "platform/SocketAddress.h"

namespace korvane::platform {

std::uint32_t HostEntry::GetNthINetAddress(int n) const {
    if (n < 0 || n >= GetAddressCount()) return 0;
    return addresses[static_cast<std::size_t>(n)];
}

HostInfoManager::HostInfoManager()
    : lookup_(std::make_unique<HostLookup>()), alive_(std::make_shared<int>(0)) {}

HostInfoManager::~HostInfoManager() {
    // Only an uncompleted request is still known to the look-up object; cancelling it means its
    // completion never runs.
    if (request_ != 0 && !completed_) lookup_->Cancel(request_);
    alive_.reset();
    // Inside its own completion the look-up object is still running: it goes a moment later.
    if (delivering_ > 0 && QCoreApplication::instance()) {
        HostLookup* running = lookup_.release();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [running]() { delete running; }, Qt::QueuedConnection);
    }
}

int HostInfoManager::GetHostInfoAsync(const std::string& name, Completion done) {
    return Start(name, std::move(done));
}

int HostInfoManager::GetHostInfoAsync(std::uint32_t networkAddress, Completion done) {
    return Start(INetSocketAddress::ConvertAddress(networkAddress), std::move(done));
}

int HostInfoManager::Start(const std::string& text, Completion done) {
    if (request_ != 0 && !completed_) CancelHostRequest(request_);
    if (text.empty()) {
        lastError_ = kWsaHostNotFound;
        return -1;
    }
    std::weak_ptr<int> alive = alive_;
    int id = lookup_->Start(
        text, [this, alive, done = std::move(done)](int request, const HostResult& r) {
            entry_ = HostEntry{};
            entry_.officialName = r.officialName;
            for (const std::string& a : r.addresses) {
                std::uint32_t value = INetSocketAddress::ConvertAddress(a);
                // Texts that do not convert to an address are left out.
                if (value != kAddressNone) entry_.addresses.push_back(value);
            }
            int error = r.error;
            // A look-up that succeeded but kept no address reports no data.
            if (error == 0 && entry_.addresses.empty()) error = kWsaNoData;
            HostRequestCompleted(error);
            if (!done) return;
            ++delivering_;
            done(request, error);
            // Once alive has expired, this object and its members are gone, so delivering_ must
            // not be touched.
            if (alive.expired()) return;  // the manager was destroyed by the completion
            --delivering_;
        });
    if (id == 0) {
        lastError_ = kWsaHostNotFound;
        return -1;
    }
    request_ = id;
    completed_ = false;
    return id;
}

int HostInfoManager::CancelHostRequest(int request) {
    // 0 means the pending request; if the last one already completed there is none, and the call
    // fails with the invalid-argument error.
    if (request == 0) request = completed_ ? 0 : request_;
    if (request == 0) {
        lastError_ = kWsaEInval;
        return -1;
    }
    lookup_->Cancel(request);
    if (request == request_) {
        request_ = 0;
        completed_ = true;
    }
    return 0;
}

void HostInfoManager::HostRequestCompleted(int error) {
    completed_ = true;
    request_ = 0;
    lastError_ = error;
}

int HostInfoManager::GetHostName(std::string& out, std::size_t length) {
    std::string name = HostLookup::LocalHostName(length);
    if (name.empty()) return -1;
    out = name;
    return 0;
}

std::string HostInfoManager::HostEntryToAddress(const HostEntry& entry) {
    if (entry.addresses.empty()) return {};
    return INetSocketAddress::ConvertAddress(entry.addresses.front());
}

}  // namespace korvane::platform
