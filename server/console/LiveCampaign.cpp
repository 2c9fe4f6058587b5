/*
 * Merges the operators' settings into a copy of the file's campaign, and turns weeks into the JSON
 * text that withSettings parses back. weeksJson writes only id and name, so league points come
 * from the file by id. Any failed check returns the file's campaign whole, never half merged.
 */
#include "server/console/LiveCampaign.h"

#include "server/Form.h"

#include <nlohmann/json.hpp>

namespace server {

using nlohmann::json;

Campaign withSettings(const Campaign& file, const CampaignSettings& settings) {
    if (settings.revision == 0) return file;
    // With exceptions off, broken JSON gives a discarded value, which is no array and so falls to
    // the test below.
    json list = json::parse(settings.weeks, nullptr, false);
    if (!list.is_array() || list.empty()) return file;
    std::vector<Week> weeks;
    for (const json& w : list) {
        if (!w.is_object() || !w.contains("id_week") || !w["id_week"].is_string() ||
            !w.contains("name_week") || !w["name_week"].is_string())
            return file;
        Week week{w["id_week"].get<std::string>(), w["name_week"].get<std::string>(), {}};
        if (week.id_week.empty() || !isMemberId(week.id_week)) return file;
        if (const Week* old = file.week(week.id_week)) week.teamPoints = old->teamPoints;
        weeks.push_back(std::move(week));
    }
    Campaign c = file;
    c.weeks = std::move(weeks);
    if (!c.week(settings.current_week)) return file;
    c.current_week = settings.current_week;
    c.active = settings.active;
    c.version = static_cast<int>(settings.version);
    return c;
}

std::string weeksJson(const std::vector<Week>& weeks) {
    json list = json::array();
    for (const Week& w : weeks)
        list.push_back({{"id_week", w.id_week}, {"name_week", w.name_week}});
    return list.dump();
}

} // namespace server
