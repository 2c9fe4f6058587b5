#pragma once
// One player's score card for one week, over the ranking: it only informs, and its one button
// closes it.
#include <nlohmann/json.hpp>

#include "platform/core/Display.h"

namespace screens::PopupResultContent {

// The six values as the server sent them (numbers or numeric texts). The stages and the team are
// shown as numbers with separators, the total exactly as it came, the player's own score nowhere.
platform::Handle<platform::Group> create(const nlohmann::json& stage1, const nlohmann::json& stage2,
                                         const nlohmann::json& stage3, const nlohmann::json& team_point,
                                         const nlohmann::json& player_point,
                                         const nlohmann::json& total_point);

} // namespace screens::PopupResultContent
