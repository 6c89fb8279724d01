#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "TestHome.h"
#include "config/ServerContext.h"
#include "config/Setup.h"

namespace korvane::test {

// A temporary home with a configuration for the domain example.org (Setup writes its default
// support files there), the event lines of Server() collected in `shown`, and a console that
// records boxes.
class ConfiguredHome : public ::testing::Test {
  protected:
    void SetUp() override {
        setup = std::make_unique<korvane::Setup>(home.At("korvane.ini"), nullptr);
        setup->SetDomainName("example.org");
    }
    void TearDown() override { setup.reset(); }

    korvane::Setup& Config() { return *setup; }
    // The home, its configuration and the event lines as modules take them.
    ServerContext Server() {
        return ServerContext{home.Path(), setup.get(),
                             [this](const std::string& t) { shown += t; }};
    }

    TestHome home;
    RecordingConsole console;
    std::string shown;
    std::unique_ptr<korvane::Setup> setup;
};

}  // namespace korvane::test
