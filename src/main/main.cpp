// Tidewell: start the game in a window, or headless under the script driver.
#include "app/appData.h"
#include "app/contentArea.h"
#include "main/demo.h"
#include "main/devPlayer.h"
#include "main/devServer.h"
#include "main/startup.h"
#include "play/stage.h"

#include "platform/core/Runtime.h"
#include "platform/window/Driver.h"
#include "platform/window/Window.h"

#include <SDL.h>

#ifdef __EMSCRIPTEN__
#include "platform/browser/BrowserLoop.h"
#include "platform/browser/Page.h"

#include <emscripten/emscripten.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <optional>
#include <random>
#include <string>

namespace {

// The optionals tell an option that was not given from any value it can have: --seed 0 is a real
// seed, not a missing one.
struct Args {
    bool headless = false;
    std::string device = "desktop";
    std::string settings = TIDEWELL_DEFAULT_SETTINGS;
    std::string assets = TIDEWELL_ASSET_DIR;
    std::optional<uint64_t> seed;
    std::optional<std::string> script;
    std::optional<std::string> demo;
};

const char* USAGE = "usage: tidewell [--headless] [--device NAME] [--settings FILE] [--seed N] [--assets "
                    "DIR] [--script FILE|-]\n"
                    "  devices: desktop (default), iphone4, iphone5, ipad, android, android-tablet\n";

// False means stop, for a mistake and for --help alike; an empty error marks the help case, which
// main turns into status 0 instead of 2. Parsing ends at the first problem, and a repeated option
// keeps its last value.
bool parseArgs(int argc, char** argv, Args& a, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the next argument whatever it looks like and moves i past it: in "--script
        // --headless" the script is named "--headless" and headless stays off.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "--headless") {
            a.headless = true;
        } else if (arg == "--device") {
            if (!value(a.device)) return false;
        } else if (arg == "--settings") {
            if (!value(a.settings)) return false;
        } else if (arg == "--assets") {
            if (!value(a.assets)) return false;
        } else if (arg == "--script") {
            if (!value(v)) return false;
            a.script = v;
        } else if (arg == "--demo") {
            if (!value(v)) return false;
            a.demo = v;
            // The demo never opens a window, so it needs no separate --headless.
            a.headless = true;
        } else if (arg == "--seed") {
            if (!value(v)) return false;
            // strtoull alone would take "-1" as the largest seed and an overflow as that too.
            errno = 0;
            char* end = nullptr;
            unsigned long long n = std::strtoull(v.c_str(), &end, 10);
            // The digit test refuses signs and the leading spaces strtoull would skip.
            // 18446744073709551616, one above the largest seed, passes it and is caught by ERANGE.
            if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos || *end != '\0' ||
                errno == ERANGE) {
                error = "--seed needs a whole number from 0 to " +
                        std::to_string(std::numeric_limits<uint64_t>::max());
                return false;
            }
            a.seed = n;
        } else if (arg == "--help" || arg == "-h") {
            error = "";
            return false;
        } else {
            error = "unknown option " + arg;
            return false;
        }
    }
    return true;
}

#ifdef __EMSCRIPTEN__
// The page asks the game what the driver would answer (scene, state, layout, events): the browser
// test reads the game through it. Touches come from the page itself, as a player's do.
platform::Driver* pageDriver = nullptr;
#endif

} // namespace

#ifdef __EMSCRIPTEN__
// The returned pointer stays good until the next call, which overwrites the static string; the
// page must copy the text before asking again.
extern "C" EMSCRIPTEN_KEEPALIVE const char* tidewell_command(const char* line) {
    static std::string answer;
    nlohmann::json j = {{"ok", false}, {"error", "not started"}};
    if (pageDriver) {
        const std::string command = line ? line : "";
        // Without a space, find gives npos and the whole line is the name. The check uses this
        // first word, but the driver gets the full command with its arguments.
        const std::string name = command.substr(0, command.find(' '));
        if (name == "scene" || name == "state" || name == "layout" || name == "events" || name == "dump")
            j = pageDriver->execute(command, true).value_or(nlohmann::json{{"ok", false}});
        else
            j = {{"ok", false}, {"error", "the page answers scene, state, layout, events and dump only"}};
    }
    // Bytes that are not valid UTF-8 are replaced; the default handler would throw here instead.
    answer = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return answer.c_str();
}
#endif

// Options, device, settings and script are checked before SDL starts, so those early returns have
// nothing to shut down. Each such failure gives status 2.
int main(int argc, char** argv) {
    Args args;
    std::string error;
    if (!parseArgs(argc, argv, args, error)) {
        if (!error.empty()) std::cerr << "tidewell: " << error << "\n";
        std::cerr << USAGE;
        return error.empty() ? 0 : 2;
    }
#ifdef __EMSCRIPTEN__
    // The page is the device: its viewport is the screen.
    std::optional<platform::DeviceProfile> profile = platform::page::profile();
#else
    std::optional<platform::DeviceProfile> profile = platform::deviceProfile(args.device);
#endif
    if (!profile) {
        std::cerr << "tidewell: unknown device " << args.device << "\n" << USAGE;
        return 2;
    }
    app::Settings settings;
    if (!app::loadSettings(args.settings, settings, error)) {
        std::cerr << "tidewell: " << error << "\n";
        return 2;
    }
    std::unique_ptr<platform::LineSource> script;
    // A headless run without a demo falls back to "-", so it always has a script. A window without
    // --script leaves the pointer null, and so does --demo alone.
    if (args.script || (args.headless && !args.demo)) {
        script = platform::LineSource::open(args.script.value_or("-"), error);
        if (!script) {
            std::cerr << "tidewell: " << error << "\n";
            return 2;
        }
    }

    if (SDL_Init(0) != 0) {
        std::cerr << "tidewell: " << SDL_GetError() << "\n";
        return 2;
    }
    app::ContentArea area = app::chooseContentArea(*profile);
    platform::RuntimeOptions opts;
    opts.device = *profile;
    opts.contentWidth = area.width;
    opts.contentHeight = area.height;
    opts.headless = args.headless;
    // A given seed is used as it is; otherwise each launch draws a new one from random_device.
    opts.seed = args.seed ? *args.seed : std::random_device{}();
    opts.assetDir = args.assets;
    opts.imageSuffixes = app::imageSuffixes();

    int status = 0;
    {
        // This block closes before the final SDL_Quit, so the driver, the window and then the
        // runtime are destroyed while SDL is still up. Keep the declarations in this order: the
        // window and the driver are built on rt.
        platform::Runtime rt(opts);
        std::unique_ptr<platform::Window> window;
        if (!args.headless) {
            window =
                platform::Window::open(rt, "Tidewell", error, "assets/profile/logo.png", app::drawnScales());
            if (!window) {
                std::cerr << "tidewell: no display to open a window on (" << error << ").\n"
                          << "Run it headless under the script driver instead, for example:\n"
                          << "  echo scene | " << argv[0] << " --headless --script -\n";
                SDL_Quit();
                return 2;
            }
        }
        // Creates the shared record that the state readers below return, so it has to come before
        // a command can ask for them.
        tidewell::start(rt, settings);
        platform::Driver driver(rt, std::cout);
        driver.addState("appData", [] { return app::appData().toJson(); });
        driver.addState("stage", [] { return play::stage::state(); });
        driver.addState("gameData", [] { return play::stage::gameDataState(); });
        // Inside this lambda args is the text after the command's name and hides the program's
        // options.
        driver.addCommand("bot", [](const std::string& args) -> nlohmann::json {
            if (args != "on" && args != "off") return {{"error", "usage: bot on|off"}};
            play::stage::setBot(args == "on");
            return nlohmann::json::object();
        });
        // Until the member screens exist: register with the campaign server and take its first club,
        // so that `open game` leads to a stage that gets its play ticket.
        driver.addCommand("devplayer", [](const std::string&) -> nlohmann::json {
            // Waits by polling the network rather than by stepping frames as the demo does. The
            // command returns once the whole join has succeeded or failed.
            const tidewell::DevPlayer p = tidewell::joinAsDevPlayer([] { platform::rt().pollIo(20); });
            if (!p.ok) return {{"error", p.error}};
            return {{"teamId", p.teamId}, {"teamName", p.teamName}, {"playsLeft", p.playsLeft}};
        });
#ifdef __EMSCRIPTEN__
        // From here tidewell_command can answer. The pointer refers to a local of this block, so
        // it is set just before the browser loop takes over.
        pageDriver = &driver;
        platform::runInBrowser(rt, *window);
#endif
        if (args.demo) {
            // Lives as long as this branch: a server it started is stopped after runDemo has
            // returned, not before.
            tidewell::DevServer server(settings, argv[0]);
            status = tidewell::runDemo(driver, *args.demo, std::cout);
        } else {
            // The window gets the driver only together with a script; otherwise the player alone
            // controls it. Without a window the script is set, because headless runs that reach
            // this branch opened one above.
            status =
                window ? window->run(script ? &driver : nullptr, script.get()) : driver.runHeadless(*script);
        }
        // Sent after the loop but while the runtime still exists, since the handler is reached
        // through its device.
        rt.device().dispatchSystemEvent(platform::SystemEvent::Exit);
    }
    SDL_Quit();
    return status;
}
