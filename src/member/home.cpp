#include "member/home.h"

#include "app/appData.h"
#include "app/chrome.h"
#include "app/interactive.h"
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

void onButton(const screen::Entry& e, const ButtonEvent& ev) {
    if (ev.phase != Phase::Ended) return;
    app::interactive::button(Handle<DisplayObject>(ev.target));
    auto info = INFO_SCENES.find(ev.id);
    if (info == INFO_SCENES.end()) return; // the play flow comes with the member screens (unfinished)
    const std::string scene = info->second;
    if (!rt().scenes().exists(scene)) return; // that screen is not built yet (unfinished)
    e.after(120, [e, scene] { e.leaveTo(scene); });
}

void addButtons(screen::Entry& e) {
    e.add(app::buttonHome::create([e](const ButtonEvent& ev) { onButton(e, ev); }));
}

void playIntro(screen::Entry&) {
    // The intro starts again from its beginning on every entry (when sound is on).
    app::gameaudio::_introStop();
    app::gameaudio::introMusic();
}
} // namespace

SceneHandlers handlers() {
    return screen::scene(
        {.top = screen::Top::HomeArt, .resetRun = true, .pieces = addButtons, .start = playIntro});
}

} // namespace member::home
