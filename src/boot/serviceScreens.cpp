// The two dead ends of the boot check: the campaign is closed, or this version is too old.
#include "boot/serviceScreens.h"

#include "app/appData.h"
#include "app/debug.h"
#include "app/interactive.h"
#include "app/screen.h"

#include "platform/core/Objects.h"
#include "platform/core/Runtime.h"
#include "platform/core/Widgets.h"

#include <functional>

namespace boot {

using namespace app;

using namespace platform;

namespace {
// Both screens: the home artwork with one piece of their own on it, a never-shown overlay, and an
// alert that says why the game cannot be used.
SceneHandlers serviceScreen(std::function<Handle<DisplayObject>()> piece, float below, float scale,
                            std::string message) {
    return screen::scene({.top = screen::Top::HomeArt,
                          .resetRun = true,
                          .pieces =
                              [piece, below, scale](screen::Entry& e) {
                                  const AppData& a = appData();
                                  auto p = e.add(piece());
                                  p->setScale(scale, scale);
                                  p->setPosition(float(a.xCo), float(a.yCo) + below);
                              },
                          .start = [message](screen::Entry&) { debug(message); }});
}

void onUpdate(const ButtonEvent& e) {
    if (e.phase != Phase::Ended) return;
    interactive::button(Handle<DisplayObject>(e.target));
    // The screen stays, so the store can be opened again.
    rt().device().openURL(appData().likestore);
}
} // namespace

SceneHandlers underconstruction::handlers() {
    return serviceScreen([] { return Handle<DisplayObject>(newImage({}, "assets/home/under-con.png")); }, 150,
                         0.7f, "under construction!");
}

SceneHandlers updateapplication::handlers() {
    return serviceScreen(
        [] {
            return Handle<DisplayObject>(newButton(
                {}, {.id = "btnupdate", .defaultFile = "assets/bt-update.png", .onEvent = onUpdate}));
        },
        145, 0.5f, "Update Application!");
}

} // namespace boot
