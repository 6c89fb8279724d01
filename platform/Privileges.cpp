/*
 * Moves a root process to an ordinary user while keeping only the right to bind low ports, then
 * lets it give that up too. It also answers questions about users and file access from the user
 * database and the kernel. BecomeUser runs its steps in a fixed order: it keeps capabilities
 * across the user change and sets the groups before the group and user ids. It then narrows the
 * capability sets to the one bind right and proves that root cannot come back.
 */
#include "platform/Privileges.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace korvane::platform {

namespace {

// Sets the permitted and effective capability sets to the given capability (or none for -1).
bool SetCapabilities(int capability) {
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    header.pid = 0;
    // Two 32-bit words cover capabilities 0 to 63: capability 40 lands in data[1] as bit 8, and -1
    // leaves both sets empty.
    __user_cap_data_struct data[2] = {};
    if (capability >= 0) {
        data[capability / 32].permitted = 1u << (capability % 32);
        data[capability / 32].effective = 1u << (capability % 32);
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

std::string Errno(const char* step) {
    return std::string(step) + ": " + std::strerror(errno);
}

}  // namespace

bool Privileges::IsRoot() {
    return ::geteuid() == 0;
}

bool Privileges::BecomeUser(const std::string& user, std::string* error) {
    auto fail = [error](std::string why) {
        if (error) *error = std::move(why);
        return false;
    };
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return fail("no such user: " + user);
    if (found->pw_uid == 0) return fail("the user to run as is root: " + user);
    // Without KEEPCAPS the permitted set is emptied when setuid leaves root, and the later capset
    // could not grant the bind right.
    if (::prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) return fail(Errno("prctl"));
    // Groups are set while still root, since after setuid the process may no longer change them.
    if (::initgroups(found->pw_name, found->pw_gid) != 0) return fail(Errno("initgroups"));
    if (::setgid(found->pw_gid) != 0) return fail(Errno("setgid"));
    if (::setuid(found->pw_uid) != 0) return fail(Errno("setuid"));
    ::prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0);
    if (!SetCapabilities(CAP_NET_BIND_SERVICE)) return fail(Errno("capset"));
    // Root must be out of reach for good.
    if (::setuid(0) == 0) return fail("root could be regained");
    return true;
}

bool Privileges::DropBindCapability() {
    return SetCapabilities(-1);
}

std::string Privileges::CurrentUserName() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    uid_t uid = ::geteuid();
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->pw_name;
    return std::to_string(uid);
}

bool Privileges::UserExists(const std::string& user) {
    if (user.empty()) return false;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    return ::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
           found != nullptr;
}

bool Privileges::MayUse(const std::string& path, bool read, bool write, bool enter, int* error) {
    const int mode = (read ? R_OK : 0) | (write ? W_OK : 0) | (enter ? X_OK : 0);
    // With no right asked, F_OK asks only whether the path exists. AT_EACCESS checks as the
    // effective user rather than the real one.
    if (::faccessat(AT_FDCWD, path.c_str(), mode == 0 ? F_OK : mode, AT_EACCESS) == 0) return true;
    if (error) *error = errno;
    return false;
}

std::string Privileges::OwnerAndMode(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    std::string owner =
        ::getpwuid_r(st.st_uid, &entry, buffer.data(), buffer.size(), &found) == 0 &&
                found != nullptr
            ? std::string(found->pw_name)
            : std::to_string(st.st_uid);
    char mode[8];
    // Only the permission and special bits are kept, so a file of mode 0100640 shows as 0640.
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return "owner " + owner + ", mode " + mode;
}

}  // namespace korvane::platform
