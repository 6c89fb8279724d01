#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TestHome.h"
#include "core/ServerContext.h"
#include "core/Setup.h"

namespace korvane::test {

// A temporary home with a configuration (domain example.org, RAW directory rawfiles/) made
// the process-wide one, and the event lines collected in `shown`.
class ServicesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setup_ = std::make_unique<korvane::Setup>(home.At("korvane.ini"), nullptr);
        setup_->SetDomainName("example.org");
        context::SetSetupParms(setup_.get());
        context::SetDisplay([this](const std::string& t) { shown += t; });
    }
    void TearDown() override {
        context::SetDisplay(nullptr);
        context::SetSetupParms(nullptr);
        setup_.reset();
    }

    korvane::Setup& Config() { return *setup_; }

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

    TestHome home;
    std::string shown;

  private:
    std::unique_ptr<korvane::Setup> setup_;
};

}  // namespace korvane::test
