#include "support/Fixture.h"

#include "app/utiltext.h"

#include "platform/Objects.h"

using namespace platform;
using testing_support::RuntimeTest;

class Utiltext : public RuntimeTest {};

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
        EXPECT_EQ(ys, c.ys);
        EXPECT_EQ(texts, c.lines);
    }
}
