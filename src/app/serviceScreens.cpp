// The two dead ends of the boot check: the campaign is closed, or this version is too old.
#include "app/serviceScreens.h"

#include "app/appData.h"
#include "app/chrome.h"
#include "app/debug.h"
#include "app/interactive.h"
#include "app/loading.h"
#include "app/screen.h"

#include "platform/Objects.h"
#include "platform/Runtime.h"
#include "platform/Widgets.h"

namespace app {

using namespace platform;

// Builds the closed-campaign screen anew on each enter and empties it on exit. The insertion order
// sets the stacking: background, home artwork, notice, footer, then the overlay on top.
SceneHandlers underconstruction::handlers() {
    SceneHandlers h;
    h.enter = [](Group& view) {
        appData().reset();
        Handle<Group> v(view.ref());
        const AppData& a = appData();
        screen::add(v, backGroundImage::create());
        screen::add(v, HomeContent::create());
        // The image is made with an empty parent; screen::add then puts it at the top of the view
        // and hands it back for scaling and placing.
        auto notice = screen::add(v, newImage({}, "assets/home/under-con.png"));
        notice->setScale(0.7f, 0.7f);
        notice->setPosition(float(a.xCo), float(a.yCo) + 150);
        screen::add(v, footer::create());
        // A new overlay starts hidden and becomes the current one, so a later showLoad acts on
        // this screen.
        screen::add(v, loading::create());
        debug("under construction!");
    };
    h.exit = [](Group& view) { screen::clear(view); };
    return h;
}

// Same build and teardown as the closed-campaign screen, with a store button in the notice's
// place.
SceneHandlers updateapplication::handlers() {
    SceneHandlers h;
    h.enter = [](Group& view) {
        appData().reset();
        Handle<Group> v(view.ref());
        const AppData& a = appData();
        screen::add(v, backGroundImage::create());
        screen::add(v, HomeContent::create());
        auto update = screen::add(v, newButton({}, {.id = "btnupdate",
                                                    .defaultFile = "assets/bt-update.png",
                                                    .onEvent = [](const ButtonEvent& e) {
                                                        // Other phases of the touch are ignored, so one
                                                        // press opens the store once, when it ends.
                                                        if (e.phase != Phase::Ended) return;
                                                        interactive::button(Handle<DisplayObject>(e.target));
                                                        // The screen stays, so the store can be opened again.
                                                        rt().device().openURL(appData().likestore);
                                                    }}));
        update->setScale(0.5f, 0.5f);
        update->setPosition(float(a.xCo), float(a.yCo) + 145);
        screen::add(v, footer::create());
        screen::add(v, loading::create());
        debug("Update Application!");
    };
    // Clearing the view lets the next enter start without the old objects.
    h.exit = [](Group& view) { screen::clear(view); };
    return h;
}

} // namespace app
