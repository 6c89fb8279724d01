/*
 * Keeps each live session under its window number and defers destroying a session that ends:
 * Release moves it to a released list and posts a message to the registry's own message window,
 * whose handler empties that list on a later turn of the loop. The same window carries operator
 * close requests, matched by number and serial, so a request never reaches a later holder of the
 * number. Adopt and Release keep the admission places in step with the map, one place per number.
 */
#include "net/SessionRegistry.h"

#include "net/TcpWnd.h"
#include "platform/MessageWindow.h"

namespace korvane {

namespace {
constexpr int kDestroyReleased = 1;
constexpr int kOperatorClose = 2;  // wParam: the serial, lParam: the number
}  // namespace

SessionRegistry::SessionRegistry()
    : window_(std::make_unique<platform::MessageWindow>(
          [this](int message, std::uintptr_t wParam, std::intptr_t lParam) {
              // This runs from the posted message, so the session that called Release has already
              // returned from its own callback when it is destroyed.
              if (message == kDestroyReleased) DestroyReleased();
              if (message != kOperatorClose) return;
              // A request whose number now belongs to a newer session fails the serial check and
              // is dropped.
              if (TcpWnd* session = Find(static_cast<int>(lParam), wParam)) {
                  session->OperatorClose();
              }
          },
          nullptr)) {}

SessionRegistry::~SessionRegistry() {
    // Cleared first, so destroying every session at shutdown reports nothing through the callback.
    onGone_ = nullptr;
    DestroyAll();
    window_.reset();
}

int SessionRegistry::NextNumber() {
    for (int tries = 0; tries < kMaxNumber; ++tries) {
        // Wraps after kMaxNumber: 999 gives 1000, 1000 gives 1; the loop tries each of the 1000
        // numbers at most once before giving up with 0.
        lastNumber_ = lastNumber_ >= kMaxNumber ? 1 : lastNumber_ + 1;
        if (sessions_.count(lastNumber_) == 0) return lastNumber_;
    }
    return 0;
}

TcpWnd* SessionRegistry::Adopt(std::unique_ptr<TcpWnd> session, SessionAdmission::Pool pool) {
    if (!session) return nullptr;
    TcpWnd* raw = session.get();
    // When the number is still held (fresh is false), the old holder is moved to the released list
    // and destroyed later, never in place.
    auto [it, fresh] = sessions_.try_emplace(raw->GetTimerId(), nullptr);
    if (!fresh) {  // a stale holder of the number goes
        released_.push_back(std::move(it->second));
        window_->Post(kDestroyReleased);
    }
    it->second = std::move(session);
    admission_.Free(raw->GetTimerId());  // a stale holder's place goes with it
    admission_.Take(raw->GetTimerId(), pool);
    return raw;
}

void SessionRegistry::Release(TcpWnd& session) {
    auto it = sessions_.find(session.GetTimerId());
    // The pointer must match, so a stale holder or a later session with the same number is not
    // removed by mistake.
    if (it == sessions_.end() || it->second.get() != &session) return;
    admission_.Free(it->first);
    // Only moved here, since the caller may be a method of this very session.
    released_.push_back(std::move(it->second));
    sessions_.erase(it);
    window_->Post(kDestroyReleased);
}

void SessionRegistry::DestroyReleased() {
    if (released_.empty()) return;
    std::vector<std::unique_ptr<TcpWnd>> gone;
    // Swapped out before clearing, so a destructor that releases or adopts works on the fresh list
    // rather than the one being cleared.
    gone.swap(released_);
    gone.clear();
    if (onGone_) onGone_();
}

void SessionRegistry::DestroyAll() {
    admission_.FreeAll();
    // The same swap guards the map against changes made while its sessions are destroyed.
    std::map<int, std::unique_ptr<TcpWnd>> live;
    live.swap(sessions_);
    live.clear();
    std::vector<std::unique_ptr<TcpWnd>> gone;
    gone.swap(released_);
    gone.clear();
}

TcpWnd* SessionRegistry::Find(int number) const {
    auto it = sessions_.find(number);
    return it == sessions_.end() ? nullptr : it->second.get();
}

TcpWnd* SessionRegistry::Find(int number, std::uintptr_t serial) const {
    TcpWnd* session = Find(number);
    // Number 7 with serial 12 matches only while the session that got serial 12 still holds 7.
    return session && session->GetSerial() == serial ? session : nullptr;
}

void SessionRegistry::RequestOperatorClose(int number, std::uintptr_t serial) {
    window_->Post(kOperatorClose, serial, number);
}

std::vector<TcpWnd*> SessionRegistry::Sessions() const {
    std::vector<TcpWnd*> all;
    for (const auto& [number, session] : sessions_) all.push_back(session.get());
    return all;
}

std::uintptr_t SessionRegistry::Enter() {
    // Serials start at 1 and only grow; count_ also covers released sessions that are not
    // destroyed yet.
    ++count_;
    return ++lastSerial_;
}

void SessionRegistry::Leave() {
    --count_;
}

}  // namespace korvane
