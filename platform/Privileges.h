#pragma once

#include <string>

namespace korvane::platform {

// Giving up root. A server started as root with a user to run as becomes that user at once,
// keeping only the right to bind ports below 1024; once its listeners are open it gives that up
// as well (DropBindCapability), so files are only ever made by that user and the running server
// holds no privilege at all.
class Privileges {
  public:
    // True when the process runs as root (effective user 0).
    static bool IsRoot();
    // Becomes the user (its group and supplementary groups too), keeping CAP_NET_BIND_SERVICE.
    // False with the reason in *error when the user is unknown or a step fails; the process is
    // then unchanged or must end (the caller ends it).
    static bool BecomeUser(const std::string& user, std::string* error);
    // Gives up every capability that is left. True when none is left afterwards.
    static bool DropBindCapability();
    // The name of the effective user, or its number when it has no name.
    static std::string CurrentUserName();
    // True when the host knows a user of that name.
    static bool UserExists(const std::string& user);
    // Whether the effective user may read, write (in) and enter (search) path, as the kernel
    // answers for the rights asked (a symbolic link is followed); otherwise *error (optional)
    // receives errno.
    static bool MayUse(const std::string& path, bool read, bool write, bool enter,
                       int* error = nullptr);
    // "owner NAME, mode 0NNN" of path (a symbolic link is followed), for the operator; empty
    // when it cannot be asked.
    static std::string OwnerAndMode(const std::string& path);
};

}  // namespace korvane::platform
