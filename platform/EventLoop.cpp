#include "platform/EventLoop.h"

#include <QCoreApplication>

namespace korvane::platform {

int EventLoop::Run() {
    return QCoreApplication::exec();
}

void EventLoop::Quit(int exitCode) {
    QCoreApplication::exit(exitCode);
}

void EventLoop::ProcessPending() {
    QCoreApplication::processEvents();
}

}  // namespace korvane::platform
