// tidewell-server: the development campaign server, on 127.0.0.1 (or --listen ADDR), until SIGINT or
// SIGTERM.
#include "server/CampaignServer.h"
#include "server/Database.h"
#include "server/Store.h"
#include "server/console/ConsoleAuth.h"
#include "server/console/ConsoleStore.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <arpa/inet.h>

#include <pthread.h>
#include <sys/resource.h>

namespace {

// The TIDEWELL_ macros are joined to the text at compile time, so each must be a string literal.
// An option added here also needs its place in main's list of known names and in the chain that
// stores its value.
constexpr const char* USAGE =
    "usage: tidewell-server [--port P] [--listen ADDR] [--db FILE|URL] [--db-connections N] [--handlers N]\n"
    "                       [--settings FILE] [--campaign FILE] [--pictures DIR] [--console-port P]\n"
    "                       [--console-proxy ADDR]... [--play DIR]\n"
    "       tidewell-server --add-operator NAME [--db FILE|URL]   (the password on standard input)\n"
    "       tidewell-server --hash-password                       (for \"operators\" in the campaign file)\n"
    "  --port P         port to listen on (default: the port of HOST in the settings; 0 picks one)\n"
    "  --listen ADDR    IPv4 or IPv6 address to listen on (default 127.0.0.1); a private address lets a\n"
    "                   balancer on another host reach this instance\n"
    "  --db FILE        SQLite file, created if missing (default: $XDG_DATA_HOME/tidewell/dev.db,\n"
    "                   else ~/.local/share/tidewell/dev.db); :memory: keeps nothing\n"
    "  --db URL         postgresql://… : a PostgreSQL database, which several servers may share\n"
    "  --db-connections N  PostgreSQL connections at most, one per transaction under way (default 16);\n"
    "                   on SQLite, the read connections beside the one writer (up to 8)\n"
    "  --handlers N     requests running at once (default: the machine's cores, 2 to 8); one\n"
    "                   waiting on the database lends its place to the next, up to 256 threads\n"
    "  --settings FILE  the game's settings file, for KEYMD5 and force (default: " TIDEWELL_DEFAULT_SETTINGS
    ")\n"
    "  --campaign FILE  weeks, clubs, plays and winners (default: " TIDEWELL_DEFAULT_CAMPAIGN ")\n"
    "  --pictures DIR   folder of uploads/ and images/ (default: " TIDEWELL_PICTURES_DIR ")\n"
    "  --console-port P the operator's console on 127.0.0.1 (default: the game's port + 1; 0 picks one),\n"
    "                   started only when an operator account exists; -1 keeps it off\n"
    "  --console-proxy ADDR  a proxy in front of the console (e.g. 127.0.0.1 for nginx on this host)\n"
    "                   whose X-Forwarded-For names the client; again for more (default: none, the\n"
    "                   peer's address counts)\n"
    "  --play DIR       the browser game, served at /play/ (default: " TIDEWELL_PLAY_DIR " when it exists;\n"
    "                   none: off)\n";

// Exit status 2 stands for a bad command line, settings file or campaign file; failures while
// running give 1.
int badOptions(const std::string& why) {
    std::fprintf(stderr, "tidewell-server: %s\n%s", why.c_str(), USAGE);
    return 2;
}

// Takes the first of XDG_DATA_HOME and HOME that is set and not empty: with only HOME=/home/x the
// result is /home/x/.local/share/tidewell/dev.db. The folder is made here, the database file is
// not. An empty result means failure, with the reason in error.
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
    // A folder that already exists is no error, so ec is set only when there is no usable folder
    // afterwards.
    fs::create_directories(dir, ec);
    if (ec) {
        error = "cannot make " + dir.string() + ": " + ec.message();
        return {};
    }
    return (dir / "dev.db").string();
}

// The password from standard input: its first line, without the line's end.
bool readPassword(std::string& password) {
    // Fails only when nothing at all could be read; an empty first line succeeds and is left to
    // the length check in passwordHash.
    if (!std::getline(std::cin, password)) return false;
    // getline drops the newline but leaves the carriage return of a CRLF line, which would
    // otherwise become part of the password and never match at login.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return true;
}

// Shared by --hash-password and --add-operator. Each failure is reported here on stderr, so
// callers only return 1, and standard output stays free for the hash alone.
std::optional<std::string> passwordHash() {
    std::string password;
    if (!readPassword(password)) {
        std::fprintf(stderr, "tidewell-server: no password on standard input\n");
        return std::nullopt;
    }
    if (password.size() < server::MIN_PASSWORD || password.size() > server::MAX_PASSWORD) {
        std::fprintf(stderr, "tidewell-server: a password needs %zu to %zu characters\n",
                     server::MIN_PASSWORD, server::MAX_PASSWORD);
        return std::nullopt;
    }
    auto hash = server::hashPassword(password);
    if (!hash) std::fprintf(stderr, "tidewell-server: cannot hash the password (libsodium)\n");
    return hash;
}

// Checks the name, then reads and hashes the password, and only then opens the database, so
// refused input leaves the database untouched.
int addOperator(const std::string& name, const std::string& db) {
    if (!server::isOperatorName(name))
        return badOptions("an operator's name is 1 to 64 letters, digits, _ . -");
    auto hash = passwordHash();
    if (!hash) return 1;
    std::string error;
    auto store = server::Store::open(db, error);
    // The null test comes first, so prepare is reached only with an open store. Either failure
    // leaves its reason in error.
    if (!store || !server::ConsoleStore::prepare(*store, error)) {
        std::fprintf(stderr, "tidewell-server: %s\n", error.c_str());
        return 1;
    }
    server::ConsoleStore console(*store);
    if (!console.saveOperator(name, *hash, static_cast<std::int64_t>(std::time(nullptr)))) {
        std::fprintf(stderr, "tidewell-server: %s\n", console.lastError().c_str());
        return 1;
    }
    std::fprintf(stderr, "tidewell-server: operator %s saved in %s\n", name.c_str(),
                 server::shownTarget(db).c_str());
    return 0;
}

// inet_pton takes numeric addresses only, so a host name such as localhost is refused. The 16
// bytes are room for an IPv6 address, the larger of the two; the parsed value itself is not used.
bool isAddress(const std::string& text) {
    unsigned char bytes[16];
    return ::inet_pton(AF_INET, text.c_str(), bytes) == 1 || ::inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

} // namespace

// Runs in a fixed order: options, the one-off operator command, settings and campaign, process
// limits and signals, then the server until a stop signal. Options are only stored while parsing,
// apart from those that print and exit, so they may come in any order.
int main(int argc, char** argv) {
    std::string settingsFile = TIDEWELL_DEFAULT_SETTINGS, campaignFile = TIDEWELL_DEFAULT_CAMPAIGN;
    std::string picturesDir = TIDEWELL_PICTURES_DIR, db, listen = "127.0.0.1";
    // Unset means the built-in folder is tried, which differs from a folder named on the command
    // line: that one must exist.
    std::optional<std::string> playDir;
    // Values no option accepts mark what was not given: --port starts at 0 and --handlers at 1, so
    // -1 and 0 cannot come from the user.
    int port = -1, dbConnections = 16, handlers = 0;
    int consolePort = -2; // -2: the default, -1: off
    std::string newOperator;
    std::vector<std::string> consoleProxies;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(USAGE, stdout);
            return 0;
        }
        // Acts as soon as it is reached: options after it are not read, while a mistake before it
        // has already ended the program.
        if (a == "--hash-password") {
            auto hash = passwordHash();
            if (!hash) return 1;
            std::printf("%s\n", hash->c_str());
            return 0;
        }
        // Names are checked before values, so a misspelt last option is reported as unknown and
        // not as lacking a value. The final else of the chain below also depends on this list, as
        // it takes whatever is left to be --pictures.
        if (a != "--port" && a != "--listen" && a != "--db" && a != "--db-connections" && a != "--handlers" &&
            a != "--settings" && a != "--campaign" && a != "--pictures" && a != "--console-port" &&
            a != "--add-operator" && a != "--console-proxy" && a != "--play")
            return badOptions("unknown option " + std::string(a));
        if (i + 1 >= argc) return badOptions(std::string(a) + " needs a value");
        // The next argument is the value even when it begins with a dash, which is what lets
        // --console-port -1 through.
        std::string v = argv[++i];
        if (a == "--port" || a == "--console-port") {
            char* end = nullptr;
            long p = std::strtol(v.c_str(), &end, 10);
            const long lowest = a == "--port" ? 0 : -1;
            // The empty test is needed because strtol reads "" as 0 with end at the terminator,
            // which would pass as port 0. Text such as 80x stops at the x and is refused, and a
            // number too large for long is clamped to a value still outside the range.
            if (v.empty() || *end != '\0' || p < lowest || p > 65535)
                return badOptions(std::string(a) + " needs " + std::to_string(lowest) + " to 65535");
            (a == "--port" ? port : consolePort) = static_cast<int>(p);
        } else if (a == "--add-operator") {
            newOperator = v;
        } else if (a == "--db-connections") {
            char* end = nullptr;
            long n = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0' || n < 1 || n > 1000)
                return badOptions("--db-connections needs 1 to 1000");
            dbConnections = static_cast<int>(n);
        } else if (a == "--handlers") {
            char* end = nullptr;
            long n = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0' || n < 1 || n > 1000)
                return badOptions("--handlers needs 1 to 1000");
            handlers = static_cast<int>(n);
        } else if (v.empty()) {
            // An empty text would read as "not given" further down: an empty db, for one, selects
            // the default file.
            return badOptions(std::string(a) + " needs a value");
        } else if (a == "--listen") {
            if (!isAddress(v)) return badOptions("--listen needs an IPv4 or IPv6 address, not " + v);
            listen = v;
        } else if (a == "--console-proxy") {
            if (!isAddress(v)) return badOptions("--console-proxy needs an IPv4 or IPv6 address, not " + v);
            // Each use adds a proxy, whereas for the other options with a value the last one wins.
            consoleProxies.push_back(v);
        } else if (a == "--db") {
            db = v;
        } else if (a == "--settings") {
            settingsFile = v;
        } else if (a == "--campaign") {
            campaignFile = v;
        } else if (a == "--play") {
            playDir = v;
        } else {
            picturesDir = v;
        }
    }

    std::string error;
    // Handled before the settings and the campaign are loaded, so an operator can be added without
    // either file, and no server is started.
    if (!newOperator.empty()) {
        if (db.empty()) db = defaultDb(error);
        if (db.empty()) {
            std::fprintf(stderr, "tidewell-server: %s\n", error.c_str());
            return 1;
        }
        return addOperator(newOperator, db);
    }
    auto settings = server::loadServerSettings(settingsFile, error);
    if (!settings) return badOptions(error);
    auto campaign = server::loadCampaign(campaignFile, error);
    if (!campaign) return badOptions(error);
    // Only a missing --port falls back to the settings. There a port of 0 means that HOST names
    // none, while --port 0 is a valid request for a free one.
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
    // Best effort: if either call fails, the server goes on with the limit it has.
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
    // A new thread inherits the mask of the one that makes it, so this has to stay ahead of the
    // server's construction and start.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // The browser game beside the campaign, when it was built (scripts/wasm-build.sh) or named.
    std::error_code ec;
    // The ec overloads report a failed lookup as false and do not throw, so an unreadable folder
    // counts as absent.
    if (!playDir &&
        std::filesystem::is_regular_file(std::filesystem::path(TIDEWELL_PLAY_DIR) / "index.html", ec))
        playDir = TIDEWELL_PLAY_DIR;
    // Reset after the default was tried, because an unset playDir before that point would have
    // brought the built-in folder back.
    if (playDir && *playDir == "none") playDir.reset();
    if (playDir && !std::filesystem::is_directory(*playDir, ec))
        return badOptions("--play: no folder " + *playDir);
    std::string settingsText;
    // The browser game is given the settings file's own text, not the parsed values, so the file
    // is read a second time.
    if (playDir) {
        std::ifstream in(settingsFile, std::ios::binary);
        settingsText.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Copied before the campaign is moved into the server below; the start message still needs it.
    const std::string week = campaign->current_week;
    // A game on port 8080 puts the console on 8081. With port 0 the real number is not known yet,
    // and 65535 has no successor, so both let the system pick one.
    if (consolePort == -2) consolePort = port > 0 && port < 65535 ? port + 1 : 0;
    // Nothing else in this process runs the platform: the replays are played here.
    server::CampaignServer srv(*settings, std::move(*campaign), db,
                               {.picturesDir = picturesDir,
                                .handlers = handlers,
                                .consolePort = consolePort,
                                .consoleProxies = consoleProxies,
                                .listen = listen,
                                .playDir = playDir.value_or(""),
                                .playSettings = settingsText,
                                .dbConnections = dbConnections,
                                .replayWorkers = 1});
    // Messages after this use srv.port() and not port, since a request for port 0 gets its number
    // only on starting.
    if (!srv.start(port, error)) {
        std::fprintf(stderr, "tidewell-server: %s\n", error.c_str());
        return 1;
    }
    const std::string shownAddress = listen.find(':') == std::string::npos ? listen : "[" + listen + "]";
    std::fprintf(stderr, "tidewell-server: listening on http://%s:%d/ (db %s, current week %s)\n",
                 shownAddress.c_str(), srv.port(), server::shownTarget(db).c_str(), week.c_str());
    // Zero means that no console runs. That is explained only if one was wanted; with -1 the
    // operator asked for none and nothing is printed.
    if (srv.consolePort())
        std::fprintf(stderr, "tidewell-server: operator's console on http://127.0.0.1:%d/console/\n",
                     srv.consolePort());
    else if (consolePort >= 0)
        std::fprintf(stderr, "tidewell-server: no operator account, so no console (see --add-operator)\n");
    if (playDir)
        std::fprintf(stderr, "tidewell-server: the game in a browser at http://%s:%d/play/ (from %s)\n",
                     shownAddress.c_str(), srv.port(), playDir->c_str());

    int sig = 0;
    // The main thread sleeps here while the server's threads work. A signal that arrived during
    // startup was held back by the mask and is taken at once.
    sigwait(&stopSignals, &sig);
    std::fprintf(stderr, "tidewell-server: %s, stopping\n", sig == SIGINT ? "SIGINT" : "SIGTERM");
    srv.stop();
    return 0;
}
