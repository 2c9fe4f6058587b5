/*
 * Prepares a new runtime for play and holds the rule for life-cycle events. The order in start
 * matters: the shared record exists before the first scene is entered, and the scenes are defined
 * before one is opened. The event handler reads that record, so it is installed last.
 */
#include "main/startup.h"

#include "boot/loaddata.h"
#include "boot/serviceScreens.h"

#include "member/home.h"
#include "member/register.h"
#include "member/setting.h"
#include "member/team.h"
#include "play/stage.h"
#include "screens/scenes.h"

#include "platform/net/Facebook.h"
#include "platform/net/Http.h"

namespace tidewell {

using namespace app;

using namespace platform;

void defineScenes(Scenes& scenes) {
    scenes.define("loaddata", boot::loaddata::handlers());
    scenes.define("underconstruction", boot::underconstruction::handlers());
    scenes.define("updateapplication", boot::updateapplication::handlers());
    scenes.define("home", member::home::handlers());
    scenes.define("register", member::registerScreen::handlers());
    scenes.define("team", member::team::handlers());
    scenes.define("setting", member::setting::handlers());
    // The three stages share one set of handlers, told apart by the number passed in.
    for (int n = 1; n <= 3; ++n)
        scenes.define(play::stage::sceneName(n), play::stage::handlers(n));
    scenes.define("gameover", screens::gameover());
    scenes.define("ranking", screens::ranking());
    scenes.define("winner", screens::winner());
    scenes.define("prizesrules", screens::prizesrules());
    scenes.define("howtoplay", screens::howtoplay());
}

void onSystemEvent(SystemEvent e) {
    switch (e) {
    case SystemEvent::Start:
    case SystemEvent::Exit:
        break;
    case SystemEvent::Suspend:
    case SystemEvent::Resume:
        // Both events lead here, so either one alone abandons the run. On another screen, such as
        // home, nothing happens and the player stays there.
        if (appData().scene == "game") rt().scenes().gotoScene("loaddata");
        break;
    }
}

void start(Runtime& rt, const Settings& settings) {
    Device& device = rt.device();
    device.setMultitouch(true); // both flipper halves can be held at once
    device.setStatusBarHidden(true);
    rt.stage().background = {0, 0, 0, 1};
    const DeviceProfile& profile = device.profile();
    // Takes its width and height from the stage, which the runtime has already sized from the
    // chosen content area.
    createAppData(profile.platformName, rt.stage().width, rt.stage().height, settings);
    rt.http().setTimeoutMs(settings.http_timeout_ms);
    rt.facebook().configure(
        {.graphBase = settings.graph_base, .www = settings.fb_www, .clientToken = settings.fb_client_token});
    // Phones of the iOS family are asked for notifications at launch; the game handles none.
    if (profile.model.rfind("iP", 0) == 0) device.registerForPush({"badge", "sound", "alert"});
    defineScenes(rt.scenes());
    rt.scenes().gotoScene("loaddata");
    rt.settle();
    // Installed after the first scene has been opened, so events dispatched earlier do not reach
    // this rule. The Start sent next does, and is ignored.
    device.setSystemEventHandler(onSystemEvent);
    device.dispatchSystemEvent(SystemEvent::Start);
}

} // namespace tidewell
