#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "ConfiguredHome.h"

namespace korvane::test {

using TablesHome = ConfiguredHome;

// A user record: text fields padded to their widths, then the four flag characters and
// sixteen reserved spaces.
inline std::string Record(std::string_view mailbox, std::string_view name, std::string_view mailDir,
                          std::string_view fileDir, std::string_view pop, std::string_view password,
                          std::string_view flags = "YNYN") {
    auto pad = [](std::string_view s, std::size_t n) {
        std::string r(s.substr(0, n));
        r.resize(n, ' ');
        return r;
    };
    return pad(mailbox, 30) + pad(name, 30) + pad(mailDir, 90) + pad(fileDir, 90) + pad(pop, 20) +
           pad(password, 20) + std::string(flags) + std::string(16, ' ');
}

}  // namespace korvane::test
