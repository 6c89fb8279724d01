/*
 * Counts loop turns by bumping an atomic counter from the dispatcher's awake and aboutToBlock
 * signals, which Start connects and Stop disconnects. Current reports the count only on the thread
 * that called Start. ZoneDue keeps the last turn in which it answered true, so on that thread it
 * says true once per turn.
 */
#include "platform/LoopTurn.h"

#include <QAbstractEventDispatcher>

namespace korvane::platform {

LoopTurn::~LoopTurn() {
    Stop();
}

void LoopTurn::Next() {
    turn_.fetch_add(1, std::memory_order_relaxed);
}

void LoopTurn::Start() {
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (dispatcher == nullptr) return;
    // Dropping any earlier connections first keeps a second Start from counting each wake twice.
    Stop();
    awake_ = QObject::connect(
        dispatcher, &QAbstractEventDispatcher::awake, dispatcher, [this] { Next(); },
        Qt::DirectConnection);
    aboutToBlock_ = QObject::connect(
        dispatcher, &QAbstractEventDispatcher::aboutToBlock, dispatcher, [this] { Next(); },
        Qt::DirectConnection);
    loopThread_.store(std::this_thread::get_id());
    // A fresh turn, so nothing recorded before Start matches the current one.
    Next();
    counting_.store(true);
}

void LoopTurn::Stop() {
    counting_.store(false);
    QObject::disconnect(awake_);
    QObject::disconnect(aboutToBlock_);
    Next();
}

std::uint64_t LoopTurn::Current() const {
    if (!counting_.load(std::memory_order_relaxed) ||
        loopThread_.load(std::memory_order_relaxed) != std::this_thread::get_id())
        return 0;
    return turn_.load(std::memory_order_relaxed);
}

void LoopTurn::Changed() {
    Next();
}

bool LoopTurn::ZoneDue() {
    const std::uint64_t turn = Current();
    if (turn != 0 && turn == zoneTurn_) return false;
    // Kept only on the loop thread: other threads always look.
    if (turn != 0) zoneTurn_ = turn;
    return true;
}

}  // namespace korvane::platform
