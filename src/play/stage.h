#pragma once
// The stage scenes game, game2 and game3: one stage scene with per-stage settings. It builds the
// table, asks for a play ticket, counts down, lets balls run for MAXTIME seconds, reports the score
// and opens the next stage or the game-over screen.
#include "play/inputLog.h"

#include "platform/core/Scenes.h"

#include <nlohmann/json.hpp>

namespace play::stage {

platform::SceneHandlers handlers(int stageNumber);
// The scene name of a stage: "game", "game2", "game3".
const char* sceneName(int stageNumber);

// The stage on screen for the driver: stageNumber, timeLeft, playing, score, balls; null when none.
nlohmann::json state();
// gameData by field name while a stage is shown; null otherwise.
nlohmann::json gameDataState();
// The flipper bot of every stage from now on (and of the one shown).
void setBot(bool on);
bool botOn();

// The seed and the flipper changes of the last stage that ran out of time: played again with
// replayNext, it gives the same report.
InputLog lastInputs();
// The next stage entered with that number takes the log's seed and plays the log's changes
// instead of its player's (touches, keys and the bot then move nothing); one stage only.
void replayNext(InputLog log);

} // namespace play::stage
