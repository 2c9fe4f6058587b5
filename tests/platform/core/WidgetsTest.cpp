/*
 * Drives the widgets with touches, taps and wheel turns: buttons, the switch, the text field and
 * the scroll view. Events are collected in lists, while things that send none, such as the knob's
 * place or the scroll position, are read from the objects between steps of the clock. The scroll
 * view is tested first for its limits and then, in ScrollGestures, in motion, where drag builds a
 * gesture frame by frame. Its position is 0 at the top and negative further down, as far as the
 * view's height less the content's.
 */
#include "support/Fixture.h"

#include "platform/core/Objects.h"
#include "platform/core/Widgets.h"

#include <SDL.h>
#include <SDL_image.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

using namespace platform;
using testing_support::RuntimeTest;

class Widgets : public RuntimeTest {};

TEST_F(Widgets, ButtonPhasesDependOnWhereTheFingerLifts) {
    // The button spans 75 to 125 on both axes, so a lift at (300, 500) is far outside. There
    // endOutside alone decides whether the last phase is Ended or Cancelled.
    struct Case {
        bool endOutside;
        Vec2 lift;
        std::vector<Phase> phases;
    } cases[] = {
        {false, {100, 100}, {Phase::Began, Phase::Ended}},
        {false, {300, 500}, {Phase::Began, Phase::Moved, Phase::Cancelled}},
        {true, {300, 500}, {Phase::Began, Phase::Moved, Phase::Ended}}, // a held zone
    };
    for (const Case& c : cases) {
        std::vector<Phase> got;
        auto b = newTouchButton({}, 100, 100, 50, 50,
                                {.id = "b", .endOutside = c.endOutside, .onEvent = [&](const ButtonEvent& e) {
                                     got.push_back(e.phase);
                                 }});
        rt().touch(Phase::Began, 1, {100, 100});
        // The first row lifts where it began and sends no move, so its expected list has no Moved.
        if (c.lift.x != 100) rt().touch(Phase::Moved, 1, c.lift);
        rt().touch(Phase::Ended, 1, c.lift);
        EXPECT_EQ(got, c.phases) << c.endOutside;
        // The next row builds a button with the same id at the same place, so this one must be
        // gone first.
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
    // The zone spans x 0 to 160 and y 100 to 500. It gets the touch in spite of its alpha of 0,
    // which by default takes an object out of hit testing.
    rt().touch(Phase::Began, 1, {20, 400});
    EXPECT_EQ(began, 1);
    EXPECT_TRUE(findShown("button2"));
}

TEST_F(Widgets, ButtonRemovedByItsOwnHandler) {
    // Declared ahead of the button so that the handler, which captures it by reference, sees the
    // handle assigned below.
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
    // The button goes with the first event, so the rest of the tap finds no object to call.
    EXPECT_EQ(events, 1);
    EXPECT_FALSE(b);
}

TEST_F(Widgets, SwitchReportsStateOnPressAndRelease) {
    std::vector<std::pair<Phase, bool>> got;
    auto sw = newSwitch({}, "sound", 100, 100, true, {"on.png", "off.png", "knob.png", 50, 28});
    sw->onPress = [&](const SwitchEvent& e) { got.push_back({e.phase, e.isOn}); };
    sw->onRelease = sw->onPress;
    rt().tapAt({100, 100});
    rt().tapAt({100, 100});
    // A press reports the state before the change and a release the state after it. From on, the
    // first tap gives true then false, and the second gives false then true.
    EXPECT_EQ(got,
              (std::vector<std::pair<Phase, bool>>{
                  {Phase::Began, true}, {Phase::Ended, false}, {Phase::Began, false}, {Phase::Ended, true}}));
}

// The switch is its pictures: the track of its state and the knob over that side's end cap. A tap
// swaps the track at once and slides the knob across; setState puts it there at once.
TEST_F(Widgets, SwitchShowsItsTrackAndSlidesItsKnobAcross) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tidewell-widgets-switch";
    std::filesystem::create_directories(dir / "assets");
    for (const char* name : {"on.png", "off.png", "knob.png"}) {
        // Small plain pictures are enough: the test compares paths and sizes, and the sizes come
        // from the look (60 by 30), not from these 8 by 4 pixels.
        SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 8, 4, 32, SDL_PIXELFORMAT_ARGB8888);
        SDL_FillRect(s, nullptr, 0xFF808080u);
        ASSERT_EQ(IMG_SavePNG(s, (dir / "assets" / name).c_str()), 0);
        SDL_FreeSurface(s);
    }
    auto o = testing_support::headlessOptions();
    o.assetDir = dir.string();
    // Assigning the new runtime directly would build it while the old one still lived, so the old
    // one is destroyed in a step of its own.
    runtime.reset(); // one runtime at a time
    runtime = std::make_unique<Runtime>(o);
    const SwitchLook look{"assets/on.png", "assets/off.png", "assets/knob.png", 60, 30};
    for (bool initial : {true, false}) {
        SCOPED_TRACE(initial);
        auto sw = newSwitch({}, "sound", 100, 100, initial, look);
        std::vector<Image*> parts;
        // Children are listed in drawing order, so the first image is the track and the second is
        // the knob above it.
        for (DisplayObject* c : sw->children())
            if (auto* img = dynamic_cast<Image*>(c)) parts.push_back(img);
        ASSERT_EQ(parts.size(), 2u);
        Image *track = parts[0], *knob = parts[1];
        auto trackOf = [&](bool on) { return (dir / "assets" / (on ? "on.png" : "off.png")).string(); };
        const float end = 15; // (60 - 30) / 2: the centre of either end cap
        EXPECT_EQ(track->filePath, trackOf(initial));
        EXPECT_EQ(track->width(), 60);
        EXPECT_EQ(track->height(), 30);
        EXPECT_EQ(knob->width(), 30);
        EXPECT_FLOAT_EQ(knob->x, initial ? end : -end);

        // This is x 85, the centre of the left end cap. The knob is there when the switch is off,
        // and the bare track when it is on, so the two rounds of the loop cover both.
        rt().tapAt({100 - end, 100}); // on the knob or the bare track: the same
        EXPECT_EQ(sw->isOn(), !initial);
        EXPECT_EQ(track->filePath, trackOf(!initial));
        // Half the slide time brings the knob near the middle. The full slide time that follows is
        // more than the half still left, so the knob has arrived by then.
        run(Switch::SLIDE_MS / 2);
        EXPECT_NEAR(knob->x, 0, 2) << "half way across";
        run(Switch::SLIDE_MS);
        EXPECT_FLOAT_EQ(knob->x, initial ? -end : end);

        sw->setState(initial);
        EXPECT_EQ(track->filePath, trackOf(initial));
        EXPECT_FLOAT_EQ(knob->x, initial ? end : -end);
        remove(sw);
        rt().settle();
    }
}

TEST_F(Widgets, ScrollViewDragsWithinItsContent) {
    auto sv = newScrollView({}, 10, 100, 300, 260);
    auto tall = newRect(sv->content(), 150, 400, 300, 800); // content 800 high
    tall->anchorY = 0.5f;
    rt().touch(Phase::Began, 1, {150, 300});
    rt().touch(Phase::Moved, 1, {150, 200});
    // The content follows the finger: 100 up on the screen makes the position 100 lower.
    EXPECT_FLOAT_EQ(sv->scrollY(), -100);
    rt().touch(Phase::Moved, 1, {150, -2000}); // past the bottom: stops at it
    // The finger's travel alone would give -2300, but the position stops where the content's end
    // meets the view's, at -540.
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
    // The filter works on characters, not on whole calls: "08a1" goes in as "081" and sends a
    // single editing event.
    f->numeric = true;
    f->onEdit = [&](const EditEvent& e) {
        events.push_back(std::string(editEventName(e.type)) + ":" + e.text);
    };
    rt().tapAt({160, 200});
    EXPECT_TRUE(f->focused());
    f->typeText("08a1");
    // No part of this passes the numeric filter, so the text stays as it is and no event is sent.
    f->typeText("ก");
    f->backspace();
    f->submit();
    setKeyboardFocus({});
    // Each event carries the text as it stands after the change, so backspace reports 08.
    EXPECT_EQ(events,
              (std::vector<std::string>{"began:", "editing:081", "editing:08", "submitted:08", "ended:08"}));
}

TEST_F(Widgets, BackspaceRemovesAWholeThaiCharacter) {
    auto f = newTextField({}, 160, 200, 180, 25);
    // These are four code points of three bytes each, so cutting a single byte would leave broken
    // UTF-8. The vowel sign and the tone mark belong to the first letter and must stay.
    f->edit("ชื่อ");
    f->backspace(); // "อ" is three bytes in UTF-8
    EXPECT_EQ(f->text(), "ชื่");
}

// The scroll view as a player handles it: a drag, a flick that flies on and slows, the wheel, the
// two ends, and never a move sideways.
class ScrollGestures : public RuntimeTest {
  protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        sv = newScrollView({}, 10, 100, 300, 260);
        // Centred on y 1000, the rect fills the content from 0 to 2000. With a view 260 high the
        // lowest position is 260 - 2000 = -1740, the bottom in the tables below.
        auto tall = newRect(sv->content(), 150, 1000, 300, 2000); // content 2000 high
        (void)tall;
    }
    // A drag from y0 to y1 (and x0 to x1) in `moves` frame-long steps, lifted at once or after a rest.
    void drag(float y0, float y1, int moves, bool rest = false, float x0 = 150, float x1 = 150) {
        rt().touch(Phase::Began, 1, {x0, y0});
        for (int i = 1; i <= moves; ++i) {
            // Time has to pass between the moves, or the finger would have no speed to measure. A
            // flick from 340 to 260 in two moves passes 300 on the way, which is 40 a frame.
            run(1000.0 / 60.0);
            const float f = float(i) / float(moves);
            rt().touch(Phase::Moved, 1, {x0 + (x1 - x0) * f, y0 + (y1 - y0) * f});
            EXPECT_EQ(sv->content()->x, 0) << "never sideways";
        }
        // Resting before the lift lets the finger's speed run out, so the release starts no fling.
        if (rest) run(300);
        rt().touch(Phase::Ended, 1, {x1, y1});
    }
    Handle<ScrollView> sv;
};

TEST_F(ScrollGestures, DragFlingAndEnds) {
    struct Case {
        const char* name;
        float start; // scroll position before the gesture
        float y0, y1;
        int moves;
        bool rest;
        float x1;
        float atRelease; // where the finger left it
        float after;     // where it comes to rest: NAN for "further on than atRelease"
    } cases[] = {
        {"a slow drag stays where it was let go", 0, 300, 200, 10, true, 150, -100, -100},
        {"a drag sideways moves only up and down", 0, 300, 250, 5, true, 400, -50, -50},
        {"a flick up flies on", 0, 340, 260, 2, false, 150, -80, NAN},
        {"a flick down at the top stays at the top", 0, 200, 340, 2, false, 150, 0, 0},
        {"a flick towards the bottom stops at it", -1700, 340, 260, 2, false, 150, -1740, -1740},
        {"a flick towards the top stops at it", -100, 120, 200, 2, false, 150, -20, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one view, so each sets its own start. The fling of the row before is over
        // by then, as the check on flingSpeed makes sure.
        sv->scrollToY(c.start);
        drag(c.y0, c.y1, c.moves, c.rest, 150, c.x1);
        // Read right after the lift, before any time passes. The ends limit the drag too: from
        // -1700 a pull of 80 would reach -1780 but stops at -1740, and a pull down from the top
        // stays at 0.
        EXPECT_FLOAT_EQ(sv->scrollY(), c.atRelease);
        float last = sv->scrollY(), before = sv->scrollY();
        for (int i = 0; i < 240; ++i) { // four seconds of frames
            run(1000.0 / 60.0);
            const float now = sv->scrollY();
            // Slowing down in one direction, never back.
            if (i > 0) {
                // The way covered in a frame may not grow; the small allowance is for float
                // rounding.
                EXPECT_LE(std::fabs(now - last), std::fabs(last - before) + 1e-3f);
                // The product of two steps in a row is negative only if the direction turned. Once
                // the view stands still it is zero and passes.
                EXPECT_GE((now - last) * (last - before), 0);
            }
            before = last;
            EXPECT_EQ(sv->content()->x, 0);
            EXPECT_GE(now, sv->minScrollY());
            EXPECT_LE(now, 0);
            last = now;
        }
        // An exact zero is wanted: the fling must end, not creep on in ever smaller steps.
        EXPECT_EQ(sv->flingSpeed(), 0) << "it comes to rest";
        // NAN is not equal to itself, so this test is true just for the rows that name a resting
        // place. The flick without one must end more than 100 beyond its release, so below -180.
        if (c.after == c.after)
            EXPECT_NEAR(last, c.after, 1e-3);
        else
            EXPECT_LT(last, c.atRelease - 100) << "flew on";
    }
}

TEST_F(ScrollGestures, AFingerCatchesAFling) {
    drag(340, 260, 2);
    run(50);
    // Without a fling under way the checks below would hold for a view that ignores the finger.
    ASSERT_NE(sv->flingSpeed(), 0);
    rt().touch(Phase::Began, 1, {150, 300});
    const float held = sv->scrollY();
    run(500);
    EXPECT_EQ(sv->scrollY(), held);
    // The finger did not move, so its lift passes on no speed, and the caught fling must not
    // resume either.
    rt().touch(Phase::Ended, 1, {150, 300});
    run(500);
    EXPECT_EQ(sv->scrollY(), held);
}

TEST_F(ScrollGestures, WheelStepsAndStopsAtTheEnds) {
    // The rows build on one another, and expected is the position, not the change: one notch and
    // then 2.5 more make 3.5 steps down. The last row is above the view's top edge at 100, so it
    // leaves the position at the bottom.
    struct Case {
        Vec2 at;
        float notches;
        float expected;
        bool taken;
    } cases[] = {
        {{150, 200}, -1, -ScrollView::WHEEL_STEP, true},
        {{150, 200}, -2.5f, -3.5f * ScrollView::WHEEL_STEP, true},
        {{150, 200}, 10, 0, true},        // the top
        {{150, 200}, -1000, -1740, true}, // the bottom
        {{150, 50}, 5, -1740, false},     // outside the view
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notches);
        EXPECT_EQ(wheelAt(c.at, c.notches), c.taken);
        EXPECT_FLOAT_EQ(sv->scrollY(), c.expected);
        EXPECT_EQ(sv->content()->x, 0);
    }
    // Under a layer that takes touches the wheel goes nowhere.
    auto shade = newRect({}, 160, 240, 320, 480);
    // The shade was made after the view and lies above it at the wheel's point. Three notches up
    // would have moved the view off its bottom end, so an unchanged -1740 shows that the turn was
    // dropped.
    shade->blockTouches();
    EXPECT_FALSE(wheelAt({150, 200}, 3));
    EXPECT_FLOAT_EQ(sv->scrollY(), -1740);
}
