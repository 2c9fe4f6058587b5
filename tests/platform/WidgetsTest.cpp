/*
 * Sends touches and text to buttons, switches, scroll views and text fields, then checks the
 * events and state that result. Touches enter through the runtime at a position, so a widget has
 * to be hit to react, while typing goes straight to the field object. Where handlers collect
 * events in a local list, the whole list is compared, so an extra event fails as surely as a
 * missing one.
 */
#include "support/Fixture.h"

#include "platform/Objects.h"
#include "platform/Widgets.h"

#include <vector>

using namespace platform;
using testing_support::RuntimeTest;

class Widgets : public RuntimeTest {};

TEST_F(Widgets, ButtonPhasesDependOnWhereTheFingerLifts) {
    struct Case {
        bool endOutside;
        Vec2 lift;
        std::vector<Phase> phases;
    } cases[] = {
        {false, {100, 100}, {Phase::Began, Phase::Ended}},
        {false, {300, 500}, {Phase::Began, Phase::Moved, Phase::Cancelled}},
        {true, {300, 500}, {Phase::Began, Phase::Moved, Phase::Ended}}, // a held zone
    };
    // The button is centred on (100, 100) and 50 wide and high, so it spans 75 to 125 on both axes
    // and a lift at (300, 500) is well outside.
    for (const Case& c : cases) {
        std::vector<Phase> got;
        auto b = newTouchButton({}, 100, 100, 50, 50,
                                {.id = "b", .endOutside = c.endOutside, .onEvent = [&](const ButtonEvent& e) {
                                     got.push_back(e.phase);
                                 }});
        rt().touch(Phase::Began, 1, {100, 100});
        // Only x is compared to decide whether the finger moved, so a new case that differs from
        // the start in y alone would send no Moved.
        if (c.lift.x != 100) rt().touch(Phase::Moved, 1, c.lift);
        rt().touch(Phase::Ended, 1, c.lift);
        EXPECT_EQ(got, c.phases) << c.endOutside;
        // The next case puts its button in the same place, and this handler refers to a list that
        // ends with the iteration.
        remove(b);
        rt().settle();
    }
}

TEST_F(Widgets, TouchButtonIsInvisibleButHitAndShownInDump) {
    int began = 0;
    auto zone = newTouchButton({}, 80, 300, 160, 400, {.id = "button2", .onEvent = [&](const ButtonEvent& e) {
                                                           if (e.phase == Phase::Began) ++began;
                                                       }});
    EXPECT_EQ(zone->alpha, 0);
    // The position is the zone's centre: 160 by 400 around (80, 300) covers x 0 to 160 and y 100
    // to 500, which includes this point.
    rt().touch(Phase::Began, 1, {20, 400});
    EXPECT_EQ(began, 1);
    EXPECT_TRUE(findShown("button2"));
}

TEST_F(Widgets, ButtonRemovedByItsOwnHandler) {
    // Declared before the button is made, because the handler captures it by reference and needs
    // the handle assigned afterwards.
    Handle<Image> b;
    int events = 0;
    b = newButton({}, {.id = "x",
                       .defaultFile = "assets/none.png",
                       .width = 40,
                       .height = 40,
                       .onEvent = [&](const ButtonEvent&) {
                           ++events;
                           remove(b);
                       }});
    b->setPosition(50, 50);
    rt().tapAt({50, 50});
    // A tap is a press and a release; the press already removes the button, so the release reaches
    // no handler.
    EXPECT_EQ(events, 1);
    EXPECT_FALSE(b);
}

TEST_F(Widgets, SwitchReportsStateOnPressAndRelease) {
    std::vector<std::pair<Phase, bool>> got;
    auto sw = newSwitch({}, "sound", 100, 100, true);
    sw->onPress = [&](const SwitchEvent& e) { got.push_back({e.phase, e.isOn}); };
    sw->onRelease = sw->onPress;
    rt().tapAt({100, 100});
    rt().tapAt({100, 100});
    // The press reports the state before the flip and the release the state after it: on to off in
    // the first tap, off to on in the second.
    EXPECT_EQ(got,
              (std::vector<std::pair<Phase, bool>>{
                  {Phase::Began, true}, {Phase::Ended, false}, {Phase::Began, false}, {Phase::Ended, true}}));
}

TEST_F(Widgets, ScrollViewDragsWithinItsContent) {
    // Unlike the buttons, the view is placed by its top left corner, so it covers y 100 to 360.
    auto sv = newScrollView({}, 10, 100, 300, 260);
    auto tall = newRect(sv->content(), 150, 400, 300, 800); // content 800 high
    tall->anchorY = 0.5f;
    rt().touch(Phase::Began, 1, {150, 300});
    rt().touch(Phase::Moved, 1, {150, 200});
    EXPECT_FLOAT_EQ(sv->scrollY(), -100);
    rt().touch(Phase::Moved, 1, {150, -2000}); // past the bottom: stops at it
    // The lowest offset is view height minus content height, here -540, although the finger
    // travelled 2300 upwards.
    EXPECT_FLOAT_EQ(sv->scrollY(), 260 - 800);
    rt().touch(Phase::Ended, 1, {150, -2000});
    sv->scrollToTop();
    EXPECT_FLOAT_EQ(sv->scrollY(), 0);
    // Outside the view nothing scrolls.
    rt().touch(Phase::Began, 2, {150, 50});
    rt().touch(Phase::Moved, 2, {150, 0});
    EXPECT_FLOAT_EQ(sv->scrollY(), 0);
}

TEST_F(Widgets, TextFieldFocusEditingAndSubmit) {
    std::vector<std::string> events;
    auto f = newTextField({}, 160, 200, 180, 25);
    f->id = "phone";
    f->numeric = true;
    f->onEdit = [&](const EditEvent& e) {
        events.push_back(std::string(editEventName(e.type)) + ":" + e.text);
    };
    rt().tapAt({160, 200});
    EXPECT_TRUE(f->focused());
    f->typeText("08a1");
    f->typeText("ก");
    f->backspace();
    f->submit();
    setKeyboardFocus({});
    // The numeric field drops the letter from "08a1" and reports one edit for the rest; the Thai
    // letter leaves nothing to add, so it causes no event.
    EXPECT_EQ(events,
              (std::vector<std::string>{"began:", "editing:081", "editing:08", "submitted:08", "ended:08"}));
}

TEST_F(Widgets, BackspaceRemovesAWholeThaiCharacter) {
    auto f = newTextField({}, 160, 200, 180, 25);
    f->edit("ชื่อ");
    f->backspace(); // "อ" is three bytes in UTF-8
    EXPECT_EQ(f->text(), "ชื่");
}
