#include "screens/scenes.h"

#include "screens/GameoverContent.h"
#include "screens/RankContent.h"
#include "screens/WinnerContent.h"
#include "screens/gameoverShare.h"
#include "screens/infoPage.h"

#include "app/appData.h"
#include "app/gameaudio.h"
#include "app/screen.h"

namespace screens {

namespace screen = app::screen;

platform::SceneHandlers gameover() {
    return screen::scene(
        {.content =
             [](screen::Entry& e) {
                 const app::AppData& a = app::appData();
                 const long long total = (long long)a.GAMELEVEL1 + a.GAMELEVEL2 + a.GAMELEVEL3;
                 return GameoverContent::create(e, a.GAMELEVEL1, a.GAMELEVEL2, a.GAMELEVEL3, 0, total);
             },
         .messages = true,
         .start =
             [](screen::Entry&) {
                 app::gameaudio::introMusic();
                 const app::AppData& a = app::appData();
                 gameoverShare::share((long long)a.GAMELEVEL1 + a.GAMELEVEL2 + a.GAMELEVEL3);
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
