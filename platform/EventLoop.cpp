/*
 * Runs Qt's application event loop while counting its turns, and forwards quit and pending-event
 * requests to Qt.
 */
#include "platform/EventLoop.h"

#include <QCoreApplication>

namespace korvane::platform {

int EventLoop::Run() {
    turns_.Start();
    int code = QCoreApplication::exec();
    turns_.Stop();
    return code;
}

void EventLoop::Quit(int exitCode) {
    QCoreApplication::exit(exitCode);
}

void EventLoop::ProcessPending() {
    QCoreApplication::processEvents();
}

}  // namespace korvane::platform
