// tidewell-server: the development campaign server, on 127.0.0.1, until SIGINT or SIGTERM.
#include "server/CampaignServer.h"
#include "server/Database.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <pthread.h>
#include <sys/resource.h>

namespace {

constexpr const char* USAGE =
    "usage: tidewell-server [--port P] [--db FILE|URL] [--settings FILE] [--campaign FILE] [--pictures DIR]\n"
    "  --port P         port on 127.0.0.1 (default: the port of HOST in the settings; 0 picks one)\n"
    "  --db FILE        SQLite file, created if missing (default: $XDG_DATA_HOME/tidewell/dev.db,\n"
    "                   else ~/.local/share/tidewell/dev.db); :memory: keeps nothing\n"
    "  --db URL         postgresql://… : a PostgreSQL database, which several servers may share\n"
    "  --settings FILE  the game's settings file, for KEYMD5 and force (default: " TIDEWELL_DEFAULT_SETTINGS
    ")\n"
    "  --campaign FILE  weeks, clubs, plays and winners (default: " TIDEWELL_DEFAULT_CAMPAIGN ")\n"
    "  --pictures DIR   folder of uploads/ and images/ (default: " TIDEWELL_PICTURES_DIR ")\n";

int badOptions(const std::string& why) {
    std::fprintf(stderr, "tidewell-server: %s\n%s", why.c_str(), USAGE);
    return 2;
}

std::string defaultDb(std::string& error) {
    namespace fs = std::filesystem;
    fs::path dir;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        dir = fs::path(xdg) / "tidewell";
    else if (const char* home = std::getenv("HOME"); home && *home)
        dir = fs::path(home) / ".local/share/tidewell";
    else {
        error = "neither XDG_DATA_HOME nor HOME is set; pass --db FILE";
        return {};
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        error = "cannot make " + dir.string() + ": " + ec.message();
        return {};
    }
    return (dir / "dev.db").string();
}

} // namespace

int main(int argc, char** argv) {
    std::string settingsFile = TIDEWELL_DEFAULT_SETTINGS, campaignFile = TIDEWELL_DEFAULT_CAMPAIGN;
    std::string picturesDir = TIDEWELL_PICTURES_DIR, db;
    int port = -1;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(USAGE, stdout);
            return 0;
        }
        if (a != "--port" && a != "--db" && a != "--settings" && a != "--campaign" && a != "--pictures")
            return badOptions("unknown option " + std::string(a));
        if (i + 1 >= argc) return badOptions(std::string(a) + " needs a value");
        std::string v = argv[++i];
        if (a == "--port") {
            char* end = nullptr;
            long p = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0' || p < 0 || p > 65535) return badOptions("--port needs 0 to 65535");
            port = static_cast<int>(p);
        } else if (v.empty()) {
            return badOptions(std::string(a) + " needs a value");
        } else if (a == "--db") {
            db = v;
        } else if (a == "--settings") {
            settingsFile = v;
        } else if (a == "--campaign") {
            campaignFile = v;
        } else {
            picturesDir = v;
        }
    }

    std::string error;
    auto settings = server::loadServerSettings(settingsFile, error);
    if (!settings) return badOptions(error);
    auto campaign = server::loadCampaign(campaignFile, error);
    if (!campaign) return badOptions(error);
    if (port < 0) {
        if (settings->hostPort == 0)
            return badOptions("no --port given and HOST in " + settingsFile + " names no local port");
        port = settings->hostPort;
    }
    if (db.empty()) db = defaultDb(error);
    if (db.empty()) {
        std::fprintf(stderr, "tidewell-server: %s\n", error.c_str());
        return 1;
    }

    // Past a file-size limit (ulimit -f) the kernel's default kills the process mid-write; ignored, the
    // write fails with EFBIG and the request that needed it gets an ordinary store error.
    std::signal(SIGXFSZ, SIG_IGN);

    // Every open connection is a descriptor, and idle ones are cheap otherwise: take all the
    // descriptors the hard limit allows rather than the soft default of often 1,024.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }

    // The signals are taken by sigwait below; blocked before any thread starts, so none of the
    // server's threads is interrupted by them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    const std::string week = campaign->current_week;
    // Nothing else in this process runs the platform: the replays are played here.
    server::CampaignServer srv(*settings, std::move(*campaign), db,
                               {.picturesDir = picturesDir, .replayWorkers = 1});
    if (!srv.start(port, error)) {
        std::fprintf(stderr, "tidewell-server: %s\n", error.c_str());
        return 1;
    }
    std::fprintf(stderr, "tidewell-server: listening on http://127.0.0.1:%d/ (db %s, current week %s)\n",
                 srv.port(), server::shownTarget(db).c_str(), week.c_str());

    int sig = 0;
    sigwait(&stopSignals, &sig);
    std::fprintf(stderr, "tidewell-server: %s, stopping\n", sig == SIGINT ? "SIGINT" : "SIGTERM");
    srv.stop();
    return 0;
}
