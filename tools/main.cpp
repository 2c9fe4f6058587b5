// tidewell-art: draws every picture and synthesises every sound the game loads, into the folder
// the game reads them from. Same binary, same bytes: nothing depends on the clock or the run.
#include "Canvas.h"
#include "Catalog.h"
#include "ContactSheet.h"
#include "Mp3.h"
#include "Text.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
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

// "assets/BG.jpg", 2 -> "assets/BG@2x.jpg"
std::string variantPath(const std::string& path, int scale) {
    if (scale == 1) return path;
    const size_t dot = path.rfind('.');
    return path.substr(0, dot) + "@" + std::to_string(scale) + "x" + path.substr(dot);
}

void render(const Picture& p, int scale, const fs::path& file) {
    Canvas canvas(p.width * scale, p.height * scale);
    cairo_scale(canvas.cr(), scale, scale);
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

        auto wanted = [&](const std::string& path) { return opt.only.empty() || opt.only.count(path) > 0; };
        std::vector<Job> jobs;
        size_t pictures = 0, sounds = 0;
        if (!opt.out.empty()) {
            for (const Picture& p : catalog.pictures) {
                if (!wanted(p.path)) continue;
                std::vector<int> scales{1};
                scales.insert(scales.end(), p.variants.begin(), p.variants.end());
                for (int s : scales) {
                    jobs.push_back({double(p.width) * p.height * s * s,
                                    [&p, s, &opt] { render(p, s, opt.out / variantPath(p.path, s)); }});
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
                jobs.push_back(
                    {double(p.width) * p.height, [&p, &opt] { render(p, 1, opt.server / p.path); }});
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
