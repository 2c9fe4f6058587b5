/*
 * Builds the end-of-run card from five scores and wires its two buttons. Close leads to the home
 * scene; replay first asks the campaign server through checkgame, and the answer decides between
 * the game scene and a popup. Both actions run from entry.after(99) rather than inside the button
 * event itself.
 */
#include "screens/GameoverContent.h"

#include "screens/scoreCard.h"

#include "app/appData.h"
#include "app/campaign.h"
#include "app/format_num.h"
#include "app/interactive.h"
#include "app/loading.h"
#include "app/popupgame.h"

#include "platform/core/Objects.h"

namespace screens::GameoverContent {

using namespace platform;
namespace campaign = app::campaign;

namespace {

std::string formatted(long long v) {
    // A double holds whole numbers exactly up to 2^53, so scores below that reach format_num
    // unchanged.
    return app::format_num(double(v), 0);
}

// Loading shows before the request and goes at the end of the second callback, whatever the
// outcome. The first callback only stores the count of an accepted answer.
void replay(const app::screen::Entry& entry) {
    app::loading::showLoad(true);
    campaign::checkgame(entry.reply<campaign::Answer>(
        [](const campaign::Answer& a) {
            if (a.accepted()) app::appData().countplay = a.str("count");
        },
        [](const campaign::Answer& a) {
            // A failed request matches neither branch: just the loading display goes, with no
            // scene change and no popup.
            if (a.accepted()) {
                // Stage 1 clears the three stage scores on entry; the club stays.
                rt().scenes().gotoScene("game");
            } else if (!a.failed()) {
                app::popupgame::showrequest(); // no play left
            }
            app::loading::showLoad(false);
        }));
}

} // namespace

Handle<Group> create(const app::screen::Entry& entry, long long stage1, long long stage2, long long stage3,
                     long long team, long long total) {
    auto card = scoreCard::create(
        {formatted(stage1), formatted(stage2), formatted(stage3), formatted(team), formatted(total)}, 0.3f,
        scoreCard::Order::HeaderFirst);
    scoreCard::button(card, "playgame", "assets/bt-replay.png", 0.5f, scoreCard::BUTTONS_TOP + 26,
                      [entry](const ButtonEvent& e) {
                          if (e.phase != Phase::Ended) return;
                          app::interactive::button(Handle<DisplayObject>(e.target));
                          entry.after(99, [entry] { replay(entry); });
                      });
    scoreCard::button(card, "closeBtn", "assets/bt-close.png", 0.45f, scoreCard::BUTTONS_TOP + 74,
                      [entry](const ButtonEvent& e) {
                          if (e.phase != Phase::Ended) return;
                          app::interactive::button(Handle<DisplayObject>(e.target));
                          entry.after(99, [entry] { rt().scenes().gotoScene("home"); });
                      });
    return card;
}

} // namespace screens::GameoverContent
