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
    // A PHP server may pad the number or write it as 1.0 or 1e0: any decimal form, white space around
    // it ignored. Hex, "inf" and "nan", which strtod also reads, are not versions.
    const std::string& raw = v.get_ref<const std::string&>();
    const char* space = " \t\n\r\f\v";
    const size_t first = raw.find_first_not_of(space);
    if (first == std::string::npos) return std::nullopt;
    const std::string s = raw.substr(first, raw.find_last_not_of(space) - first + 1);
    if (s.size() > 32) return std::nullopt;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
            return std::nullopt;
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    if (end == s.c_str() || *end != '\0' || !std::isfinite(d)) return std::nullopt;
    return d;
}

bool valid(const campaign::Answer& answer) {
    return !answer.failed() && answer.accepted();
}

void store(const campaign::Answer& answer) {
    AppData& a = appData();
    // An answer without the week keeps the one held, so the next ticket still names a week.
    if (answer.data.contains("current_week")) a.current_week = answer.str("current_week");
    const nlohmann::json version = answer.data.value("version", nlohmann::json());
    a.serverVersion = campaign::textOf(version);
    a.list_week.clear();
    for (const nlohmann::json& w : answer.list("list_week"))
        if (w.is_object())
            a.list_week.push_back({campaign::textOf(w.value("id_week", nlohmann::json())),
                                   campaign::textOf(w.value("name_week", nlohmann::json()))});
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
