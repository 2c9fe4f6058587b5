// Pictures from the network that declare a huge size: the peak resident memory and the time of a
// headless run that shows the profile picture, the winners and the prizes page, once with the
// development server's own pictures and once with each of them replaced by a small PNG that
// declares 10000 x 10000 (290 KB) or 20000 x 20000 pixels (1.1 MB) of zeros. And one headless
// frame of the winners' scroll view at the desktop's size, with and without its mask.
#include "platform/core/Objects.h"
#include "platform/core/Runtime.h"
#include "platform/core/Widgets.h"
#include "platform/window/HeadlessScreen.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A child process with its standard input and output on pipes (its errors go nowhere).
struct Child {
    pid_t pid = -1;
    int in = -1, out = -1;
    std::string pending;

    explicit Child(std::vector<std::string> args, bool errToOut = false) {
        int inPipe[2], outPipe[2];
        if (pipe(inPipe) != 0 || pipe(outPipe) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
        posix_spawn_file_actions_adddup2(&fa, outPipe[1], errToOut ? 2 : 1);
        if (errToOut)
            posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        else
            posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1]})
            if (fd > 2) posix_spawn_file_actions_addclose(&fa, fd);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(inPipe[0]);
        close(outPipe[1]);
        in = inPipe[1], out = outPipe[0];
    }
    ~Child() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        for (int fd : {in, out})
            if (fd >= 0) close(fd);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void write(const std::string& text) const {
        if (::write(in, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            // The child is gone; the next line() says so.
        }
    }
    std::optional<std::string> line(int timeoutMs) {
        const auto t0 = Clock::now();
        for (;;) {
            if (size_t nl = pending.find('\n'); nl != std::string::npos) {
                std::string l = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                return l;
            }
            const auto spent =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
            pollfd p{out, POLLIN, 0};
            if (spent >= timeoutMs || poll(&p, 1, timeoutMs - static_cast<int>(spent)) <= 0)
                return std::nullopt;
            char chunk[4096];
            const ssize_t n = read(out, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            pending.append(chunk, static_cast<size_t>(n));
        }
    }
};

std::string binaryBeside(const std::string& name) {
    return (fs::path(TIDEWELL_BINARY).parent_path() / name).string();
}

// A process's peak resident memory so far, in kilobytes.
long highWaterKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

void putBe32(std::string& s, uint32_t v) {
    for (int shift : {24, 16, 8, 0})
        s += static_cast<char>((v >> shift) & 0xFF);
}

void chunk(std::ofstream& f, const char* type, const std::string& data) {
    std::string head;
    putBe32(head, static_cast<uint32_t>(data.size()));
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    std::string tail;
    putBe32(tail, static_cast<uint32_t>(crc));
    f << head << type << data << tail;
}

// A real PNG of side x side black RGB pixels, compressed as tightly as zlib can.
void writeZeroPng(const fs::path& file, uint32_t side) {
    std::string ihdr;
    putBe32(ihdr, side);
    putBe32(ihdr, side);
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);
    z_stream z{};
    deflateInit(&z, 9);
    const std::vector<Bytef> row(1 + 3 * size_t{side}, 0);
    std::string data;
    std::vector<Bytef> buf(1 << 16);
    for (uint32_t y = 0; y <= side; ++y) {
        const bool last = y == side;
        z.next_in = const_cast<Bytef*>(row.data());
        z.avail_in = last ? 0 : static_cast<uInt>(row.size());
        do {
            z.next_out = buf.data();
            z.avail_out = static_cast<uInt>(buf.size());
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            data.append(reinterpret_cast<const char*>(buf.data()), buf.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    std::ofstream f(file, std::ios::binary);
    f << std::string("\x89PNG\r\n\x1a\n", 8);
    chunk(f, "IHDR", ihdr);
    chunk(f, "IDAT", data);
    chunk(f, "IEND", "");
}

// The server's pictures (the art build's), with the profile picture of the user the device login
// approves, the first week's winners and the prizes page replaced by a zero PNG of this side.
fs::path picturesWith(uint32_t side) {
    const fs::path dir = fs::temp_directory_path() /
                         ("tidewell-picture-bench-" + std::to_string(getpid()) + "-" + std::to_string(side));
    fs::remove_all(dir);
    fs::copy(binaryBeside("server-pictures"), dir, fs::copy_options::recursive);
    if (side == 0) return dir;
    writeZeroPng(dir / "uploads/winner/week1.png", side);
    fs::copy_file(dir / "uploads/winner/week1.png", dir / "uploads/ruleprize.png",
                  fs::copy_options::overwrite_existing);
    fs::create_directories(dir / "fbcdn");
    fs::copy_file(dir / "uploads/winner/week1.png", dir / "fbcdn/100000000000101.jpg",
                  fs::copy_options::overwrite_existing);
    return dir;
}

struct Run {
    long peakKb = 0;
    double ms = 0;
    std::string error;
};

// Settings opens the Facebook login (approved at its first poll, five seconds on) and fills in
// the user; the winners then show the profile picture and the week's, and the prizes page its.
// drawn: a shot of each, so the pictures are decoded; without, the screens are only built, as in
// the headless runs that play the stages.
Run headlessRun(const fs::path& pictures, bool drawn) {
    Child server({binaryBeside("tidewell-server"), "--port", "0", "--db", ":memory:", "--pictures",
                  pictures.string(), "--settings", TIDEWELL_DEFAULT_SETTINGS},
                 true);
    std::optional<std::string> l = server.line(10000);
    const size_t at = l ? l->find("http://") : std::string::npos;
    if (at == std::string::npos) return {0, 0, "tidewell-server did not start"};
    const std::string base = l->substr(at, l->find('/', at + 7) + 1 - at);
    nlohmann::json s = nlohmann::json::parse(std::ifstream(TIDEWELL_DEFAULT_SETTINGS));
    s["HOST"] = base;
    s["graph_base"] = base + "graph/";
    s["fb_www"] = base + "www/";
    const fs::path settings = pictures.string() + ".json";
    std::ofstream(settings) << s.dump();

    const auto t0 = Clock::now();
    Child game({TIDEWELL_BINARY, "--headless", "--device", "iphone4", "--settings", settings.string(),
                "--script", "-"});
    const fs::path shot = pictures.string() + "-shot.png";
    const std::string look = drawn ? "shot " + shot.string() + "\n" : "scene\n";
    const std::string script =
        "open setting\nwait 7000\nopen winner\nwait 3000\n" + look + "open prizesrules\nwait 3000\n" + look;
    game.write(script);
    for (size_t i = 0, n = 8; i < n; ++i)
        if (!game.line(60000)) return {0, 0, "the game did not answer"};
    Run r;
    r.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    r.peakKb = highWaterKb(game.pid);
    game.write("quit\n");
    fs::remove(settings);
    fs::remove(shot);
    return r;
}

void BM_PeakRssWithDeclaredSize(benchmark::State& state) {
    const auto side = static_cast<uint32_t>(state.range(0));
    const bool drawn = state.range(1) != 0;
    const fs::path pictures = picturesWith(side);
    Run run;
    for (auto _ : state) {
        run = headlessRun(pictures, drawn);
        if (!run.error.empty()) {
            state.SkipWithError(run.error.c_str());
            break;
        }
        state.SetIterationTime(run.ms / 1000);
    }
    fs::remove_all(pictures);
    state.counters["peak_rss_MB"] = static_cast<double>(run.peakKb) / 1024;
    state.SetLabel((side ? "profile, winners and prizes pictures declaring " + std::to_string(side) + " x " +
                               std::to_string(side)
                         : std::string("the development server's own pictures")) +
                   (drawn ? ", each screen drawn" : ", no screen drawn"));
}
BENCHMARK(BM_PeakRssWithDeclaredSize)
    ->ArgsProduct({{0, 10000, 20000}, {0, 1}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The winners' area as the screen builds it (300 x 260 units at the desktop's 2.25 pixels a unit,
// the generated mask and week picture), drawn whole every frame.
void BM_ScrollViewFrame(benchmark::State& state) {
    const bool masked = state.range(0) != 0;
    platform::RuntimeOptions o;
    o.device = *platform::deviceProfile("desktop");
    o.contentWidth = 320;
    o.contentHeight = 570;
    o.headless = true;
    o.assetDir = TIDEWELL_ASSET_DIR;
    platform::Runtime rt(o);
    auto view = platform::newScrollView(rt.stage().scenesLayer(), 10, 150, 300, 260,
                                        masked ? "assets/scrollViewMask-260.png" : "", 0.5f);
    auto page = platform::newImageFile(
        view->content(), binaryBeside("server-pictures/uploads/winner/week1.png"), 641 * 0.5f, 1093 * 0.5f);
    page->anchorX = 0, page->anchorY = 0;
    page->setPosition(0, 0);
    const platform::DeviceProfile& d = rt.device().profile();
    platform::HeadlessScreen screen(d.pixelWidth, d.pixelHeight, rt.screenFit());
    screen.draw(rt.stage(), rt.assets()); // pictures prepared once, as in a running game
    for (auto _ : state)
        screen.draw(rt.stage(), rt.assets());
    state.SetLabel(masked ? "faded by its mask" : "clipped only");
}
BENCHMARK(BM_ScrollViewFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
