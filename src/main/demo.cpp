/*
 * Plays the game unattended and leaves pictures and a summary behind. It waits for the home
 * screen, joins as the development player, hands the flippers to the bot and steps frames until
 * the run ends. Waits are counted in virtual milliseconds, one frame per step. Status 2 means the
 * folder could not be made, 1 that the home screen or the join failed.
 */
#include "main/demo.h"

#include "main/devPlayer.h"

#include "play/gameData.h"
#include "play/stage.h"

#include "platform/core/Runtime.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>

namespace tidewell {

using namespace app;

using platform::rt;

int runDemo(platform::Driver& driver, const std::string& outDir, std::ostream& out) {
    std::error_code ec;
    std::filesystem::create_directories(outDir, ec);
    if (ec) {
        out << "tidewell demo: cannot make " << outDir << ": " << ec.message() << "\n";
        return 2;
    }
    int pictures = 0;
    // The counter goes up before it is printed, so the first file is 01-boot.png and names sort in
    // the order taken.
    auto shot = [&](const std::string& what) {
        char name[64];
        std::snprintf(name, sizeof name, "%02d-%s.png", ++pictures, what.c_str());
        driver.execute("shot " + (std::filesystem::path(outDir) / name).string(), false);
    };
    // The scene is compared again after the loop, so one that opens on the last permitted frame
    // still counts.
    auto waitFor = [&](const std::string& scene, double ms) {
        for (double t = 0; t < ms && rt().scenes().current() != scene; t += platform::Driver::FRAME_MS)
            driver.advanceVirtual(platform::Driver::FRAME_MS);
        return rt().scenes().current() == scene;
    };

    shot("boot");
    if (!waitFor("home", 5000)) {
        out << "tidewell demo: the campaign server at " << appData().HOST
            << " did not open the home screen (scene " << rt().scenes().current() << ")\n";
        return 1;
    }
    shot("home");

    const DevPlayer player = joinAsDevPlayer([&] { driver.advanceVirtual(platform::Driver::FRAME_MS); });
    if (!player.ok) {
        out << "tidewell demo: " << player.error << "\n";
        return 1;
    }

    play::stage::setBot(true);
    rt().scenes().gotoScene("game");
    rt().settle();
    std::map<int, int> drops; // stage -> drops seen
    std::string scene = rt().scenes().current();
    double sinceShot = 0;
    // Ends after 150000 virtual ms (2.5 minutes) at the latest, even if the bot never loses.
    for (double t = 0; t < 150000; t += platform::Driver::FRAME_MS) {
        driver.advanceVirtual(platform::Driver::FRAME_MS);
        sinceShot += platform::Driver::FRAME_MS;
        nlohmann::json st = play::stage::state();
        if (!st.is_null())
            drops[st["stageNumber"].get<int>()] =
                std::max(drops[st["stageNumber"].get<int>()], play::gameData().COUNTDROP);
        const std::string now = rt().scenes().current();
        // A scene change also restarts the 5000 ms interval, so a timed picture does not follow
        // right behind it.
        if (now != scene || sinceShot >= 5000) {
            scene = now;
            sinceShot = 0;
            shot(scene);
        }
        // Tested after the picture, so a change to the closing screen is still captured.
        if (now == "gameover" || now == "home") break;
    }
    play::stage::setBot(false);

    out << "Tidewell demo (bot at the flippers):\n";
    const AppData& a = appData();
    const int levels[] = {a.GAMELEVEL1, a.GAMELEVEL2, a.GAMELEVEL3};
    for (int n = 1; n <= 3; ++n)
        if (drops.count(n))
            out << "  stage " << n << ": " << levels[n - 1] << " points, " << drops[n] << " drops\n";
    out << "  ended on " << rt().scenes().current() << "; " << pictures << " pictures in " << outDir << "\n";
    return 0;
}

} // namespace tidewell
