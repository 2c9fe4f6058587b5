#pragma once
// The boot scene: asks the campaign server whether the campaign runs and which version it wants.
#include "app/campaign.h"

#include "platform/core/Scenes.h"

#include <optional>
#include <string>

namespace boot::loaddata {

platform::SceneHandlers handlers();

// A version as the server may send it (a number or a numeric text); nullopt otherwise.
std::optional<double> versionNumber(const nlohmann::json& v);
// An answer the boot check acts on: it arrived and its status is "true".
bool valid(const app::campaign::Answer& answer);
// Stores a valid answer's week data and version in appData.
void store(const app::campaign::Answer& answer);
// The scene a valid answer leads to: closure wins over the version test.
std::string nextScene(const app::campaign::Answer& answer);

} // namespace boot::loaddata
