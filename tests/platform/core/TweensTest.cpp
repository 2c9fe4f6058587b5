#include "support/Fixture.h"

#include "platform/core/Objects.h"

using namespace platform;
using testing_support::RuntimeTest;

class TweenTest : public RuntimeTest {};

TEST_F(TweenTest, LinearFromTheValuesAtTheirStart) {
    auto r = newRect({}, 0, 0, 10, 10);
    r->x = 100;
    rt().tween(r, {.time = 100, .delay = 50, .x = 200.f});
    r->x = 120; // changed during the delay: the tween starts from here
    rt().step(50);
    EXPECT_FLOAT_EQ(r->x, 120);
    rt().step(50);
    EXPECT_FLOAT_EQ(r->x, 160);
    rt().step(100);
    EXPECT_FLOAT_EQ(r->x, 200);
    EXPECT_EQ(rt().tweens().size(), 0u);
}

TEST_F(TweenTest, LaterStartReadsWhatAnEarlierOneLeftWithinOneFrame) {
    // A 1 ms collapse followed by a delayed grow, both inside one long frame.
    auto r = newRect({}, 0, 0, 10, 10);
    rt().tween(r, {.time = 100, .delay = 5, .alpha = 1.f, .xScale = 1.f});
    rt().tween(r, {.time = 1, .alpha = 0.f, .xScale = 0.1f});
    rt().step(55);
    EXPECT_NEAR(r->xScale, 0.1f + 0.5f * 0.9f, 1e-4);
    EXPECT_NEAR(r->alpha, 0.5f, 1e-4);
}

TEST_F(TweenTest, OnCompleteChainsAndGoneTargetEndsQuietly) {
    auto r = newRect({}, 0, 0, 10, 10);
    int completions = 0;
    std::function<void()> bob = [&] {
        ++completions;
        if (r) rt().tween(r, {.time = 300, .y = r->y == 0 ? -10.f : 0.f, .onComplete = bob});
    };
    rt().tween(r, {.time = 300, .y = -10.f, .onComplete = bob});
    run(1000);
    EXPECT_EQ(completions, 3);
    remove(r);
    run(1000);
    EXPECT_EQ(completions, 3); // no on-complete for a tween whose object is gone
    EXPECT_EQ(rt().tweens().size(), 0u);
}
