/*
 * Turns posted messages and timers into calls of the owner's two handlers through a private
 * QObject. Post queues a custom event that event() unpacks. SetTimer starts a Qt timer whose id is
 * mapped both ways to the owner's id, so timerEvent can name it. Both maps change together in
 * SetTimer and KillTimer.
 */
#include "platform/MessageWindow.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimerEvent>
#include <map>

namespace korvane::platform {

namespace {

const QEvent::Type kPostedType = static_cast<QEvent::Type>(QEvent::User + 325);

class PostedEvent : public QEvent {
  public:
    PostedEvent(int message, std::uintptr_t w, std::intptr_t l)
        : QEvent(kPostedType), message(message), wParam(w), lParam(l) {}
    int message;
    std::uintptr_t wParam;
    std::intptr_t lParam;
};

}  // namespace

class MessageWindow::Impl : public QObject {
  public:
    Impl(MessageHandler onMessage, TimerHandler onTimer)
        : onMessage_(std::move(onMessage)), onTimer_(std::move(onTimer)) {}

    bool event(QEvent* e) override {
        if (e->type() == kPostedType) {
            auto* pe = static_cast<PostedEvent*>(e);
            // The event is consumed even without a handler, so the base class never sees the
            // custom type.
            if (onMessage_) onMessage_(pe->message, pe->wParam, pe->lParam);
            return true;
        }
        return QObject::event(e);
    }

    void timerEvent(QTimerEvent* e) override {
        auto it = byQtId_.find(e->timerId());
        // Events for a Qt id no longer in the map, such as one killed after it fired, are dropped.
        if (it != byQtId_.end() && onTimer_) onTimer_(it->second);
    }

    MessageHandler onMessage_;
    TimerHandler onTimer_;
    std::map<int, int> byOwnId_;  // owner id -> Qt id
    std::map<int, int> byQtId_;   // Qt id -> owner id
};

MessageWindow::MessageWindow(MessageHandler onMessage, TimerHandler onTimer)
    : impl_(std::make_unique<Impl>(std::move(onMessage), std::move(onTimer))) {}

MessageWindow::~MessageWindow() {
    for (const auto& [own, qt] : impl_->byOwnId_) impl_->killTimer(qt);
}

void MessageWindow::Post(int message, std::uintptr_t wParam, std::intptr_t lParam) {
    QCoreApplication::postEvent(impl_.get(), new PostedEvent(message, wParam, lParam));
}

bool MessageWindow::SetTimer(int timerId, int periodMs) {
    // A running timer with this id is stopped first, so a restart replaces it rather than leaving
    // two.
    KillTimer(timerId);
    int qtId = impl_->startTimer(periodMs);
    // Qt answers 0 when it cannot start the timer; the maps then hold no entry for the id.
    if (qtId == 0) return false;
    impl_->byOwnId_[timerId] = qtId;
    impl_->byQtId_[qtId] = timerId;
    return true;
}

void MessageWindow::KillTimer(int timerId) {
    auto it = impl_->byOwnId_.find(timerId);
    if (it == impl_->byOwnId_.end()) return;
    impl_->killTimer(it->second);
    impl_->byQtId_.erase(it->second);
    impl_->byOwnId_.erase(it);
}

bool MessageWindow::HasTimer(int timerId) const {
    return impl_->byOwnId_.count(timerId) != 0;
}

}  // namespace korvane::platform
