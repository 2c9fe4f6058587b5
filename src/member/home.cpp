#include "member/home.h"

#include "app/appData.h"
#include "app/chrome.h"
#include "app/interactive.h"
#include "app/loading.h"
#include "app/screen.h"

#include "app/gameaudio.h"

#include "platform/Runtime.h"

#include <map>
#include <string>

namespace member::home {

using namespace platform;
namespace screen = app::screen;

namespace {
// Information buttons and the scenes they open.
const std::map<std::string, std::string> INFO_SCENES = {
    {"howtoplay", "howtoplay"}, {"prizerule", "prizesrules"}, {"ranking", "ranking"},
    {"winner", "winner"},       {"setting", "setting"},
};

void onButton(const ButtonEvent& e) {
    if (e.phase != Phase::Ended) return;
    app::interactive::button(Handle<DisplayObject>(e.target));
    auto info = INFO_SCENES.find(e.id);
    if (info == INFO_SCENES.end()) return; // the play flow comes with the member screens (unfinished)
    const std::string scene = info->second;
    if (!rt().scenes().exists(scene)) return; // that screen is not built yet (unfinished)
    rt().after(120, [scene] {
        if (Group* view = rt().scenes().view("home").get()) screen::clear(*view);
        rt().scenes().gotoScene(scene);
    });
}
} // namespace

SceneHandlers handlers() {
    SceneHandlers h;
    h.enter = [](Group& view) {
        app::appData().reset();
        Handle<Group> v(view.ref());
        screen::add(v, app::backGroundImage::create());
        screen::add(v, app::HomeContent::create());
        screen::add(v, app::buttonHome::create(onButton));
        screen::add(v, app::footer::create());
        screen::add(v, app::loading::create());
        // The intro starts again from its beginning on every entry (when sound is on).
        app::gameaudio::_introStop();
        app::gameaudio::introMusic();
    };
    h.exit = [](Group& view) { screen::clear(view); };
    return h;
}

} // namespace member::home
