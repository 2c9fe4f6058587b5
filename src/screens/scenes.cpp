/*
 * Hands each results or information screen's content builder to the scene code as a set of
 * handlers. Four of the scenes give nothing but a builder; the game-over scene also turns messages
 * on and adds a start step that plays the intro music and posts the total. Its content step stores
 * the total that its start step reads, so content has to run first.
 */
#include "screens/scenes.h"

#include "screens/GameoverContent.h"
#include "screens/RankContent.h"
#include "screens/WinnerContent.h"
#include "screens/gameoverShare.h"
#include "screens/infoPage.h"

#include "app/appData.h"
#include "app/gameaudio.h"
#include "app/screen.h"

#include <memory>

namespace screens {

namespace screen = app::screen;

namespace {
// The run's total, taken once as the screen is entered: the card and the share show the same one.
long long runTotal() {
    const app::AppData& a = app::appData();
    // The cast on the first operand widens both additions, which run left to right, so the sum is
    // not formed in int.
    return (long long)a.GAMELEVEL1 + a.GAMELEVEL2 + a.GAMELEVEL3;
}
} // namespace

platform::SceneHandlers gameover() {
    // Shared because both callbacks outlive this call; captured by value as a plain number, each
    // would keep its own copy.
    auto total = std::make_shared<long long>(0);
    return screen::scene({.content =
                              [total](screen::Entry& e) {
                                  const app::AppData& a = app::appData();
                                  *total = runTotal();
                                  return GameoverContent::create(e, a.GAMELEVEL1, a.GAMELEVEL2, a.GAMELEVEL3,
                                                                 0, *total);
                              },
                          .messages = true,
                          .start =
                              [total](screen::Entry& e) {
                                  app::gameaudio::introMusic();
                                  gameoverShare::share(e, *total);
                              }});
}

platform::SceneHandlers ranking() {
    return screen::scene({.content = RankContent::create});
}

platform::SceneHandlers winner() {
    return screen::scene({.content = WinnerContent::create});
}

platform::SceneHandlers prizesrules() {
    return screen::scene({.content = PrizesRulesContent::create});
}

platform::SceneHandlers howtoplay() {
    return screen::scene({.content = HowtoplayContent::create});
}

} // namespace screens
