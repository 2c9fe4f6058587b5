#pragma once
// The campaign a request sees: the campaign file's values with what the operators changed from the
// console over them (open or closed, the expected version, the current week and the weeks).
#include "server/Campaign.h"
#include "server/Store.h"

#include <string>
#include <vector>

namespace server {

// The file's campaign with the settings over it; a week kept by id keeps the file's league points.
// Settings that do not make a whole campaign (an unknown current week, broken weeks) leave the
// file's values, so a bad row never closes the game by accident.
Campaign withSettings(const Campaign& file, const CampaignSettings& settings);

// The weeks as the settings row keeps them.
std::string weeksJson(const std::vector<Week>& weeks);

} // namespace server
