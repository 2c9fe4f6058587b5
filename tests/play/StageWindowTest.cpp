// A stage in the desktop window, its loop paced at 30, 60 or 144 frames a second or stalled now and
// then as a loaded machine stalls it (on a fake clock, on the X display of DISPLAY or an Xvfb
// started for it): the bot's stage sends the same report, byte for byte, as the same stage headless.
#include "play/StageReplay.h"

#include "support/VirtualDisplay.h"

#include "platform/window/Window.h"

#include <SDL.h>

using namespace platform;
using testing_support::FramePattern;
using testing_support::Played;

// (The sanitizer build's suppression of libdbus's lasting state is WindowTest.cpp's, one per binary.)

namespace {

struct Pace {
    const char* name;
    double hz;
    bool stalls; // every ninth frame takes 300 ms of work
};
void PrintTo(const Pace& p, std::ostream* os) {
    *os << p.name;
}

} // namespace

class StageInAWindow : public testing_support::StageReplay, public testing::WithParamInterface<Pace> {
  protected:
    static void SetUpTestSuite() { display_.start(); }
    static void TearDownTestSuite() { display_.stop(); }
    static inline testing_support::SuiteDisplay display_;
};

// One window a test: each runs in its own process, and SDL's X11 driver does not always come back
// after a window's close.
TEST_P(StageInAWindow, TheBotsStageSendsTheSameReportAsHeadless) {
    const char* d = std::getenv("DISPLAY");
    if (!d || !*d) GTEST_SKIP() << "no X display and no Xvfb to start one";
    constexpr int MAXTIME = 12, NUMBER = 1;
    const Played headless =
        play(NUMBER, {"60 Hz", [](long) { return 1000.0 / 60; }}, true, std::nullopt, false, MAXTIME);
    ASSERT_FALSE(headless.report.empty());
    ASSERT_FALSE(headless.inputs.changes.empty());

    boot();
    std::string error;
    auto window = Window::open(rt(), "Tidewell stage pacing test", error);
    ASSERT_TRUE(window) << error;
    double t = 1000;
    window->paceWith({[&] { return t += 0.05; }, [&](double until) { t = std::max(t, until) + 0.1; }},
                     GetParam().hz);
    long frames = 0;
    rt().addFrameListener({}, [&](double) { t += GetParam().stalls && ++frames % 9 == 0 ? 300 : 2; });
    const size_t sent = server.bodies("mobilescore.php").size();
    enter(NUMBER, true, std::nullopt, MAXTIME);
    long shown = 0;
    window->onPresented = [&](double, double) {
        if (server.bodies("mobilescore.php").size() > sent || ++shown == 20000) {
            SDL_Event e{};
            e.type = SDL_QUIT;
            SDL_PushEvent(&e);
        }
    };
    EXPECT_EQ(window->run(nullptr, nullptr), 0);
    EXPECT_DOUBLE_EQ(window->pacer().periodMs(), 1000.0 / GetParam().hz);
    const Played windowed = reportSince(sent);
    EXPECT_EQ(windowed.report, headless.report);
    EXPECT_EQ(windowed.inputs, headless.inputs);
}

INSTANTIATE_TEST_SUITE_P(Paces, StageInAWindow,
                         testing::Values(Pace{"At30Hz", 30, false}, Pace{"At60Hz", 60, false},
                                         Pace{"At144Hz", 144, false}, Pace{"At60HzWithStalls", 60, true}),
                         [](const testing::TestParamInfo<Pace>& info) { return info.param.name; });
