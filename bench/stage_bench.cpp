// A pinball stage as it runs in the game: the real pictures, the bot at the flippers and the
// development campaign server in-process on loopback. Gives the cost of one whole frame (io, timers,
// physics, display tree, headless render at the device's pixels) over a fixed run of frames, with
// instructions per frame where the processor counts them, and how many game seconds of a stage the
// headless driver runs per wall second (it renders only on a screenshot).
#include "../tests/support/LoopbackCampaign.h"
#include "BenchMain.h"

#include "app/appData.h"
#include "app/campaign.h"
#include "app/contentArea.h"
#include "main/startup.h"
#include "play/stage.h"

#include "platform/core/Runtime.h"
#include "platform/window/Driver.h"
#include "platform/window/HeadlessScreen.h"

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <linux/perf_event.h>
#include <memory>
#include <sstream>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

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

// Instructions this thread retires in user space, from the processor's counter (perf_event_open).
// Machines that do not expose it (many virtual machines: `perf stat -e instructions true` says
// "<not supported>") count nothing, and the frames are told by their processor time instead.
class InstructionCounter {
  public:
    InstructionCounter() {
        perf_event_attr a{};
        a.type = PERF_TYPE_HARDWARE;
        a.size = sizeof a;
        a.config = PERF_COUNT_HW_INSTRUCTIONS;
        a.exclude_kernel = 1;
        a.exclude_hv = 1;
        fd_ = static_cast<int>(syscall(SYS_perf_event_open, &a, 0, -1, -1, 0));
        if (fd_ < 0) why_ = std::string("perf_event_open: ") + std::strerror(errno);
    }
    ~InstructionCounter() {
        if (fd_ >= 0) close(fd_);
    }
    InstructionCounter(const InstructionCounter&) = delete;
    InstructionCounter& operator=(const InstructionCounter&) = delete;
    bool counting() const { return fd_ >= 0; }
    const std::string& why() const { return why_; }
    uint64_t read() const {
        uint64_t v = 0;
        if (fd_ < 0 || ::read(fd_, &v, sizeof v) != static_cast<ssize_t>(sizeof v)) return 0;
        return v;
    }

  private:
    int fd_ = -1;
    std::string why_;
};

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// The same frames every run: the first `frames` of play of the stage (seed 7, the bot), each a
// benchmark iteration. Besides the mean, the median frame's processor time on this thread and,
// where the processor counts them, the instructions per frame: a change of a few percent shows in
// those where the wall time of a busy machine hides it.
void measureFrames(benchmark::State& state, Game& g, int stage, const std::function<void()>& frame) {
    InstructionCounter instructions;
    std::vector<double> cpu;
    cpu.reserve(static_cast<size_t>(state.max_iterations));
    const uint64_t i0 = instructions.read();
    for (auto _ : state) {
        if (!g.playing()) {
            state.SkipWithError("the stage ended before its frames were measured");
            break;
        }
        const double c0 = threadCpuMs();
        frame();
        cpu.push_back(threadCpuMs() - c0);
    }
    const double frames = static_cast<double>(cpu.size());
    state.counters["cpu_ms_median"] = median(cpu);
    std::string label =
        "stage " + std::to_string(stage) + ", the first " + std::to_string(cpu.size()) + " frames of play";
    if (instructions.counting() && frames > 0)
        state.counters["instructions_per_frame"] = static_cast<double>(instructions.read() - i0) / frames;
    else
        label += "; instructions not counted (" + instructions.why() + "), processor time instead";
    state.SetLabel(label);
}

const int64_t FRAMES = bench::pick(600, 30);           // 10 s of the 30 s of play
const int64_t HEADLESS_FRAMES = bench::pick(1200, 60); // 20 s

// One whole frame during play: io, one step of timers, tweens and physics, then a render (desktop,
// 720x1280).
void BM_StageFrame(benchmark::State& state) {
    Game g;
    const int stage = int(state.range(0));
    g.enter(stage);
    g.screen->draw(g.rt->stage(), g.rt->assets()); // each picture is prepared once, on its first draw
    measureFrames(state, g, stage, [&] {
        g.rt->pollIo(0);
        g.rt->step(FRAME_MS);
        g.screen->draw(g.rt->stage(), g.rt->assets());
    });
}
BENCHMARK(BM_StageFrame)->DenseRange(1, 3)->Iterations(FRAMES)->Unit(benchmark::kMillisecond);

// The same frame without the render: what the headless driver does for every frame of `wait`.
void BM_StageFrameHeadless(benchmark::State& state) {
    Game g;
    const int stage = int(state.range(0));
    g.enter(stage);
    measureFrames(state, g, stage, [&] { g.driver->advanceVirtual(FRAME_MS); });
}
BENCHMARK(BM_StageFrameHeadless)
    ->DenseRange(1, 3)
    ->Iterations(HEADLESS_FRAMES)
    ->Unit(benchmark::kMicrosecond);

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
BENCHMARK(BM_GameSecondsPerWallSecond)->Iterations(bench::pick(3, 1))->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return bench::runAll(argc, argv);
}
