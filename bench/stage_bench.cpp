// A pinball stage as it runs in the game: the real pictures, the bot at the flippers and the
// development campaign server in-process on loopback. Gives the cost of one whole frame (io, timers,
// physics, display tree, headless render at the device's pixels) and how many game seconds of a
// stage the headless driver runs per wall second (it renders only on a screenshot).
#include "../tests/support/LoopbackCampaign.h"

#include "app/appData.h"
#include "app/campaign.h"
#include "app/contentArea.h"
#include "main/startup.h"
#include "play/stage.h"

#include "platform/Driver.h"
#include "platform/HeadlessScreen.h"
#include "platform/Runtime.h"

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>

using namespace platform;

namespace {

constexpr double FRAME_MS = 1000.0 / 60.0;

struct Game {
    std::unique_ptr<testing_support::LoopbackCampaign> srv;
    std::unique_ptr<Runtime> rt;
    std::ostringstream driverOut;
    std::unique_ptr<Driver> driver;
    std::unique_ptr<HeadlessScreen> screen;

    Game() {
        SDL_Init(0);
        app::Settings s;
        std::string error;
        if (!app::loadSettings(TIDEWELL_SOURCE_DIR "/config/dev.json", s, error))
            throw std::runtime_error(error);
        srv = std::make_unique<testing_support::LoopbackCampaign>(s.KEYMD5, s.force, 1000000);
        s.HOST = srv->host();
        const DeviceProfile device = *deviceProfile("desktop");
        const app::ContentArea area = app::chooseContentArea(device);
        RuntimeOptions o;
        o.device = device;
        o.contentWidth = area.width;
        o.contentHeight = area.height;
        o.headless = true;
        o.seed = 7;
        o.assetDir = TIDEWELL_ASSET_DIR;
        o.imageSuffixes = app::imageSuffixes();
        rt = std::make_unique<Runtime>(o);
        tidewell::start(*rt, s);
        driver = std::make_unique<Driver>(*rt, driverOut);
        driver->advanceVirtual(500); // the boot check
        app::appData().teamId = "7";
        ask([](auto d) { app::campaign::registerMember("Bench", "Player", "0800000000", d); });
        ask([](auto d) { app::campaign::selectteam("7", d); });
        screen = std::make_unique<HeadlessScreen>(device.pixelWidth, device.pixelHeight, rt->screenFit());
        play::stage::setBot(true);
    }
    ~Game() {
        play::stage::setBot(false);
        screen.reset();
        driver.reset();
        rt.reset();
        srv.reset();
    }
    void ask(const std::function<void(app::campaign::Done)>& send) {
        bool done = false;
        send([&](const app::campaign::Answer&) { done = true; });
        for (int i = 0; i < 100 && !done; ++i)
            rt->pollIo(3000);
    }
    // Runs until the stage is in play (ticket, countdown). The server hands out a ticket for stage
    // 2 or 3 only after a passing score in the stage before, so the bot plays its way there first.
    void enter(int stage) {
        for (int attempt = 0; attempt < 50; ++attempt) {
            rt->scenes().gotoScene("game");
            rt->settle();
            for (int frame = 0; frame < 400 * 60; ++frame) {
                driver->advanceVirtual(FRAME_MS);
                const nlohmann::json st = play::stage::state();
                if (st.is_null()) break; // the run ended before the stage
                if (st.value("stageNumber", 0) == stage && st.value("playing", false)) return;
            }
        }
        throw std::runtime_error("the bot did not reach stage " + std::to_string(stage));
    }
    bool playing() const {
        const nlohmann::json st = play::stage::state();
        return !st.is_null() && st.value("playing", false);
    }
};

// One whole frame during play: io, one step of timers, tweens and physics, then a render.
void BM_StageFrame(benchmark::State& state) {
    Game g;
    const int stage = int(state.range(0));
    g.enter(stage);
    g.screen->draw(g.rt->stage(), g.rt->assets()); // each picture is prepared once, on its first draw
    for (auto _ : state) {
        if (!g.playing()) {
            state.PauseTiming();
            g.enter(stage); // a fresh stage when the 30 seconds are over
            state.ResumeTiming();
        }
        g.rt->pollIo(0);
        g.rt->step(FRAME_MS);
        g.screen->draw(g.rt->stage(), g.rt->assets());
    }
    state.SetLabel("stage " + std::to_string(stage) + ", desktop 720x1280");
}
BENCHMARK(BM_StageFrame)->DenseRange(1, 3)->Unit(benchmark::kMillisecond);

// The same frame without the render: what the headless driver does for every frame of `wait`.
void BM_StageFrameHeadless(benchmark::State& state) {
    Game g;
    const int stage = int(state.range(0));
    g.enter(stage);
    for (auto _ : state) {
        if (!g.playing()) {
            state.PauseTiming();
            g.enter(stage);
            state.ResumeTiming();
        }
        g.driver->advanceVirtual(FRAME_MS);
    }
    state.SetLabel("stage " + std::to_string(stage));
}
BENCHMARK(BM_StageFrameHeadless)->DenseRange(1, 3)->Unit(benchmark::kMicrosecond);

// Whole stages through the driver, entry to scene change: game seconds per wall second.
void BM_GameSecondsPerWallSecond(benchmark::State& state) {
    Game g;
    double game = 0, wall = 0;
    for (auto _ : state) {
        g.rt->scenes().gotoScene("game");
        g.rt->settle();
        const auto t0 = std::chrono::steady_clock::now();
        const double v0 = g.rt->now();
        while (g.rt->scenes().current() == "game" && g.rt->now() - v0 < 60000)
            g.driver->advanceVirtual(FRAME_MS);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        game += (g.rt->now() - v0) / 1000;
    }
    state.counters["game_s_per_wall_s"] = game / wall;
    state.SetLabel("stage 1 from entry to the next scene");
}
BENCHMARK(BM_GameSecondsPerWallSecond)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
