#include "screens/gameoverShare.h"

#include "app/appData.h"
#include "app/debug.h"
#include "app/facebook.h"

#include "platform/net/Facebook.h"

#include <nlohmann/json.hpp>

namespace screens::gameoverShare {

using platform::FacebookEvent;
using Type = FacebookEvent::Type;

platform::FacebookParams story(long long total) {
    const app::AppData& a = app::appData();
    return {{"picture", a.share_picture},
            {"link", a.url_app},
            {"name", "Tidewell"},
            {"caption", app::facebook::shareCaption(total)},
            {"description", " "},
            {"actions", nlohmann::json{{"name", "เล่นเกม"}, {"link", a.url_app}}.dump()}};
}

void share(const app::screen::Entry& gameover, long long total) {
    if (!app::facebook::available()) return; // nothing to post to, and nobody to post as
    const app::AppData& a = app::appData();
    platform::rt().facebook().login(
        a.appId,
        [gameover, total](const FacebookEvent& e) {
            if (e.type == Type::Dialog) return;
            if (e.type == Type::Session) {
                // A login that did not complete posts nothing and shows nothing.
                if (e.phase == "login") platform::rt().facebook().request("/me/feed", "POST", story(total));
                return;
            }
            if (e.isError) return app::debug("Post failed");
            // The next run may have begun by the time the post is answered: its scores stay.
            if (gameover.live()) app::appData().reset();
        },
        a.permission);
}

} // namespace screens::gameoverShare
