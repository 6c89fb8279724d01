#pragma once

#include <cstddef>
#include <string>

namespace korvane::platform {

inline constexpr std::size_t kRandomPasswordLength = 16;

// A password nobody can guess: drawn from the kernel's random source (getrandom), letters
// and digits without the look-alikes (0 O 1 l I), so it can be read out and typed. Empty when
// the random source fails: the caller must not fall back to anything weaker.
std::string RandomPassword(std::size_t length = kRandomPasswordLength);

}  // namespace korvane::platform
