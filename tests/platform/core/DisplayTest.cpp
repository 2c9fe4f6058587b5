/*
 * Exercises the display tree through the runtime: the lifetime of objects behind handles, moves
 * between groups, composed transforms and the routing of touches. Touches enter by rt().touch or
 * rt().tapAt and are offered to the objects from the top down, and the handlers note them in local
 * lists or counters for comparison. A later object lies above an earlier one, so the order of
 * creation decides who is asked first.
 */
#include "support/Fixture.h"

#include "platform/core/Objects.h"

#include <vector>

using namespace platform;
using testing_support::RuntimeTest;

class Display : public RuntimeTest {};

TEST_F(Display, HandleOfRemovedObjectResolvesToNothingAtOnce) {
    auto g = newGroup();
    auto child = newRect(g, 0, 0, 5, 5);
    remove(g);
    // Checked before settle: a handle goes empty with the call to remove, not at the later safe
    // point.
    EXPECT_FALSE(g);
    EXPECT_FALSE(child); // the subtree goes with it
    rt().settle();
    auto other = newRect({}, 0, 0, 5, 5); // may reuse the slot
    EXPECT_FALSE(child);
    EXPECT_TRUE(other);
}

TEST_F(Display, RemovingChildThenParentInOneEventFreesBothOnce) {
    auto g = newGroup();
    auto child = newRect(g, 0, 0, 5, 5);
    remove(child);
    remove(g);
    // The handle is already empty here, so this second call has nothing left to remove and must do
    // no harm.
    remove(g);
    rt().settle(); // would double-free without care (AddressSanitizer run)
    EXPECT_EQ(rt().stage().overlayLayer()->numChildren(), 0u);
}

TEST_F(Display, InsertMovesBetweenGroupsAndKeepsDrawingOrder) {
    auto a = newGroup(), b = newGroup();
    auto r1 = newRect(a, 0, 0, 1, 1), r2 = newRect(a, 0, 0, 1, 1);
    // Inserting both takes a rect out of its old group and appends it to the new one. r2 goes in
    // first and so comes first in drawing order, although r1 was created first.
    b->insert(r2);
    b->insert(r1);
    EXPECT_EQ(a->numChildren(), 0u);
    ASSERT_EQ(b->numChildren(), 2u);
    EXPECT_EQ(b->children()[0], r2.get());
    EXPECT_EQ(b->children()[1], r1.get());
    b->insert(b); // a group cannot contain itself
    EXPECT_EQ(b->numChildren(), 2u);
}

TEST_F(Display, TransformsComposeAnchorScaleAndRotation) {
    struct Case {
        float gx, gy, gscale, grot;
        float ax, ay;
        Vec2 centre;
    } cases[] = {
        {100, 100, 1, 0, 0.5f, 0.5f, {110, 100}},  // 20x10 rect at (10,0) inside group
        {100, 100, 2, 0, 0.5f, 0.5f, {120, 100}},  // group scale doubles the offset
        {100, 100, 1, 90, 0.5f, 0.5f, {100, 110}}, // clockwise: +x turns to +y
        {0, 0, 1, 0, 0, 0, {20, 5}},               // anchored at top-left
    };
    for (const Case& c : cases) {
        auto g = newGroup();
        g->setPosition(c.gx, c.gy);
        g->setScale(c.gscale, c.gscale);
        g->rotation = c.grot;
        auto r = newRect(g, 10, 0, 20, 10);
        r->anchorX = c.ax, r->anchorY = c.ay;
        // The centre is the same point of the rect whatever its anchor is. In the second row the
        // offset of 10 doubles and adds to the group's 100, giving 120. In the last row the anchor
        // puts the corner at (10, 0), so the centre lies half a size further on, at (20, 5).
        Vec2 centre = r->contentCenter();
        EXPECT_NEAR(centre.x, c.centre.x, 1e-3) << c.gscale << " " << c.grot;
        EXPECT_NEAR(centre.y, c.centre.y, 1e-3) << c.gscale << " " << c.grot;
    }
}

TEST_F(Display, TouchGoesTopDownUntilConsumed) {
    rt().device().setMultitouch(true); // the touches below are never lifted
    std::vector<std::string> got;
    // All four rects share one place and size, so only the stacking order and each object's own
    // state decide who gets the touch.
    auto low = newRect({}, 50, 50, 100, 100);
    low->onTouch = [&](const TouchEvent&) {
        got.push_back("low");
        return true;
    };
    auto mid = newRect({}, 50, 50, 100, 100);
    mid->onTouch = [&](const TouchEvent&) {
        got.push_back("mid");
        return false;
    }; // passes it on
    auto hidden = newRect({}, 50, 50, 100, 100);
    hidden->isVisible = false;
    hidden->onTouch = [&](const TouchEvent&) {
        got.push_back("hidden");
        return true;
    };
    auto clear = newRect({}, 50, 50, 100, 100);
    clear->alpha = 0; // transparent and not hit-testable: skipped
    clear->onTouch = [&](const TouchEvent&) {
        got.push_back("clear");
        return true;
    };
    rt().touch(Phase::Began, 1, {50, 50});
    EXPECT_EQ(got, (std::vector<std::string>{"mid", "low"}));
    got.clear();
    // The transparent rect now takes part in hit testing. It lies on top and returns true, so
    // neither mid nor low hears of the next touch.
    clear->isHitTestable = true;
    rt().touch(Phase::Began, 2, {50, 50});
    EXPECT_EQ(got, (std::vector<std::string>{"clear"}));
    got.clear();
    // The rects are centred on 50 and 100 wide, so they end at x 100.
    rt().touch(Phase::Began, 3, {150.5f, 50}); // outside every rect
    EXPECT_TRUE(got.empty());
}

TEST_F(Display, BlockerSwallowsTouchesAndTaps) {
    int under = 0;
    auto button = newRect({}, 50, 50, 40, 40);
    button->onTouch = [&](const TouchEvent&) {
        ++under;
        return true;
    };
    button->onTap = [&](const TapEvent&) {
        ++under;
        return true;
    };
    auto blocker = newRect({}, 160, 285, 320, 570);
    // An alpha of exactly 0 takes an object out of hit testing by default. This tiny value is
    // above that limit while the blocker can hardly be seen.
    blocker->alpha = 0.001f;
    blocker->blockTouches();
    rt().tapAt({50, 50});
    EXPECT_EQ(under, 0);
    remove(blocker);
    rt().tapAt({50, 50});
    EXPECT_EQ(under, 3); // began, ended, tap
}

TEST_F(Display, ObjectRemovedFromItsOwnTouchHandlerIsSafe) {
    auto r = newRect({}, 50, 50, 40, 40);
    int calls = 0;
    // The handler holds its own copy of the handle. A copy does not keep the object alive: the
    // outer r comes out empty as well.
    r->onTouch = [&, r](const TouchEvent&) {
        ++calls;
        remove(r);
        remove(r);
        return true;
    };
    rt().touch(Phase::Began, 1, {50, 50});
    // The object went during the began phase, so this finds nothing to call and the count stays at
    // 1.
    rt().touch(Phase::Ended, 1, {50, 50});
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(r);
}

TEST_F(Display, FocusedTouchKeepsGoingToItsObjectAndMultitouchIsSeparate) {
    std::vector<std::pair<int, Phase>> a, b;
    auto left = newRect({}, 80, 300, 160, 400);
    left->onTouch = [&](const TouchEvent& e) {
        // Focus ties this touch id to the left rect. Without it the move to x 250 would be routed
        // by position and land in the right rect, which spans 160 to 320.
        if (e.phase == Phase::Began) rt().setFocus(e.target, e.id);
        a.push_back({e.id, e.phase});
        return true;
    };
    auto right = newRect({}, 240, 300, 160, 400);
    right->onTouch = [&](const TouchEvent& e) {
        b.push_back({e.id, e.phase});
        return true;
    };
    rt().device().setMultitouch(true);
    rt().touch(Phase::Began, 1, {50, 300});
    // A second finger with its own id is routed by position, even while touch 1 is focused on the
    // other rect.
    rt().touch(Phase::Began, 2, {250, 300});
    rt().touch(Phase::Moved, 1, {250, 300}); // still goes to the left rect: focused
    rt().touch(Phase::Ended, 2, {250, 300});
    rt().touch(Phase::Ended, 1, {250, 300});
    EXPECT_EQ(a,
              (std::vector<std::pair<int, Phase>>{{1, Phase::Began}, {1, Phase::Moved}, {1, Phase::Ended}}));
    EXPECT_EQ(b, (std::vector<std::pair<int, Phase>>{{2, Phase::Began}, {2, Phase::Ended}}));
}

TEST_F(Display, ClippedGroupHidesChildrenFromHits) {
    rt().device().setMultitouch(true);
    auto g = newGroup();
    g->clip = Rect2{0, 0, 100, 100};
    auto inside = newRect(g, 50, 150, 100, 100); // spans y 100..200, all outside the clip
    int hits = 0;
    inside->onTouch = [&](const TouchEvent&) {
        ++hits;
        return true;
    };
    // The point is inside the rect but below the clip's bottom edge at y 100, so the clip alone
    // keeps the hit away.
    rt().touch(Phase::Began, 1, {50, 150});
    EXPECT_EQ(hits, 0);
    // With the clip gone the same point hits. The first touch was not lifted, so the second needs
    // its own id and multitouch switched on.
    g->clip.reset();
    rt().touch(Phase::Began, 2, {50, 150});
    EXPECT_EQ(hits, 1);
}
