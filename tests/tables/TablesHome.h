#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "TestHome.h"
#include "core/ServerContext.h"
#include "core/Setup.h"

namespace korvane::test {

// A temporary home with a configuration for the domain example.org (Setup writes its default
// support files there: welcome.dat, acctinfo.dat, help.dat, alias.dat, ...).
class TablesHome : public ::testing::Test {
  protected:
    void SetUp() override {
        setup = std::make_unique<korvane::Setup>("korvane.ini", nullptr);
        context::SetSetupParms(setup.get());
        setup->SetDomainName("example.org");
    }
    void TearDown() override { context::SetSetupParms(nullptr); }

    TestHome home;
    RecordingConsole console;
    std::unique_ptr<korvane::Setup> setup;
};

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
