#pragma once
// The play ticket request and the signed score report of a stage.
#include "app/campaign.h"
#include "play/gameData.h"

#include <cstdint>
#include <string>

namespace play {

// 0 when every counter matches its list and the lists add up to the running score; otherwise
// the points of each mismatched category, plus SCOREGOAL when the totals differ.
int consistencyValue(const GameData& g, long long runningScore);
// The lists' points: each category's list length times its points.
long long stageTotal(const GameData& g);
// The nine-element detail array as compact JSON text (exactly what is hashed and sent).
std::string detailText(const GameData& g, int consistency);
// SHA-512 hex of the decimal time followed by the key.
std::string sault(int64_t epochSeconds, const std::string& key);
// SHA-512 hex of detail + sault + key.
std::string detailhash(const std::string& detail, const std::string& saultText, const std::string& key);

// playerID becomes "0" and the ticket for the stage is asked for (the caller shows its overlay).
void requestPlayTicket(int stageNumber, app::campaign::Done done);
// Stores the stage total in GAMELEVEL1..3, posts the signed report and resets gameData (the
// caller shows its overlay first).
void sendScoreReport(int stageNumber, long long runningScore, app::campaign::Done done);

} // namespace play
