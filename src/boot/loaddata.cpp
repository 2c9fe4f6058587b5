#include "boot/loaddata.h"

#include "app/appData.h"
#include "app/loading.h"
#include "app/screen.h"

#include "app/campaign.h"

#include "platform/core/Runtime.h"

namespace boot::loaddata {

using namespace app;

using namespace platform;
namespace campaign = app::campaign;

std::optional<double> versionNumber(const nlohmann::json& v) {
    // A PHP server may pad the number or write it as 1.0 or 1e0: read as every number of an answer.
    auto n = campaign::readNumber(v);
    if (!n) return std::nullopt;
    return double(*n);
}

bool valid(const campaign::Answer& answer) {
    return !answer.failed() && answer.accepted();
}

void store(const campaign::Answer& answer) {
    campaign::storeWeeks(answer);
    appData().serverVersion = campaign::textOf(answer.data.value("version", nlohmann::json()));
}

std::string nextScene(const campaign::Answer& answer) {
    if (answer.str("active") == "false") return "underconstruction";
    // Read from the answer itself: the stored text of a JSON number may be rounded.
    auto v = versionNumber(answer.data.value("version", nlohmann::json()));
    return v && *v == appData().thisVersion ? "home" : "updateapplication";
}

namespace {
void checkStatus(const screen::Entry& e) {
    loading::showLoad(true);
    campaign::statusmobile(e.reply<campaign::Answer>(
        // The weeks are stored even when the boot screen was left meanwhile; nothing opens then.
        [](const campaign::Answer& answer) {
            if (valid(answer)) store(answer);
        },
        [](const campaign::Answer& answer) {
            // No message and no retry: the boot screen stays, without its overlay.
            if (valid(answer))
                rt().scenes().gotoScene(nextScene(answer));
            else
                loading::showLoad(false);
        }));
}
} // namespace

SceneHandlers handlers() {
    return screen::scene({.top = screen::Top::HomeArt, .resetRun = true, .start = checkStatus});
}

} // namespace boot::loaddata
