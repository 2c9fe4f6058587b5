// The game binary as a player and an operator meet it: process start to the first frame presented
// in a window, the process's end after its window is closed, and the peak resident memory of a
// whole three-stage headless run against the development campaign server.
//
// The window benchmarks use the X display named by DISPLAY, or start an Xvfb of their own when
// there is none and Xvfb is installed; without either they are skipped, saying so. The first frame
// is also measured on a tall Xvfb of its own, where the window is the device's whole screen.
#include "../tests/support/VirtualDisplay.h"
#include "BenchMain.h"

#include "app/appData.h"
#include "app/contentArea.h"
#include "main/startup.h"

#include "platform/core/Runtime.h"
#include "platform/window/HeadlessScreen.h"

#include <SDL.h>
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// A child process with its standard input and output (and optionally error) on pipes.
struct Child {
    pid_t pid = -1;
    int in = -1, out = -1, err = -1;
    std::string pending[2]; // read but not yet taken, out and err

    static std::unique_ptr<Child> spawn(std::vector<std::string> args,
                                        const std::vector<std::string>& extraEnv, bool pipeErr) {
        int inPipe[2], outPipe[2], errPipe[2] = {-1, -1};
        if (pipe(inPipe) != 0 || pipe(outPipe) != 0 || (pipeErr && pipe(errPipe) != 0)) return nullptr;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
        posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
        if (pipeErr)
            posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
        else
            posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
            if (fd > 2) posix_spawn_file_actions_addclose(&fa, fd);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envText;
        for (char** e = environ; *e; ++e)
            envText.emplace_back(*e);
        for (const std::string& e : extraEnv)
            envText.push_back(e);
        std::vector<char*> envp;
        for (std::string& e : envText)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        auto c = std::make_unique<Child>();
        const int rc = posix_spawn(&c->pid, argv[0], &fa, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        close(inPipe[0]);
        close(outPipe[1]);
        if (pipeErr) close(errPipe[1]);
        c->in = inPipe[1], c->out = outPipe[0], c->err = errPipe[0];
        if (rc != 0) {
            c->pid = -1;
            return nullptr;
        }
        return c;
    }

    void write(const std::string& text) const {
        if (::write(in, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            // The child is gone; its exit status says why.
        }
    }

    // The next line on out (which = 0) or err (1), waiting up to timeoutMs; nullopt at the end.
    std::optional<std::string> line(int which, int timeoutMs) {
        const int fd = which == 0 ? out : err;
        std::string& buf = pending[which];
        const auto t0 = Clock::now();
        for (;;) {
            if (size_t nl = buf.find('\n'); nl != std::string::npos) {
                std::string l = buf.substr(0, nl);
                buf.erase(0, nl + 1);
                return l;
            }
            const int left = timeoutMs - static_cast<int>(msSince(t0));
            pollfd p{fd, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) <= 0) return std::nullopt;
            char chunk[4096];
            const ssize_t n = read(fd, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buf.append(chunk, static_cast<size_t>(n));
        }
    }

    // Waits for the end; the exit status, the child's peak resident memory in kilobytes and the
    // processor time it took in milliseconds.
    int wait(long* maxRssKb = nullptr, double* cpuMs = nullptr) {
        int status = 0;
        rusage ru{};
        wait4(pid, &status, 0, &ru);
        pid = -1;
        if (maxRssKb) *maxRssKb = ru.ru_maxrss;
        auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + t.tv_usec / 1e3; };
        if (cpuMs) *cpuMs = ms(ru.ru_utime) + ms(ru.ru_stime);
        return status;
    }

    ~Child() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (int fd : {in, out, err})
            if (fd >= 0) close(fd);
    }
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
};

std::string binaryBeside(const std::string& name) {
    return (std::filesystem::path(TIDEWELL_BINARY).parent_path() / name).string();
}

bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "";
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::string dir = rest.substr(0, colon);
        rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
        if (access((std::filesystem::path(dir) / program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// The game's settings with HOST pointed elsewhere, in a file of this run (the boot check of a
// window benchmark goes to a closed port, not to a server someone else runs on the default one).
// facebookToo: the Facebook bases as well, which the development server also plays.
std::string settingsWithHost(const std::string& host, const std::string& name, bool facebookToo = false) {
    nlohmann::json s = nlohmann::json::parse(std::ifstream(TIDEWELL_DEFAULT_SETTINGS));
    s["HOST"] = host;
    if (facebookToo) {
        s["graph_base"] = host + "graph/";
        s["fb_www"] = host + "www/";
    }
    const std::string file = (std::filesystem::temp_directory_path() /
                              ("tidewell-start-bench-" + name + "-" + std::to_string(getpid()) + ".json"))
                                 .string();
    std::ofstream(file) << s.dump();
    static struct Cleanup {
        std::vector<std::string> files;
        ~Cleanup() {
            for (const std::string& f : files)
                std::filesystem::remove(f);
        }
    } cleanup;
    cleanup.files.push_back(file);
    return file;
}

// The display the window benchmarks open their windows on ("" when there is none, with why): the
// one DISPLAY names, or an Xvfb of this size started here.
struct Display {
    std::string name, why;
    std::unique_ptr<testing_support::VirtualDisplay> xvfb;

    explicit Display(const std::string& screen, bool fromEnvironment = true) {
        if (const char* d = std::getenv("DISPLAY"); fromEnvironment && d && *d) {
            name = d;
            return;
        }
        if (!onPath("Xvfb")) {
            why = "no display: DISPLAY is not set and Xvfb is not installed (apt-get install xvfb)";
            return;
        }
        xvfb = std::make_unique<testing_support::VirtualDisplay>(screen);
        name = xvfb->name();
        if (name.empty()) why = "no display: Xvfb did not start";
    }
};

Display& display() {
    static Display d("1280x1024x24");
    return d;
}

// A display tall enough for the desktop device's whole screen (720 x 1280 in 92 % of its height):
// the window then draws every picture at the size the device profile draws it.
Display& tallDisplay() {
    static Display d("1920x1440x24", false);
    return d;
}

// The game in a window, its script on a pipe: the answer to the script's first line comes once the
// first frame is on the screen (the window runs a frame's commands after showing it).
struct WindowRun {
    std::unique_ptr<Child> game;
    double firstFrameMs = 0;
    std::string error;

    // sound: with SDL's dummy sound device, as on a machine with a sound card (the audio thread
    // runs and the sounds are decoded); without, as here.
    explicit WindowRun(bool sound = false, const Display& on = display()) {
        static const std::string settings = settingsWithHost("http://127.0.0.1:9/", "window");
        std::vector<std::string> env = {"DISPLAY=" + on.name};
        if (sound) env.push_back("SDL_AUDIODRIVER=dummy");
        const auto t0 = Clock::now();
        game = Child::spawn({TIDEWELL_BINARY, "--settings", settings, "--script", "-"}, env, false);
        if (!game) {
            error = "cannot start the game binary";
            return;
        }
        game->write("scene\n");
        if (!game->line(0, 10000)) {
            error = "the game showed no frame";
            return;
        }
        firstFrameMs = msSince(t0);
    }
};

// Arguments: a sound device or none; the usual display (a 1280x1024 Xvfb unless DISPLAY names one,
// the window 0.74 of the device's screen) or a tall one (the window the device's whole screen).
void BM_StartToFirstWindowFrame(benchmark::State& state) {
    const bool sound = state.range(0) != 0, tall = state.range(1) != 0;
    const Display& on = tall ? tallDisplay() : display();
    if (on.name.empty()) {
        state.SkipWithError(on.why.c_str());
        return;
    }
    double cpuMs = 0;
    std::vector<double> firstFrames;
    for (auto _ : state) {
        WindowRun run(sound, on);
        if (!run.error.empty()) {
            state.SkipWithError(run.error.c_str());
            break;
        }
        state.SetIterationTime(run.firstFrameMs / 1000);
        firstFrames.push_back(run.firstFrameMs);
        run.game->write("quit\n");
        double cpu = 0;
        run.game->wait(nullptr, &cpu);
        cpuMs += cpu;
    }
    const size_t runs = firstFrames.size();
    // On a loaded machine the wall time waits for a processor; the processor time, start to exit
    // right after the first frame, does not.
    state.counters["cpu_ms"] = runs ? cpuMs / static_cast<double>(runs) : 0;
    // The mean follows the slowest runs of a shared machine; the median is the figure to quote.
    std::sort(firstFrames.begin(), firstFrames.end());
    state.counters["median_ms"] = runs == 0 ? 0 : (firstFrames[(runs - 1) / 2] + firstFrames[runs / 2]) / 2;
    state.SetLabel(std::string("desktop device, display ") + on.name +
                   (tall ? " (1920x1440, the window the device's whole screen)" : "") +
                   (sound ? ", a sound device (SDL's dummy)" : ", no sound device"));
}
BENCHMARK(BM_StartToFirstWindowFrame)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// Closing the window and the process's end: SDL turns SIGTERM into the same quit event as the
// window's close button.
void BM_WindowCloseToExit(benchmark::State& state) {
    if (display().name.empty()) {
        state.SkipWithError(display().why.c_str());
        return;
    }
    const bool sound = state.range(0) != 0;
    for (auto _ : state) {
        WindowRun run(sound);
        if (!run.error.empty()) {
            state.SkipWithError(run.error.c_str());
            break;
        }
        // A second in, sounds playing, the boot check answered.
        run.game->write("wait 1000\nscene\n");
        run.game->line(0, 10000);
        run.game->line(0, 10000);
        const auto t0 = Clock::now();
        kill(run.game->pid, SIGTERM);
        run.game->wait();
        state.SetIterationTime(msSince(t0) / 1000);
    }
    state.SetLabel(sound ? "with a sound device (SDL's dummy)" : "no sound device");
}
BENCHMARK(BM_WindowCloseToExit)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The part of the first frame that is ours, in-process: the boot screen built and drawn once at
// the size the window gets on a 1280x1024 display, and at the device's own screen (its pictures
// decoded and prepared for it).
void BM_BootScreenFirstDraw(benchmark::State& state) {
    SDL_Init(0);
    app::Settings settings;
    std::string error;
    if (!app::loadSettings(TIDEWELL_DEFAULT_SETTINGS, settings, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    settings.HOST = "http://127.0.0.1:9/"; // the boot check's answer does not matter here
    const platform::DeviceProfile device = *platform::deviceProfile("desktop");
    const app::ContentArea area = app::chooseContentArea(device);
    // 92 % of the display's height in the device's shape, or the device's screen.
    const int W = static_cast<int>(state.range(0)), H = static_cast<int>(state.range(1));
    for (auto _ : state) {
        platform::RuntimeOptions o;
        o.device = device;
        o.contentWidth = area.width;
        o.contentHeight = area.height;
        o.headless = true;
        o.assetDir = TIDEWELL_ASSET_DIR;
        o.imageSuffixes = app::imageSuffixes();
        platform::Runtime rt(o);
        tidewell::start(rt, settings);
        platform::HeadlessScreen screen(W, H, platform::letterbox(area.width, area.height, W, H));
        screen.draw(rt.stage(), rt.assets());
    }
    state.SetLabel(std::to_string(W) + "x" + std::to_string(H));
}
BENCHMARK(BM_BootScreenFirstDraw)->Args({530, 942})->Args({720, 1280})->Unit(benchmark::kMillisecond);

// The development campaign server on a port of its own, with settings that point the game at it.
struct CampaignServer {
    std::unique_ptr<Child> proc;
    std::string settingsFile, error;

    CampaignServer() {
        proc = Child::spawn({binaryBeside("tidewell-server"), "--port", "0", "--db", ":memory:", "--settings",
                             TIDEWELL_DEFAULT_SETTINGS},
                            {}, true);
        if (!proc) {
            error = "cannot start tidewell-server";
            return;
        }
        // "tidewell-server: listening on http://127.0.0.1:PORT/ (...)"
        std::optional<std::string> l = proc->line(1, 10000);
        const size_t at = l ? l->find("http://") : std::string::npos;
        if (at == std::string::npos) {
            error = "tidewell-server did not start";
            return;
        }
        // The game-over share posts to this server's feed too, not to one someone else runs.
        settingsFile = settingsWithHost(l->substr(at, l->find('/', at + 7) + 1 - at), "server", true);
    }
    ~CampaignServer() {
        if (proc && proc->pid > 0) {
            kill(proc->pid, SIGTERM);
            proc->wait();
        }
    }
};

// The whole peak of a process, start to end, in kilobytes: the kernel's figure for a child as its
// parent waits for it. A child that was spawned by a big process inherits that process's peak at
// its exec, so the game is started by a fresh, small copy of this program (`--peak-of`, below),
// which then tells the game's figure on its standard error.
constexpr const char* PEAK_OF = "--peak-of";
constexpr const char* PEAK_LINE = "tidewell-start-bench peak_kb ";

long ownHighWaterKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

// `start_bench --peak-of PROGRAM ARGS...`: runs the program on this process's standard input and
// output (its errors to /dev/null), then writes its peak and this process's own (which bounds
// what the figure can tell) as one line on standard error; exits as the program did.
int peakOf(char** argv) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const long own = ownHighWaterKb();
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return 127;
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid) return 127;
    std::fprintf(stderr, "%s%ld own %ld\n", PEAK_LINE, ru.ru_maxrss, own);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// One whole run as the headless driver plays it: a player joins, the bot plays from stage 1 on.
// How many stages it played (each stage's score is above zero when it ends) and the game's peak
// memory, start to exit.
struct HeadlessRun {
    static constexpr int RUN_SECONDS = 120;
    int stages = 0;
    long peakKb = 0;
    std::string error;

    HeadlessRun(const std::string& settingsFile, int seed) {
        std::unique_ptr<Child> game =
            Child::spawn({"/proc/self/exe", PEAK_OF, TIDEWELL_BINARY, "--headless", "--seed",
                          std::to_string(seed), "--settings", settingsFile, "--script", "-"},
                         {}, true);
        if (!game) {
            error = "cannot start the game binary";
            return;
        }
        // The scores are read every second: the game-over screen clears them once its share is
        // posted, so the state at the end no longer holds them.
        std::string script = "devplayer\nbot on\nopen game\n";
        for (int s = 0; s < RUN_SECONDS; ++s)
            script += "wait 1000\nstate\n";
        game->write(script + "quit\n");
        close(std::exchange(game->in, -1));
        int best[3] = {0, 0, 0};
        while (std::optional<std::string> l = game->line(0, 60000)) {
            nlohmann::json j = nlohmann::json::parse(*l, nullptr, false);
            if (!j.is_object() || !j.contains("appData")) continue;
            static const char* const LEVELS[3] = {"GAMELEVEL1", "GAMELEVEL2", "GAMELEVEL3"};
            for (int i = 0; i < 3; ++i)
                best[i] = std::max(best[i], j["appData"].value(LEVELS[i], 0));
        }
        long ownKb = 0;
        while (std::optional<std::string> l = game->line(1, 10000))
            if (l->rfind(PEAK_LINE, 0) == 0)
                std::sscanf(l->c_str() + std::strlen(PEAK_LINE), "%ld own %ld", &peakKb, &ownKb);
        const int status = game->wait();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            error = "the game binary failed";
            return;
        }
        if (peakKb <= ownKb) {
            error = "the game's peak memory is hidden by its starter's (" + std::to_string(ownKb) + " kB)";
            return;
        }
        for (int b : best)
            if (b > 0) ++stages;
    }
};

// Peak resident memory of whole three-stage runs (the first seeds whose bot reaches stage 3),
// started from nothing each time: the runs a player or a test makes.
void BM_PeakRssWholeHeadlessRun(benchmark::State& state) {
    CampaignServer server;
    if (!server.error.empty()) {
        state.SkipWithError(server.error.c_str());
        return;
    }
    const int WANTED = bench::pick(3, 1), MAX_SEED = 12;
    long peakKb = 0;
    int whole = 0, seed = 0;
    for (auto _ : state) {
        while (whole < WANTED && seed < MAX_SEED) {
            HeadlessRun run(server.settingsFile, ++seed);
            if (!run.error.empty()) {
                state.SkipWithError(run.error.c_str());
                return;
            }
            if (run.stages < 3) continue; // ended at game over before stage 3
            ++whole;
            peakKb = std::max(peakKb, run.peakKb);
        }
    }
    if (whole == 0) {
        state.SkipWithError("no seed took the bot through all three stages");
        return;
    }
    state.counters["peak_rss_MB"] = static_cast<double>(peakKb) / 1024;
    state.counters["three_stage_runs"] = whole;
    state.SetLabel("highest of the runs, seeds 1.." + std::to_string(seed));
}
BENCHMARK(BM_PeakRssWholeHeadlessRun)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[1], PEAK_OF) == 0) return peakOf(argv + 2);
    return bench::runAll(argc, argv);
}
