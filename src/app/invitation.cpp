#include "app/invitation.h"

#include "app/appData.h"
#include "app/campaign.h"
#include "app/facebook.h"
#include "app/loading.h"
#include "app/popupgame.h"

#include "platform/net/Facebook.h"

namespace app::invitation {

namespace {

void onDialog(const platform::FacebookEvent& e) {
    loading::showLoad(true); // the overlay of whatever screen shows now
    campaign::addinvitefriend(requestIds(e.response), [](const campaign::Answer&) {
        // Any answer, or none: the post is not judged.
        loading::showLoad(false);
        popupgame::hideEverything();
    });
}

} // namespace

void start() {
    const AppData& a = appData();
    platform::Facebook& fb = platform::rt().facebook();
    // Without Facebook (the desktop simulator) no login, and so no panel over the screen: the
    // dialog is a page of the player's own browser.
    if (!facebook::available())
        return fb.dialog(a.appId,
                         [](const platform::FacebookEvent& e) {
                             if (e.type == platform::FacebookEvent::Type::Dialog) onDialog(e);
                         },
                         "apprequests", {{"title", TITLE}, {"message", MESSAGE}});
    fb.login(
        a.appId,
        [](const platform::FacebookEvent& e) {
            using Type = platform::FacebookEvent::Type;
            if (e.type == Type::Session) {
                // A failed or cancelled login still opens the dialog.
                platform::rt().facebook().dialog("apprequests", {{"title", TITLE}, {"message", MESSAGE}});
            } else if (e.type == Type::Dialog) {
                onDialog(e);
            }
        },
        a.permission);
}

} // namespace app::invitation
