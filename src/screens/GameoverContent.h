#pragma once
// The card at the end of a run: the three stage scores, the chosen team's score and the total,
// replay (when the campaign server still grants a play) and close.
#include "app/screen.h"

#include "platform/core/Display.h"

namespace screens::GameoverContent {

// The five values in this order; the game-over scene always passes 0 for the team.
platform::Handle<platform::Group> create(const app::screen::Entry& entry, long long stage1, long long stage2,
                                         long long stage3, long long team, long long total);

} // namespace screens::GameoverContent
