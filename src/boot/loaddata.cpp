#include "boot/loaddata.h"

#include "app/appData.h"
#include "app/chrome.h"
#include "app/loading.h"
#include "app/screen.h"

#include "app/campaign.h"

#include "platform/Objects.h"
#include "platform/Runtime.h"

#include <cmath>
#include <cstdlib>

namespace boot::loaddata {

using namespace app;

using namespace platform;
namespace campaign = app::campaign;

std::optional<double> versionNumber(const nlohmann::json& v) {
    if (v.is_number()) return v.get<double>();
    if (!v.is_string()) return std::nullopt;
    const std::string& s = v.get_ref<const std::string&>();
    if (s.empty() || s.size() > 32) return std::nullopt;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+')) return std::nullopt;
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    if (*end != '\0' || !std::isfinite(d)) return std::nullopt;
    return d;
}

std::string route(const campaign::Answer& answer) {
    AppData& a = appData();
    a.current_week = answer.str("current_week");
    a.serverVersion = answer.data.contains("version") ? answer.data["version"] : nlohmann::json("");
    a.list_week.clear();
    for (const nlohmann::json& w : answer.list("list_week"))
        if (w.is_object())
            a.list_week.push_back({campaign::textOf(w.value("id_week", nlohmann::json())),
                                   campaign::textOf(w.value("name_week", nlohmann::json()))});
    if (answer.str("active") == "false") return "underconstruction";
    auto v = versionNumber(a.serverVersion);
    return v && *v == a.thisVersion ? "home" : "updateapplication";
}

SceneHandlers handlers() {
    SceneHandlers h;
    h.enter = [](Group& view) {
        appData().reset();
        Handle<Group> v(view.ref());
        screen::add(v, backGroundImage::create());
        screen::add(v, HomeContent::create());
        screen::add(v, footer::create());
        screen::add(v, loading::create());
        loading::showLoad(true);
        Owner entry = rt().scenes().currentOwner();
        campaign::statusmobile([entry](const campaign::Answer& answer) {
            const bool here = rt().ownerAlive(entry);
            if (answer.failed() || !answer.accepted()) {
                // No message and no retry: the boot screen stays, without its overlay.
                if (here) loading::showLoad(false);
                return;
            }
            std::string next = route(answer);
            if (here) rt().scenes().gotoScene(next);
        });
    };
    h.exit = [](Group& view) { screen::clear(view); };
    return h;
}

} // namespace boot::loaddata
