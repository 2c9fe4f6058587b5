// The scroll view in the desktop window with SDL's own mouse events, pushed into its queue, on a virtual X
// display.
#include "support/Fixture.h"
#include "support/VirtualDisplay.h"

#include "platform/core/Objects.h"
#include "platform/core/Widgets.h"
#include "platform/window/Window.h"

#include <SDL.h>

#include <unistd.h>

extern char** environ;

// (The D-Bus buffer that the X11 driver keeps is suppressed for the sanitizer in WindowTest.cpp.)

using namespace platform;

namespace {

// Each test gets a fresh runtime and a real window on it, holding one scroll view with tall
// content. The helpers turn content points into window pixels, fill in an SDL event and hand it to
// push(), so input takes the window's own path from SDL's queue to the scroll view.
class WindowEvents : public ::testing::Test {
  protected:
    void SetUp() override {
        if (display.name().empty()) GTEST_SKIP() << "Xvfb could not start (package xvfb)";
        // SDL reads both variables when its video starts, so they must be set before the window is
        // opened.
        setenv("DISPLAY", display.name().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        auto o = testing_support::headlessOptions();
        runtime = std::make_unique<Runtime>(o);
        std::string error;
        window = Window::open(*runtime, "test", error);
        ASSERT_TRUE(window) << error;
        sdlWindow = SDL_GetWindowFromID(1);
        // The window's ID need not be 1, so the next few are tried before the test gives up.
        for (Uint32 id = 1; !sdlWindow && id < 16; ++id)
            sdlWindow = SDL_GetWindowFromID(id);
        ASSERT_TRUE(sdlWindow);
        sv = newScrollView({}, 10, 100, 300, 260);
        // Centred on y 1000 and 2000 tall, it fills the content from 0 to 2000, far more than the
        // 260 in view, so there is plenty to scroll.
        newRect(sv->content(), 150, 1000, 300, 2000);
    }
    void TearDown() override {
        // The window was opened on the runtime, so it goes first. After a skipped setup both are
        // null and the resets do nothing.
        window.reset();
        runtime.reset();
    }
    // Window pixels of a content point, by the same letterbox the window uses.
    SDL_Point toWindow(Vec2 p) {
        int w = 1, h = 1;
        SDL_GetWindowSize(sdlWindow, &w, &h);
        const Stage& st = runtime->stage();
        // The smaller ratio keeps the whole stage in the window; the space left over is split
        // evenly into bars on both sides.
        const float scale = std::min(float(w) / st.width, float(h) / st.height);
        const float ox = (float(w) - st.width * scale) / 2, oy = (float(h) - st.height * scale) / 2;
        return {int(std::lround(ox + p.x * scale)), int(std::lround(oy + p.y * scale))};
    }
    // One event, then one frame of 1/60 s. Successive motions are therefore a frame apart in game
    // time, which gives a flick its speed.
    void push(SDL_Event e) {
        ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
        ASSERT_TRUE(window->handleEvents());
        runtime->step(1000.0 / 60.0);
    }
    void button(bool down, Vec2 at) {
        SDL_Event e{};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.windowID = SDL_GetWindowID(sdlWindow);
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        const SDL_Point p = toWindow(at);
        e.button.x = p.x, e.button.y = p.y;
        push(e);
    }
    void motion(Vec2 at) {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = SDL_GetWindowID(sdlWindow);
        // A motion event carries the buttons held during it; here the left one, as in a drag.
        e.motion.state = SDL_BUTTON_LMASK;
        const SDL_Point p = toWindow(at);
        e.motion.x = p.x, e.motion.y = p.y;
        push(e);
    }
    void wheel(Vec2 at, float notches, bool flipped = false) {
        SDL_Event e{};
        e.type = SDL_MOUSEWHEEL;
        e.wheel.windowID = SDL_GetWindowID(sdlWindow);
        // SDL reports whole notches in y and the exact amount in preciseY, so both are filled in.
        e.wheel.y = int(notches);
        e.wheel.preciseY = notches;
        e.wheel.direction = flipped ? SDL_MOUSEWHEEL_FLIPPED : SDL_MOUSEWHEEL_NORMAL;
        const SDL_Point p = toWindow(at);
        e.wheel.mouseX = p.x, e.wheel.mouseY = p.y;
        push(e);
    }
    // One display serves all tests of the class, while the runtime and window are made anew for
    // each.
    static testing_support::VirtualDisplay display;
    std::unique_ptr<Runtime> runtime;
    std::unique_ptr<Window> window;
    SDL_Window* sdlWindow = nullptr;
    Handle<ScrollView> sv;
};
testing_support::VirtualDisplay WindowEvents::display;

TEST_F(WindowEvents, TheMouseDragsTheScrollViewUpAndDownOnly) {
    button(true, {150, 300});
    motion({200, 250}); // up and to the right: only the vertical part counts
    // From 300 to 250 is -50. The slack covers toWindow() rounding each point to a whole pixel.
    EXPECT_NEAR(sv->scrollY(), -50, 1.5);
    EXPECT_EQ(sv->content()->x, 0);
    motion({20, -3000}); // far past the bottom
    EXPECT_FLOAT_EQ(sv->scrollY(), sv->minScrollY());
    motion({150, 5000}); // far past the top
    EXPECT_FLOAT_EQ(sv->scrollY(), 0);
    for (int i = 0; i < 20; ++i)
        runtime->step(1000.0 / 60.0); // a rest before lifting: no fling
    button(false, {150, 5000});
    for (int i = 0; i < 60; ++i)
        runtime->step(1000.0 / 60.0);
    EXPECT_FLOAT_EQ(sv->scrollY(), 0);
    EXPECT_EQ(sv->content()->x, 0);
}

TEST_F(WindowEvents, TheWheelScrollsTheViewUnderThePointer) {
    wheel({150, 200}, -2); // towards the player: further down the content
    EXPECT_FLOAT_EQ(sv->scrollY(), -2 * ScrollView::WHEEL_STEP);
    wheel({150, 200}, 1, true); // a flipped wheel turns the other way
    // The flipped +1 counts as -1 and adds to the two steps already made: -2 - 1 = -3.
    EXPECT_FLOAT_EQ(sv->scrollY(), -3 * ScrollView::WHEEL_STEP);
    wheel({150, 200}, 100);
    EXPECT_FLOAT_EQ(sv->scrollY(), 0) << "the top";
    wheel({150, 200}, -1000);
    EXPECT_FLOAT_EQ(sv->scrollY(), sv->minScrollY()) << "the bottom";
    wheel({150, 40}, 5); // outside the view
    // Five notches up would have moved the view off its bottom stop, so an unchanged position
    // shows that they were not taken.
    EXPECT_FLOAT_EQ(sv->scrollY(), sv->minScrollY());
    EXPECT_EQ(sv->content()->x, 0);
}

TEST_F(WindowEvents, AFlickOfTheMouseFliesOnAndSlows) {
    button(true, {150, 340});
    // Two moves of 40 in successive frames, about 2400 units a second, and the button is lifted
    // with no rest between, so the view keeps that motion as a fling.
    motion({150, 300});
    motion({150, 260});
    button(false, {150, 260});
    const float released = sv->scrollY();
    // Negative is the way further down the content, the same sign as scrollY.
    ASSERT_LT(sv->flingSpeed(), 0);
    // Four seconds of frames, by which time the fling must have come to a full stop and not merely
    // slowed.
    for (int i = 0; i < 240; ++i)
        runtime->step(1000.0 / 60.0);
    EXPECT_LT(sv->scrollY(), released - 100);
    EXPECT_EQ(sv->flingSpeed(), 0);
    EXPECT_EQ(sv->content()->x, 0);
}

} // namespace
