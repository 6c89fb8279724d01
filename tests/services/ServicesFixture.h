#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ConfiguredHome.h"

namespace korvane::test {

// A configured home (domain example.org, RAW directory rawfiles/) for the service tests.
class ServicesTest : public ConfiguredHome {
  protected:
    // Files of a directory of the home that are not the configuration's own.
    std::vector<std::string> WorkFiles() const {
        std::vector<std::string> out;
        for (const std::string& f : home.Files("")) {
            if (f.find(".WRK") != std::string::npos || f.find(".wrk") != std::string::npos ||
                f.find(".TMP") != std::string::npos || f.front() == '~') {
                out.push_back(f);
            }
        }
        return out;
    }
};

}  // namespace korvane::test
