#include "member/home.h"

#include "app/appData.h"
#include "app/chrome.h"
#include "app/interactive.h"
#include "app/screen.h"

#include "app/campaign.h"
#include "app/facebook.h"
#include "app/gameaudio.h"
#include "app/loading.h"
#include "app/popupgame.h"

#include "platform/core/Runtime.h"

#include <map>
#include <string>

namespace member::home {

using namespace platform;
namespace screen = app::screen;
namespace campaign = app::campaign;

namespace {
// Information buttons and the scenes they open.
const std::map<std::string, std::string> INFO_SCENES = {
    {"howtoplay", "howtoplay"}, {"prizerule", "prizesrules"}, {"ranking", "ranking"},
    {"winner", "winner"},       {"setting", "setting"},
};

// The game check: a play left leads to the club choice, none to the play-request prompt.
void gameCheck(const screen::Entry& e) {
    campaign::checkgame(e.reply<campaign::Answer>(
        [](const campaign::Answer& a) {
            if (a.accepted()) app::appData().countplay = a.str("count");
        },
        [](const campaign::Answer& a) {
            if (a.accepted())
                rt().scenes().gotoScene("team");
            else if (!a.failed())
                app::popupgame::showrequest();
            app::loading::showLoad(false);
        }));
}

// The play check: whether the player is registered, and the campaign's weeks.
void playCheck(const screen::Entry& e) {
    campaign::checkplay(e.reply<campaign::Answer>(
        [](const campaign::Answer& a) {
            if (!a.accepted()) return;
            app::AppData& data = app::appData();
            data.register_ = a.str("register");
            campaign::storeWeeks(a);
        },
        [e](const campaign::Answer& a) {
            if (!a.accepted()) return app::loading::showLoad(false);
            app::loading::showLoad(true);
            if (app::appData().register_ == "true") return gameCheck(e);
            // Not registered: the form opens at once. The game check still goes out, as the
            // campaign's home always sent it; its answer stores the plays left but no longer acts
            // on home, which the form has replaced (the form asks again after registering).
            rt().scenes().gotoScene("register");
            gameCheck(e);
        }));
}

void play(const screen::Entry& e) {
    app::loading::showLoad(true);
    // Without Facebook (the desktop simulator) the play check goes out at once, with the user_id
    // held: the member with the empty Facebook id.
    if (!app::facebook::available()) return playCheck(e);
    app::facebook::playFlow(e, [e] { playCheck(e); });
}

void onButton(const screen::Entry& e, const ButtonEvent& ev) {
    if (ev.phase != Phase::Ended) return;
    app::interactive::button(Handle<DisplayObject>(ev.target));
    if (ev.id == "playgame") return play(e);
    auto info = INFO_SCENES.find(ev.id);
    if (info == INFO_SCENES.end()) return;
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
    return screen::scene({.top = screen::Top::HomeArt,
                          .resetRun = true,
                          .pieces = addButtons,
                          .messages = true,
                          .start = playIntro});
}

} // namespace member::home
