/*
 * Answers a POP3 session's questions through the PopLookups interface. Accounts come from the
 * shared account list by POP name, and mailbox contents and file presence come from the file
 * system. The date stamp comes from the server's turns, and nothing is kept between calls.
 */
#include "net/UserListPopLookups.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>

#include "base/DateStamp.h"
#include "tables/UserListObj.h"

namespace korvane {

std::optional<PopAccount> UserListPopLookups::GetUserByPopName(const std::string& popName) {
    std::string name = popName;
    // A negative index means no account has that POP name; otherwise password, mail directory and
    // user name are all read at this same index.
    int index = users_.GetUserByPopName(name);
    if (index < 0) return std::nullopt;
    return PopAccount{name, users_.GetUserPopPassword(index), users_.GetUserMailDir(index),
                      users_.GetUserNameA(index)};
}

bool UserListPopLookups::FileExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::vector<MailboxFile> UserListPopLookups::ListMailbox(const std::string& mailDir) {
    std::vector<MailboxFile> files;
    DIR* dir = ::opendir(mailDir.c_str());
    if (!dir) return files;
    const int fd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        struct stat st {};
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode)) continue;
        char unique[64];
        // Example: inode 0x1a2b with a modification time of 2 s and 5 ns gives 2000000005 ns and
        // so "1a2b.77359405". Two 16-digit hex numbers and a dot fit in the 64 bytes.
        std::snprintf(unique, sizeof unique, "%" PRIxMAX ".%" PRIxMAX,
                      static_cast<std::uintmax_t>(st.st_ino),
                      static_cast<std::uintmax_t>(st.st_mtim.tv_sec) * 1000000000u +
                          static_cast<std::uintmax_t>(st.st_mtim.tv_nsec));
        files.push_back(MailboxFile{entry->d_name, static_cast<long>(st.st_size), unique});
    }
    ::closedir(dir);
    return files;
}

std::string UserListPopLookups::GetDateStamp() {
    return korvane::GetDateStamp(users_.Server().turns);
}

}  // namespace korvane
