/*
 * Builds text and rectangles on a headless stage, runs the app's text layout helpers over them and
 * compares the resulting positions with tables worked out by hand. The first test reads the
 * children of a stacked text group back in order; the second measures a rectangle on the content
 * area after it was fitted between two columns.
 */
#include "support/Fixture.h"

#include "app/utiltext.h"

#include "platform/core/Objects.h"

using namespace platform;
using testing_support::RuntimeTest;

class Utiltext : public RuntimeTest {};

// Neighbouring lines lie exactly one text size apart, and the expected ys pin where the first one
// starts. Three lines at 43 begin at -53.75, then -53.75 + 43 = -10.75 and -10.75 + 43 = 32.25.
TEST_F(Utiltext, StackedLinePositions) {
    struct Case {
        std::vector<std::string> lines;
        float size;
        std::vector<float> ys;
    } cases[] = {
        {{"a"}, 30, {0}},
        {{"Telephone", "Number"}, 42, {-42, 0}},
        {{"a", "b", "c"}, 43, {-53.75f, -10.75f, 32.25f}},
        {{"a", "b", "c", "d"}, 20, {-40, -20, 0, 20}},
    };
    for (const Case& c : cases) {
        auto g = app::utiltext::newCenteredMultilineText(c.lines, "sans", c.size);
        std::vector<float> ys;
        std::vector<std::string> texts;
        app::utiltext::loopGroup(g, [&](const Handle<DisplayObject>& child) {
            ys.push_back(child->y);
            EXPECT_EQ(child->x, 0);
            texts.push_back(child.as<Text>()->text());
        });
        // Exact float comparison works here because the expected values are whole numbers or
        // quarters, which a float holds without rounding.
        EXPECT_EQ(ys, c.ys);
        EXPECT_EQ(texts, c.lines);
    }
}

// A 100-unit rect fitted between two columns: left where it fits, moved as little as it takes, shrunk
// when the room is narrower, and in a halved group moved in the group's own units.
TEST_F(Utiltext, FitBetweenKeepsThePlaceWhereItFits) {
    struct Case {
        const char* name;
        float groupScale, x, left, right;
        Rect2 expected; // on the content area
    } cases[] = {
        {"fits in place", 1, 100, 40, 200, {50, 0, 100, 10}},
        {"past the right column", 1, 100, 0, 120, {20, 0, 100, 10}},
        {"past the left column", 1, 100, 70, 300, {70, 0, 100, 10}},
        {"wider than the room", 1, 100, 0, 50, {0, 2.5f, 50, 5}},
        {"in a halved group", 0.5f, 200, 0, 90, {40, 0, 50, 5}},
        {"no room: left as it is", 1, 100, 60, 60, {50, 0, 100, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto g = newGroup();
        g->setScale(c.groupScale, c.groupScale);
        // The rect is placed by its centre, so x = 100 covers 50 to 150. In the halved group x =
        // 200 lands on 100 and covers 75 to 125; a right column at 90 needs a move of 35 on the
        // content area, which is 70 in the group's units.
        auto r = newRect(g, c.x, 5, 100, 10);
        app::utiltext::fitBetween(r, c.left, c.right);
        const Rect2 b = r->contentBounds();
        EXPECT_NEAR(b.x, c.expected.x, 1e-3);
        EXPECT_NEAR(b.w, c.expected.w, 1e-3);
        EXPECT_NEAR(b.x + b.w, c.expected.x + c.expected.w, 1e-3);
        remove(g);
    }
}
