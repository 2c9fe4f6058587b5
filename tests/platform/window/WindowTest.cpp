// The desktop window, driven by SDL events pushed into its queue, on the X display of DISPLAY or
// an Xvfb started for these tests (skipped when there is neither).
#include "platform/window/Window.h"
#include "platform/core/Objects.h"
#include "platform/core/Runtime.h"
#include "platform/core/Widgets.h"

#include "support/VirtualDisplay.h"

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace platform;
namespace fs = std::filesystem;

// SDL's video driver talks to the session bus; libdbus keeps some of its global state to the end
// of the process by design, which the sanitizer build would report as ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}

namespace {

// The output of a shell command, or nullopt when it failed.
std::optional<std::string> output(const std::string& command) {
    FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
    if (!p) return std::nullopt;
    std::string out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        out.append(buf.data(), n);
    return pclose(p) == 0 ? std::optional<std::string>(out) : std::nullopt;
}

class WindowTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { display_.start(); }
    static void TearDownTestSuite() { display_.stop(); }
    void SetUp() override {
        const char* d = std::getenv("DISPLAY");
        if (!d || !*d) GTEST_SKIP() << "no X display and no Xvfb to start one";
        RuntimeOptions o;
        o.device = *deviceProfile("desktop");
        o.contentWidth = 320;
        o.contentHeight = 570;
        o.headless = true; // no sound device wanted here
        o.assetDir = dir_ = fixtureDir();
        runtime = std::make_unique<Runtime>(o);
    }
    void TearDown() override { runtime.reset(); }

    static std::string fixtureDir() {
        fs::path d = fs::temp_directory_path() / "tidewell-window";
        fs::create_directories(d / "assets");
        return d.string();
    }
    static void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }
    static void key(SDL_Keycode k, bool down) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.sym = k;
        push(e);
    }
    static void pad(SDL_GameControllerButton b, bool down) {
        SDL_Event e{};
        e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
        e.cbutton.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.cbutton.button = static_cast<Uint8>(b);
        push(e);
    }
    static void text(const char* utf8) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        std::snprintf(e.text.text, sizeof e.text.text, "%s", utf8);
        push(e);
    }
    static void quit() {
        SDL_Event e{};
        e.type = SDL_QUIT;
        push(e);
    }

    std::unique_ptr<Runtime> runtime;
    std::string dir_;
    static inline testing_support::SuiteDisplay display_;
};

} // namespace

// The shoulder buttons hold the flipper halves as the arrow keys do, either keeping a half held
// while the other lets go; Esc is the device's back key; the window's close ends the loop.
TEST_F(WindowTest, ShouldersHoldTheHalvesLikeTheArrowsAndEscIsTheBackKey) {
    std::vector<std::string> log;
    auto half = [&](const char* name, float x) {
        auto r = newRect({}, x, 285, 160, 570);
        r->onTouch = [&log, name](const TouchEvent& e) {
            if (e.phase == Phase::Began || e.phase == Phase::Ended)
                log.push_back(std::string(name) + (e.phase == Phase::Began ? " held" : " let go"));
            return true;
        };
    };
    half("left", 80);
    half("right", 240);
    auto screen = newGroup();
    runtime->device().onBackKey(screen.ref(), [&] { log.push_back("back"); });
    std::string error;
    auto window = Window::open(*runtime, "Tidewell window test", error);
    ASSERT_TRUE(window) << error;

    pad(SDL_CONTROLLER_BUTTON_LEFTSHOULDER, true);
    key(SDLK_LEFT, true); // the same half, already held
    pad(SDL_CONTROLLER_BUTTON_LEFTSHOULDER, false);
    key(SDLK_LEFT, false);
    pad(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, true);
    pad(SDL_CONTROLLER_BUTTON_A, true); // not a flipper button
    pad(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, false);
    key(SDLK_ESCAPE, true);
    key(SDLK_ESCAPE, false);
    quit();
    EXPECT_EQ(window->run(nullptr, nullptr), 0);
    EXPECT_EQ(log,
              (std::vector<std::string>{"left held", "left let go", "right held", "right let go", "back"}));
}

TEST_F(WindowTest, TheWindowShowsTheGamesIcon) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 24, 24, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_FillRect(s, nullptr, 0xFF1060C0u);
    ASSERT_EQ(IMG_SavePNG(s, (dir_ + "/assets/icon.png").c_str()), 0);
    SDL_FreeSurface(s);
    std::string error;
    const std::string title = "Tidewell icon test " + std::to_string(getpid());
    auto window = Window::open(*runtime, title, error, "assets/icon.png");
    ASSERT_TRUE(window) << error;
    SDL_PumpEvents();
    const std::optional<std::string> info = output("xwininfo -name '" + title + "'");
    if (!info) GTEST_SKIP() << "xwininfo cannot find the window (x11-utils missing?)";
    const size_t at = info->find("Window id: ");
    ASSERT_NE(at, std::string::npos) << *info;
    const std::string id = info->substr(at + 11, info->find(' ', at + 11) - at - 11);
    const std::optional<std::string> icon = output("xprop -id " + id + " _NET_WM_ICON");
    ASSERT_TRUE(icon);
    EXPECT_NE(icon->find("24 x 24"), std::string::npos) << *icon;
}

// The loop on a fake clock whose frames take uneven time: each frame is held for its slot on the
// display's beat before it is presented, and hands the game whole periods (the stage's physics
// then takes two ticks a frame at 60 Hz, as under the headless driver), never the loop's jitter.
TEST_F(WindowTest, FramesGoOutOnTheDisplaysBeatAndEachAdvancesTheGameByWholePeriods) {
    std::string error;
    auto window = Window::open(*runtime, "Tidewell pacing test", error);
    ASSERT_TRUE(window) << error;
    if (window->pacer().displayWaits()) {
        ASSERT_FALSE(display_.ours()) << "Xvfb has no refresh to wait for";
        GTEST_SKIP() << "this display waits for its refresh itself";
    }
    double t = 1000;
    std::vector<double> sleeps;
    window->paceWith({[&] { return t += 0.05; },
                      [&](double until) {
                          sleeps.push_back(until);
                          t = std::max(t, until) + 0.1;
                      }});
    std::vector<double> steps, shown;
    runtime->addFrameListener({}, [&](double dt) {
        steps.push_back(dt);
        t += steps.size() % 5 == 0 ? 11 : 2; // the frame's work
    });
    window->onPresented = [&](double, double ms) {
        shown.push_back(ms);
        if (shown.size() == 120) quit();
    };
    EXPECT_EQ(window->run(nullptr, nullptr), 0);
    const double period = window->pacer().periodMs();
    ASSERT_GE(steps.size(), 120u);
    EXPECT_EQ(steps[0], 0);
    for (size_t i = 1; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_DOUBLE_EQ(steps[i], period);
    }
    // Every frame after the first waited for its own slot, one period after the last one's.
    ASSERT_EQ(sleeps.size(), shown.size() - 1);
    for (size_t i = 1; i < sleeps.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_NEAR(sleeps[i] - sleeps[i - 1], period, 1e-9);
        ASSERT_LT(shown[i] - sleeps[i - 1], 0.5);
    }
}

// Xvfb has no refresh to wait for, and SDL's GL renderer there answers yes to vsync but only
// sleeps whole milliseconds in its place: the window paces its frames itself. (The software
// renderer, the default, is the loop test's above. One window a test: each runs in its own
// process, and SDL's X11 driver does not always come back after a window's close.)
TEST_F(WindowTest, UnderXvfbTheGlRendererIsNotTakenToWaitForTheRefresh) {
    if (!display_.ours()) GTEST_SKIP() << "on a real display, vsync may well be real";
#ifdef __SANITIZE_ADDRESS__
    // Mesa's GL driver is loaded and unloaded at run time and keeps a buffer to the end: the leak
    // check can name neither the module nor a function of it to leave out.
    GTEST_SKIP() << "the GL driver's own leak cannot be told apart under the sanitizer";
#endif
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
    std::string error;
    auto window = Window::open(*runtime, "Tidewell vsync test", error);
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, nullptr);
    ASSERT_TRUE(window) << error;
    EXPECT_FALSE(window->pacer().displayWaits());
    EXPECT_DOUBLE_EQ(window->pacer().periodMs(), 1000.0 / 60); // Xvfb gives no rate
}

// Typed text reaches the focused field through SDL's own text-input events, as an input method
// sends it (Thai included); Backspace takes one character, not one byte; a numeric field keeps
// digits only; Return submits. One window for the whole test: each test runs in its own process.
TEST_F(WindowTest, TypedTextReachesTheFocusedFieldByCharacter) {
    struct Case {
        bool numeric;
        std::vector<const char*> typed;
        int backspaces;
        const char* text;
    } cases[] = {
        {false, {"สม", "ชาย"}, 1, "สมชา"},
        {false, {"O'Brien", " & Co"}, 3, "O'Brien &"},
        {true, {"08", "1x2-", "๓"}, 0, "0812"},
    };
    std::string error;
    auto window = Window::open(*runtime, "Tidewell text test", error);
    ASSERT_TRUE(window) << error;
    std::vector<std::string> submitted;
    std::vector<Handle<TextField>> fields;
    for (const Case& c : cases) {
        auto field = newTextField({}, 160, 100, 180, 25);
        field->numeric = c.numeric;
        fields.push_back(field);
    }
    // The events go in the queue now; each field takes the keyboard when its turn comes.
    auto next = std::make_shared<size_t>(0);
    auto focusNext = [&, next] {
        if (*next < fields.size()) setKeyboardFocus(fields[(*next)++].ref());
    };
    for (Handle<TextField>& f : fields)
        f->onEdit = [&, focusNext](const EditEvent& e) {
            if (e.type != EditEvent::Type::Submitted) return;
            submitted.push_back(e.text);
            focusNext();
        };
    focusNext();
    for (const Case& c : cases) {
        for (const char* t : c.typed)
            text(t);
        for (int i = 0; i < c.backspaces; ++i)
            key(SDLK_BACKSPACE, true);
        key(SDLK_RETURN, true);
    }
    quit();
    EXPECT_EQ(window->run(nullptr, nullptr), 0);
    std::vector<std::string> expected;
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(fields[i]->text(), cases[i].text);
        expected.push_back(cases[i].text);
    }
    EXPECT_EQ(submitted, expected);
}
