#pragma once
// The boot scene: asks the campaign server whether the campaign runs and which version it wants.
#include "app/campaign.h"

#include "platform/Scenes.h"

#include <optional>
#include <string>

namespace boot::loaddata {

platform::SceneHandlers handlers();

// A version as the server may send it (a number or a numeric text); nullopt otherwise.
std::optional<double> versionNumber(const nlohmann::json& v);
// Stores the answer's week data and version in appData and names the scene to open.
std::string route(const app::campaign::Answer& answer);

} // namespace boot::loaddata
