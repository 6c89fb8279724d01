#include "platform/RandomPassword.h"

#include <sys/random.h>

#include <cerrno>
#include <string_view>

namespace korvane::platform {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";

// Fills the buffer from the kernel's random source; false when it cannot.
bool FillRandom(unsigned char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::getrandom(buffer + done, size - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string RandomPassword(std::size_t length) {
    // Bytes at or above the last whole multiple of the alphabet's size are drawn again, so
    // every character is equally likely.
    constexpr unsigned kLimit = 256 - 256 % kAlphabet.size();
    std::string password;
    unsigned char buffer[64];
    while (password.size() < length) {
        if (!FillRandom(buffer, sizeof buffer)) return {};
        for (unsigned char b : buffer) {
            if (b >= kLimit) continue;
            password += kAlphabet[b % kAlphabet.size()];
            if (password.size() == length) break;
        }
    }
    return password;
}

}  // namespace korvane::platform
