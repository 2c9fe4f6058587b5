// One frame of the loop with a 200-object display tree: update (timers, tweens), the hit-test of a
// touch, and a headless render at the desktop device's pixel size; and the time from process start
// to the first rendered frame of the real game binary.
#include "BenchMain.h"

#include "platform/core/Objects.h"
#include "platform/core/Runtime.h"
#include "platform/window/HeadlessScreen.h"

#include <SDL.h>
#include <SDL_image.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;

namespace {

// The static local is filled by a lambda that runs on the first call only, so the sprite is
// written once per process and later calls just return the same path.
std::string fixtureDir() {
    static std::string dir = [] {
        auto d = std::filesystem::temp_directory_path() / "tidewell-bench";
        std::filesystem::create_directories(d / "assets");
        // A 96x96 sprite with soft alpha, like the table's pictures.
        SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 96, 96, 32, SDL_PIXELFORMAT_ARGB8888);
        // Indexing by y * 96 + x relies on rows without padding: 96 pixels of 4 bytes make a pitch
        // of 384.
        auto* px = static_cast<Uint32*>(s->pixels);
        for (int y = 0; y < 96; ++y)
            for (int x = 0; x < 96; ++x) {
                int dx = x - 48, dy = y - 48;
                // Alpha is 255 inside a circle of radius 46 around (48, 48) and 0 outside. At (48,
                // 2) the squared distance equals 46 * 46, so that pixel is already clear.
                Uint32 a = dx * dx + dy * dy < 46 * 46 ? 255u : 0u;
                px[y * 96 + x] = (a << 24) | (Uint32(x * 2) << 16) | (Uint32(y * 2) << 8) | 0x80u;
            }
        IMG_SavePNG(s, (d / "assets" / "sprite.png").c_str());
        SDL_FreeSurface(s);
        return d.string();
    }();
    return dir;
}

// Holds 100 images, 80 rects and 20 texts under one group. Members are destroyed in reverse order,
// so the screen goes before the runtime whose stage and assets it draws.
struct Scene200 {
    std::unique_ptr<Runtime> rt;
    std::unique_ptr<HeadlessScreen> screen;

    Scene200() {
        RuntimeOptions o;
        o.device = *deviceProfile("desktop");
        o.contentWidth = 320;
        o.contentHeight = 570;
        o.assetDir = fixtureDir();
        rt = std::make_unique<Runtime>(o);
        auto root = newGroup(rt->stage().scenesLayer());
        for (int i = 0; i < 100; ++i) { // sprites, a fifth of them tweening
            auto img = newImage(root, "assets/sprite.png");
            // Ten columns 32 apart and ten rows 57 apart: i = 37 is column 7, row 3, at (240,
            // 199). The whole grid stays inside the 320 x 570 content area.
            img->setPosition(float(i % 10) * 32 + 16, float(i / 10) * 57 + 28);
            img->setScale(0.5f, 0.5f);
            img->rotation = float(i * 7 % 360);
            // A duration of 1e9 keeps these 20 tweens from finishing during the run, so the update
            // has the same work in each measured frame.
            if (i % 5 == 0) rt->tween(img, {.time = 1e9, .alpha = 0.2f, .x = img->x + 5});
        }
        for (int i = 0; i < 80; ++i) { // rects, some taking touches
            auto r = newRect(root, float(i % 8) * 40 + 20, float(i / 8) * 57 + 20, 30, 12);
            r->setFillColor(0.1f, 0.4f, 0.8f, 0.7f);
            if (i % 4 == 0) r->onTouch = [](const TouchEvent&) { return false; };
        }
        for (int i = 0; i < 20; ++i) { // texts, Thai and Latin
            // Odd indices take the Thai string and even ones the Latin, ten of each, laid out in 4
            // columns and 5 rows.
            auto t = newText(root, i % 2 ? "คะแนน 12,345" : "Score 12,345", float(i % 4) * 80 + 40,
                             float(i / 4) * 100 + 50, "DB HelvethaicaMon X 65 Med", 16);
            t->setFillColor(1, 1, 0.6f);
        }
        const DeviceProfile& d = rt->device().profile();
        screen = std::make_unique<HeadlessScreen>(d.pixelWidth, d.pixelHeight, rt->screenFit());
        screen->draw(rt->stage(), rt->assets()); // textures made once, as in a running game
    }
};

// The scene is built before the loop and so stays out of the timing; the same runtime then moves
// on by a sixtieth of a second per iteration.
void BM_FrameUpdate(benchmark::State& state) {
    Scene200 s;
    for (auto _ : state)
        s.rt->step(1000.0 / 60.0);
}
BENCHMARK(BM_FrameUpdate);

void BM_FrameHitTest(benchmark::State& state) {
    Scene200 s;
    int id = 0;
    for (auto _ : state) {
        // Each iteration is a whole gesture: Began takes a fresh id and Ended repeats it, so no
        // touch is left open for the next pass.
        s.rt->touch(Phase::Began, ++id, {161, 301});
        s.rt->touch(Phase::Ended, id, {161, 301});
    }
}
BENCHMARK(BM_FrameHitTest);

void BM_FrameRenderHeadless(benchmark::State& state) {
    Scene200 s;
    for (auto _ : state)
        s.screen->draw(s.rt->stage(), s.rt->assets());
    // The label is fixed text, while the screen size comes from the device profile; change them
    // together.
    state.SetLabel("720x1280, 200 objects");
}
BENCHMARK(BM_FrameRenderHeadless)->Unit(benchmark::kMillisecond);

void BM_WholeFrame(benchmark::State& state) {
    Scene200 s;
    int id = 0;
    for (auto _ : state) {
        s.rt->step(1000.0 / 60.0);
        s.rt->touch(Phase::Began, ++id, {161, 301});
        s.rt->touch(Phase::Ended, id, {161, 301});
        s.screen->draw(s.rt->stage(), s.rt->assets());
    }
}
BENCHMARK(BM_WholeFrame)->Unit(benchmark::kMillisecond);

// Process start to the first rendered frame: the game boots headless and writes one screenshot.
void BM_StartToFirstFrame(benchmark::State& state) {
    std::string script = fixtureDir() + "/first-frame.txt";
    std::string png = fixtureDir() + "/first-frame.png";
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before any child process reads it.
    std::ofstream(script) << "shot " << png << "\nquit\n";
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        pid_t pid;
        std::string bin = TIDEWELL_BINARY;
        // argv needs mutable char pointers, hence data() and the casts. bin and script own the
        // text and must stay alive until posix_spawn returns.
        char* argv[] = {bin.data(), const_cast<char*>("--headless"), const_cast<char*>("--script"),
                        script.data(), nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        // posix_spawn returns an error number directly instead of setting errno, so anything but 0
        // means failure. The path is used as given, with no search through PATH.
        if (posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv, environ) != 0) {
            state.SkipWithError("cannot start the game binary");
            break;
        }
        int status = 0;
        // Blocks until the child has exited, so the measured span also covers writing the
        // screenshot and shutting down.
        waitpid(pid, &status, 0);
        posix_spawn_file_actions_destroy(&fa);
        auto t1 = std::chrono::steady_clock::now();
        // The exit code has a meaning only after a normal exit, so WIFEXITED is tested first; a
        // child ended by a signal counts as failed too.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the game binary failed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}
// Manual time makes the report use the seconds given to SetIterationTime. The iteration count is
// fixed because each pass starts a whole process.
BENCHMARK(BM_StartToFirstFrame)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::pick(10, 1));

} // namespace

int main(int argc, char** argv) {
    return bench::runAll(argc, argv);
}
