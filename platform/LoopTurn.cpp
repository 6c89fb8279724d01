#include "platform/LoopTurn.h"

#include <QAbstractEventDispatcher>
#include <QMetaObject>
#include <atomic>
#include <thread>

namespace korvane::platform {

namespace {

std::atomic<std::uint64_t> turn{1};
std::atomic<bool> counting{false};
std::atomic<std::thread::id> loopThread{};
QMetaObject::Connection awake;
QMetaObject::Connection aboutToBlock;

void Next() {
    turn.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

void LoopTurn::Start() {
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (dispatcher == nullptr) return;
    Stop();
    awake = QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, dispatcher, Next,
                             Qt::DirectConnection);
    aboutToBlock = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, dispatcher,
                                    Next, Qt::DirectConnection);
    loopThread.store(std::this_thread::get_id());
    Next();
    counting.store(true);
}

void LoopTurn::Stop() {
    counting.store(false);
    QObject::disconnect(awake);
    QObject::disconnect(aboutToBlock);
    Next();
}

std::uint64_t LoopTurn::Current() {
    if (!counting.load(std::memory_order_relaxed) ||
        loopThread.load(std::memory_order_relaxed) != std::this_thread::get_id())
        return 0;
    return turn.load(std::memory_order_relaxed);
}

void LoopTurn::Changed() {
    Next();
}

}  // namespace korvane::platform
