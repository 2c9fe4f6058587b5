#pragma once
// The play ticket request and the signed score report of a stage.
#include "app/campaign.h"
#include "play/gameData.h"
#include "play/inputLog.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// What tells a sent report from every other: the server ties the stage's replay to it by these.
struct ReportSignature {
    std::string sault, detailhash;
};

// playerID becomes "0" and the ticket for the stage is asked for (the caller shows its overlay).
void requestPlayTicket(int stageNumber, app::campaign::Done done);
// The seed a granted ticket carries: a decimal `seed` from 0 to 2^64 - 1 (text or number); none
// when the answer has no such field, as the campaign's own server answers.
std::optional<uint64_t> ticketSeed(const app::campaign::Answer& answer);
// Stores the stage total in GAMELEVEL1..3, posts the signed report and resets gameData (the
// caller shows its overlay first). Returns what the report was signed with.
ReportSignature sendScoreReport(int stageNumber, long long runningScore, app::campaign::Done done);

// The content area a stage ran on, as "320x570": the table's place and the drain's width follow it.
std::string contentAreaText();
// Bytes as lower-case hex, and back (false for an odd length or a character that is no hex digit).
std::string hexText(std::string_view bytes);
bool fromHex(std::string_view text, std::string& out);
// Posts a stage's seed and flipper changes to stagereplay.php, tied to its report; nothing waits
// for the answer and nothing follows from it.
void sendStageReplay(const ReportSignature& report, const InputLog& log);

} // namespace play
