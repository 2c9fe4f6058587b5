#include "boot/loaddata.h"

#include "app/appData.h"
#include "app/loading.h"
#include "app/screen.h"

#include "app/campaign.h"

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

bool valid(const campaign::Answer& answer) {
    return !answer.failed() && answer.accepted();
}

void store(const campaign::Answer& answer) {
    AppData& a = appData();
    a.current_week = answer.str("current_week");
    a.serverVersion = answer.data.contains("version") ? answer.data["version"] : nlohmann::json("");
    a.list_week.clear();
    for (const nlohmann::json& w : answer.list("list_week"))
        if (w.is_object())
            a.list_week.push_back({campaign::textOf(w.value("id_week", nlohmann::json())),
                                   campaign::textOf(w.value("name_week", nlohmann::json()))});
}

std::string nextScene(const campaign::Answer& answer) {
    if (answer.str("active") == "false") return "underconstruction";
    auto v = versionNumber(answer.data.contains("version") ? answer.data["version"] : nlohmann::json(""));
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
