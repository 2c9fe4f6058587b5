/*
 * These tests move a virtual clock to chosen moments and check press feedback, delayed actions and
 * popup transitions just before and at their limits. No real time passes, so limits as fine as
 * 98.9 against 99 ms can be tested exactly.
 */
#include "support/Fixture.h"

#include "app/interactive.h"

#include "platform/core/Objects.h"

using namespace platform;
using testing_support::RuntimeTest;
namespace interactive = app::interactive;

class Interactive : public RuntimeTest {
  protected:
    // Steps to an absolute time on the virtual clock.
    void at(double t) { rt().step(t - rt().now()); }
};

TEST_F(Interactive, PressFeedbackDipsRestoresAndBlocksFor105ms) {
    auto control = newRect({}, 100, 100, 40, 40);
    // Starting at 0.5 rather than 1 shows that the feedback returns to the control's own scale.
    control->setScale(0.5f, 0.5f);
    int otherPresses = 0;
    auto other = newRect({}, 250, 400, 40, 40);
    other->onTouch = [&](const TouchEvent& e) {
        if (e.phase == Phase::Began) ++otherPresses;
        return true;
    };
    interactive::button(control);
    at(50);
    EXPECT_NEAR(control->alpha, 0.5f, 1e-5);
    EXPECT_NEAR(control->xScale, 0.49f, 1e-5);
    rt().tapAt({250, 400}); // anywhere on the screen: swallowed
    at(100);
    EXPECT_NEAR(control->alpha, 1.f, 1e-5);
    EXPECT_NEAR(control->xScale, 0.5f, 1e-5);
    // The look is restored by 100 ms, but touches stay blocked until 105, so this tap must still
    // be lost.
    at(104.9);
    rt().tapAt({250, 400});
    EXPECT_EQ(otherPresses, 0);
    at(105);
    rt().tapAt({250, 400});
    EXPECT_EQ(otherPresses, 1);
}

TEST_F(Interactive, DelayedActionsRunAt99ms) {
    rt().scenes().define("home", {});
    rt().scenes().define("ranking", {});
    rt().scenes().gotoScene("home");
    rt().settle();
    int calls = 0;
    interactive::func([&] { ++calls; });
    interactive::scene("ranking");
    at(98.9);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(rt().scenes().current(), "home");
    at(99);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(rt().scenes().current(), "ranking");
}

// The action is due at 99 ms, but its scene is left at 50, so going on to 200 must not run it.
TEST_F(Interactive, DelayedActionOfALeftSceneDoesNothing) {
    rt().scenes().define("home", {});
    rt().scenes().define("game", {});
    rt().scenes().gotoScene("home");
    rt().settle();
    int calls = 0;
    interactive::func([&] { ++calls; });
    at(50);
    rt().scenes().gotoScene("game");
    rt().settle();
    at(200);
    EXPECT_EQ(calls, 0);
}

TEST_F(Interactive, PopInAndPopOutEndStates) {
    auto popup = newGroup();
    popup->setScale(0.8f, 0.8f);
    interactive::popupin(popup);
    at(1);
    EXPECT_NEAR(popup->xScale, 0.1f, 1e-5);
    EXPECT_NEAR(popup->alpha, 0.f, 1e-5);
    at(55);
    // Halfway between the start scale 0.1 and the popup's own 0.8 is 0.45, reached at 55 ms; the
    // full scale follows at 105.
    EXPECT_NEAR(popup->xScale, 0.1f + 0.5f * 0.7f, 1e-4);
    at(105);
    EXPECT_NEAR(popup->xScale, 0.8f, 1e-5);
    EXPECT_NEAR(popup->alpha, 1.f, 1e-5);

    bool closed = false;
    interactive::popupout(popup, [&] {
        closed = true;
        popup->isVisible = false;
    });
    // The closing starts at 105, hence the offsets. The callback hides the popup at 99 ms, before
    // scale and alpha are reset at 100, so the full-size popup never shows again.
    at(105 + 98.9);
    EXPECT_FALSE(closed);
    at(105 + 99);
    EXPECT_TRUE(closed);
    EXPECT_NEAR(popup->alpha, 0.f, 1e-5);
    at(105 + 100);
    // Hidden, but back at full size for the next time it is shown.
    EXPECT_NEAR(popup->xScale, 0.8f, 1e-5);
    EXPECT_NEAR(popup->alpha, 1.f, 1e-5);
}
