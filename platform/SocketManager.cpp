/*
 * Fills the socket report from the requested version, the kernel's name and release and the
 * open-file limit, and counts start-ups. Each Startup raises the count and each ShutDown lowers
 * it, so the destructor can undo every outstanding start-up.
 */
#include "platform/SocketManager.h"

#include <sys/resource.h>
#include <sys/utsname.h>

namespace korvane::platform {

SocketManager::SocketManager(int major, int minor, bool startNow) : major_(major), minor_(minor) {
    if (startNow) Startup();
}

SocketManager::~SocketManager() {
    // The loop stops at the first nonzero ShutDown result, so a failing clean-up cannot spin
    // forever.
    while (startups_ > 0) {
        if (ShutDown() != 0) break;
    }
}

int SocketManager::Startup() {
    // Major 2, minor 2 gives 2 + 512 = 514.
    info_.version = major_ + 256 * minor_;
    info_.highVersion = info_.version;
    utsname system{};
    std::string name = "Linux";
    if (::uname(&system) == 0) name = std::string(system.sysname) + " " + system.release;
    info_.description = name + " TCP/IP Sockets";
    if (info_.description.size() > 256) info_.description.resize(256);
    info_.systemStatus = "Running";
    rlimit files{};
    long maxSockets = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        maxSockets = static_cast<long>(files.rlim_cur);
    // An unlimited limit keeps 1024, and a limit of 1048576 is reported as 65535.
    info_.maxSockets = static_cast<int>(maxSockets > 65535 ? 65535 : maxSockets);
    info_.maxUdpDatagram = 65507;
    lastResult_ = 0;
    ++startups_;
    return 0;
}

int SocketManager::ShutDown() {
    if (startups_ > 0) --startups_;
    return 0;
}

}  // namespace korvane::platform
