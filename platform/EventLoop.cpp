#include "platform/EventLoop.h"

#include <QCoreApplication>

#include "platform/LoopTurn.h"

namespace korvane::platform {

int EventLoop::Run() {
    LoopTurn::Start();
    int code = QCoreApplication::exec();
    LoopTurn::Stop();
    return code;
}

void EventLoop::Quit(int exitCode) {
    QCoreApplication::exit(exitCode);
}

void EventLoop::ProcessPending() {
    QCoreApplication::processEvents();
}

}  // namespace korvane::platform
