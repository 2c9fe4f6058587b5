#pragma once
// A headless runtime on the virtual clock for one test.
#include "platform/core/Runtime.h"

#include <gtest/gtest.h>

#include <memory>

namespace testing_support {

inline platform::RuntimeOptions headlessOptions(float w = 320, float h = 570) {
    platform::RuntimeOptions o;
    o.device = *platform::deviceProfile("desktop");
    o.contentWidth = w;
    o.contentHeight = h;
    o.headless = true;
    o.seed = 7;
    o.assetDir = "/nonexistent-assets";
    return o;
}

class RuntimeTest : public ::testing::Test {
  protected:
    void SetUp() override { runtime = std::make_unique<platform::Runtime>(headlessOptions()); }
    void TearDown() override { runtime.reset(); }
    platform::Runtime& rt() { return *runtime; }
    // Advances virtual time in frames, as the driver does.
    void run(double ms) {
        double target = rt().now() + ms;
        while (rt().now() < target)
            rt().step(std::min(1000.0 / 60.0, target - rt().now()));
    }
    std::unique_ptr<platform::Runtime> runtime;
};

} // namespace testing_support
