// tidewell-art: draws every picture and synthesises every sound the game loads, into the folder
// the game reads them from. Same binary, same bytes: nothing depends on the clock or the run.
#include "Canvas.h"
#include "Catalog.h"
#include "ContactSheet.h"
#include "Mp3.h"
#include "Text.h"

#include "app/drawnScales.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

// fontconfig keeps its font caches until the process ends, which a leak checker would report on
// every run of a sanitised build; nothing of ours is held that way.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}

namespace {

// The game plays every sound at the default volume and the mixer adds them up. Each recipe brings
// its sound near full scale; the set goes out at this gain, so the stage bed under any one hit
// (or the two intro layers together) stays under full scale instead of clipping.
constexpr float MASTER_GAIN = 0.56f;

Audio mastered(Audio audio) {
    for (float& s : audio.samples)
        s *= MASTER_GAIN;
    return audio;
}

struct Options {
    fs::path out, server, sheet, campaign;
    std::set<std::string> only; // empty: everything
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
};

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: tidewell-art --out DIR [--server DIR] [--sheet FILE] [--jobs N] [--only PATH]...\n"
                 "  --out     folder that receives assets/ and sounds/\n"
                 "  --server  folder that receives the campaign server's pictures (uploads/, images/)\n"
                 "  --campaign FILE  with --server: the profile pictures of its Facebook users (fbcdn/)\n"
                 "  --sheet   contact sheet of every picture (PNG)\n"
                 "  --only    write just this path (repeatable), e.g. assets/BG.jpg or sounds/goal.mp3\n");
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage();
            return argv[++i];
        };
        if (!std::strcmp(argv[i], "--out"))
            o.out = value();
        else if (!std::strcmp(argv[i], "--server"))
            o.server = value();
        else if (!std::strcmp(argv[i], "--campaign"))
            o.campaign = value();
        else if (!std::strcmp(argv[i], "--sheet"))
            o.sheet = value();
        else if (!std::strcmp(argv[i], "--only"))
            o.only.insert(value());
        else if (!std::strcmp(argv[i], "--jobs"))
            o.jobs = static_cast<unsigned>(std::max(1, std::stoi(value())));
        else
            usage();
    }
    if (o.out.empty() && o.server.empty() && o.sheet.empty()) usage();
    return o;
}

// Pictures are shown at half their pixels (resolutionScale): their pixels per content unit.
constexpr double BASE_SCALE = 2;

// "assets/BG.jpg", "@2x" -> "assets/BG@2x.jpg"
std::string variantPath(const std::string& path, const std::string& suffix) {
    const size_t dot = path.rfind('.');
    return path.substr(0, dot) + suffix + path.substr(dot);
}

// The pixels a base side takes on a screen of this scale, rounded up so the variant holds all the
// drawn pixels (the game rounds a rounding error's worth down again).
int drawnSide(int base, double scale) {
    return static_cast<int>(std::ceil(base * scale / BASE_SCALE - 1e-6));
}

// At w x h pixels: the drawing stretched by less than a pixel to fill them, so no edge is left
// half covered.
void render(const Picture& p, int w, int h, const fs::path& file) {
    Canvas canvas(w, h);
    cairo_scale(canvas.cr(), double(w) / p.width, double(h) / p.height);
    p.draw(canvas.cr());
    if (cairo_status(canvas.cr()) != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error(p.path + ": " + cairo_status_to_string(cairo_status(canvas.cr())));
    fs::create_directories(file.parent_path());
    if (file.extension() == ".jpg")
        canvas.writeJpeg(file, 90);
    else
        canvas.writePng(file);
}

struct Job {
    double cost; // rough, so the big ones start first and the cores stay busy to the end
    std::function<void()> run;
};

void runAll(std::vector<Job>& jobs, unsigned threads) {
    std::stable_sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) { return a.cost > b.cost; });
    std::atomic<size_t> next{0};
    std::mutex failMutex;
    std::exception_ptr failure;
    auto worker = [&] {
        for (size_t i; (i = next++) < jobs.size();) {
            try {
                jobs[i].run();
            } catch (...) {
                std::lock_guard lock(failMutex);
                if (!failure) failure = std::current_exception();
            }
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < std::min<size_t>(threads, jobs.size()); ++t)
        pool.emplace_back(worker);
    worker();
    for (auto& t : pool)
        t.join();
    if (failure) std::rethrow_exception(failure);
}

} // namespace

int main(int argc, char** argv) {
    const Options opt = parse(argc, argv);
    const auto started = std::chrono::steady_clock::now();
    try {
        checkFonts();
        Catalog catalog;
        addChrome(catalog);
        addHome(catalog);
        addButtons(catalog);
        addPanels(catalog);
        addHud(catalog);
        addMessages(catalog);
        addTable(catalog);
        addServerPictures(catalog);
        if (!opt.campaign.empty()) addProfilePictures(catalog, readProfiles(opt.campaign));
        addEffects(catalog);
        addMusic(catalog);

        std::vector<double> drawnScales(std::begin(app::PROFILE_SCALES), std::end(app::PROFILE_SCALES));
        drawnScales.insert(drawnScales.end(), std::begin(app::WINDOW_SCALES), std::end(app::WINDOW_SCALES));
        auto wanted = [&](const std::string& path) { return opt.only.empty() || opt.only.count(path) > 0; };
        std::vector<Job> jobs;
        size_t pictures = 0, sounds = 0;
        if (!opt.out.empty()) {
            for (const Picture& p : catalog.pictures) {
                if (!wanted(p.path)) continue;
                // The base, its "@2x" and "@4x", and the sizes the profiles' screens and the
                // desktop's usual windows draw it at, named "@WxH" by their pixels, which the game
                // picks by the size it draws.
                std::vector<std::pair<std::string, std::pair<int, int>>> files{{p.path, {p.width, p.height}}};
                for (int k : p.variants)
                    files.push_back(
                        {variantPath(p.path, "@" + std::to_string(k) + "x"), {p.width * k, p.height * k}});
                for (double scale : drawnScales) {
                    const int w = drawnSide(p.width, scale), h = drawnSide(p.height, scale);
                    const std::string path =
                        variantPath(p.path, "@" + std::to_string(w) + "x" + std::to_string(h));
                    // A small picture may come out the same size at two scales: one file, one job.
                    if (std::none_of(files.begin(), files.end(),
                                     [&](const auto& f) { return f.first == path; }))
                        files.push_back({path, {w, h}});
                }
                for (const auto& [path, size] : files) {
                    jobs.push_back({double(size.first) * size.second, [&p, path, size, &opt] {
                                        render(p, size.first, size.second, opt.out / path);
                                    }});
                    ++pictures;
                }
            }
            for (const Sound& s : catalog.sounds) {
                if (!wanted(s.path)) continue;
                jobs.push_back({4e6, [&s, &opt] {
                                    const fs::path file = opt.out / s.path;
                                    fs::create_directories(file.parent_path());
                                    writeMp3(mastered(s.make()), file);
                                }});
                ++sounds;
            }
        }
        if (!opt.server.empty())
            for (const Picture& p : catalog.serverPictures) {
                if (!wanted(p.path)) continue;
                jobs.push_back({double(p.width) * p.height,
                                [&p, &opt] { render(p, p.width, p.height, opt.server / p.path); }});
                ++pictures;
            }
        if (!opt.sheet.empty()) jobs.push_back({3e6, [&] { writeContactSheet(catalog, opt.sheet); }});
        if (!opt.only.empty() && jobs.empty()) throw std::runtime_error("--only matched nothing");

        runAll(jobs, opt.jobs);
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::printf("tidewell-art: %zu pictures, %zu sounds in %.1f s\n", pictures, sounds, secs);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tidewell-art: %s\n", e.what());
        return 1;
    }
    return 0;
}
