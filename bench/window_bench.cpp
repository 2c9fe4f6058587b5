// The game in a window as a player sees it: the intervals between frames reaching the screen,
// against the display's refresh period, on the home screen and in stage 1 with the bot at the
// flippers (the development server in-process on loopback).
//
// Figures: the median and the 99th percentile interval, how many intervals are more than 2 ms off
// the period, and the slips: frames that did not land one refresh after the one before (two in one
// refresh, so one is never seen, or a refresh that shows the last frame again), counted on the
// refresh grid laid from the first measured frame. A frame is on the screen when presenting it
// returns; handover_* are the same figures for the moments it was handed over, which leave out
// the display server's own time. Under Xvfb no display waits for a refresh, so what this measures
// there is the loop's own pacing.
//
// The window opens on the X display named by DISPLAY, or on an Xvfb of its own when there is none
// and Xvfb is installed; without either the benchmarks are skipped, saying so.
#include "../tests/support/LoopbackCampaign.h"
#include "../tests/support/VirtualDisplay.h"
#include "BenchMain.h"

#include "app/appData.h"
#include "app/campaign.h"
#include "app/contentArea.h"
#include "main/startup.h"
#include "play/stage.h"

#include "platform/core/Runtime.h"
#include "platform/window/Driver.h"
#include "platform/window/Window.h"

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace platform;

namespace {

// The display the window opens on: DISPLAY, or an Xvfb started here ("" with why when neither).
struct XDisplay {
    std::string name, why;
    std::unique_ptr<testing_support::VirtualDisplay> xvfb;

    XDisplay() {
        if (const char* d = std::getenv("DISPLAY"); d && *d) {
            name = d;
            return;
        }
        xvfb = std::make_unique<testing_support::VirtualDisplay>();
        if (xvfb->name().empty()) {
            why = "skipped: no display (DISPLAY is not set and Xvfb did not start; apt-get install xvfb)";
            return;
        }
        name = xvfb->name();
        setenv("DISPLAY", name.c_str(), 1);
    }
};

XDisplay& display() {
    static XDisplay d;
    return d;
}

// A script held in memory, for the window's real-time driver.
class Lines : public LineSource {
  public:
    explicit Lines(std::deque<std::string> lines) : lines_(std::move(lines)) {}
    bool next(std::string& line) override {
        bool ended = false;
        return tryNext(line, ended);
    }
    bool tryNext(std::string& line, bool& ended) override {
        ended = lines_.empty();
        if (ended) return false;
        line = std::move(lines_.front());
        lines_.pop_front();
        return true;
    }

  private:
    std::deque<std::string> lines_;
};

struct Intervals {
    double medianMs = 0, p99Ms = 0;
    int offBy2Ms = 0, slips = 0;
    double fps = 0;
};

Intervals measure(const std::vector<double>& shown, double periodMs) {
    Intervals m;
    std::vector<double> gaps;
    for (size_t i = 1; i < shown.size(); ++i) {
        const double gap = shown[i] - shown[i - 1];
        gaps.push_back(gap);
        if (std::abs(gap - periodMs) > 2) ++m.offBy2Ms;
        const long long slot = std::llround((shown[i] - shown[0]) / periodMs),
                        before = std::llround((shown[i - 1] - shown[0]) / periodMs);
        if (slot - before != 1) ++m.slips;
    }
    if (gaps.empty()) return m;
    std::sort(gaps.begin(), gaps.end());
    m.medianMs = gaps[gaps.size() / 2];
    m.p99Ms = gaps[std::min(gaps.size() - 1, gaps.size() * 99 / 100)];
    m.fps = 1000.0 * double(gaps.size()) / (shown.back() - shown.front());
    return m;
}

// The display's refresh rate as SDL reports it (0: it does not say).
int refreshHz() {
    SDL_DisplayMode mode{};
    return SDL_GetCurrentDisplayMode(0, &mode) == 0 ? mode.refresh_rate : 0;
}

// The game in a window, in-process: a runtime as main makes it, the window, the start-up, and a
// script for the driver with two commands of this benchmark's own that start and stop the count.
void BM_WindowFrameIntervals(benchmark::State& state) {
    if (display().name.empty()) {
        state.SkipWithError(display().why.c_str());
        return;
    }
    const bool stage = state.range(0) != 0;
    const int measureMs = bench::pick(10000, 1000);
    SDL_Init(0);
    app::Settings s;
    std::string error;
    if (!app::loadSettings(TIDEWELL_SOURCE_DIR "/config/dev.json", s, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    testing_support::LoopbackCampaign srv(s.KEYMD5, s.force, 1000);
    s.HOST = srv.host();
    s.graph_base = srv.host() + "graph/";
    s.fb_www = srv.host() + "www/";
    const DeviceProfile device = *deviceProfile("desktop");
    const app::ContentArea area = app::chooseContentArea(device);
    RuntimeOptions o;
    o.device = device;
    o.contentWidth = area.width;
    o.contentHeight = area.height;
    o.headless = false;
    o.seed = 7;
    o.assetDir = TIDEWELL_ASSET_DIR;
    o.imageSuffixes = app::imageSuffixes();
    Intervals m, own;
    double periodMs = 0;
    std::string pacing;
    for (auto _ : state) {
        Runtime rt(o);
        std::unique_ptr<Window> window = Window::open(rt, "Tidewell bench", error);
        if (!window) {
            state.SkipWithError(("cannot open a window: " + error).c_str());
            return;
        }
        tidewell::start(rt, s);
        std::ostringstream out;
        Driver driver(rt, out);
        bool counting = false;
        std::vector<double> issued, shown;
        driver.addCommand("count", [&](const std::string& args) -> nlohmann::json {
            counting = args == "on";
            return nlohmann::json::object();
        });
        window->onPresented = [&](double handedOver, double returned) {
            if (!counting) return;
            issued.push_back(handedOver);
            shown.push_back(returned);
        };
        std::deque<std::string> script;
        if (stage) {
            // A member with a club, then stage 1: its ticket 2 s in, the countdown, then play.
            auto ask = [&](const std::function<void(app::campaign::Done)>& send) {
                bool done = false;
                send([&](const app::campaign::Answer&) { done = true; });
                for (int i = 0; i < 100 && !done; ++i)
                    rt.pollIo(3000);
            };
            app::appData().teamId = "7";
            ask([](auto d) { app::campaign::registerMember("Bench", "Player", "0800000000", d); });
            ask([](auto d) { app::campaign::selectteam("7", d); });
            play::stage::setBot(true);
            script = {"open game", "wait 6000"};
        } else {
            script = {"wait 2000"};
        }
        for (const std::string& line : {std::string("count on"), "wait " + std::to_string(measureMs),
                                        std::string("count off"), std::string("quit")})
            script.push_back(line);
        Lines lines(std::move(script));
        window->run(&driver, &lines);
        play::stage::setBot(false);
        const int hz = refreshHz();
        periodMs = window->pacer().periodMs();
        pacing = window->pacer().displayWaits() ? ", vsync" : ", paced by sleeping";
        m = measure(shown, periodMs);
        own = measure(issued, periodMs);
        state.counters["display_hz"] = hz;
        state.counters["frames"] = double(shown.size());
    }
    state.counters["fps"] = m.fps;
    state.counters["median_ms"] = m.medianMs;
    state.counters["p99_ms"] = m.p99Ms;
    state.counters["off_by_2ms"] = m.offBy2Ms;
    state.counters["slips"] = m.slips;
    // The same for the moments the frames were handed to the display: the loop's own beat, before
    // the display server's share.
    state.counters["handover_p99_ms"] = own.p99Ms;
    state.counters["handover_off_by_2ms"] = own.offBy2Ms;
    state.counters["period_ms"] = periodMs;
    state.SetLabel(std::string(stage ? "stage 1 in play, the bot" : "home screen") + ", " +
                   std::to_string(measureMs / 1000.0).substr(0, 4) + " s on display " + display().name +
                   pacing);
}
BENCHMARK(BM_WindowFrameIntervals)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return bench::runAll(argc, argv);
}
