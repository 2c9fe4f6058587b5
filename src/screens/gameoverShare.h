#pragma once
// The game-over screen's post of the run's total to the player's feed, made on every entry
// without asking. It runs on by itself: leaving the screen does not stop it.
#include "app/screen.h"

#include "platform/net/Facebook.h"

namespace screens::gameoverShare {

// The post's parameters, in order: the caption carries the total in plain digits.
platform::FacebookParams story(long long total);
// Logs in and posts; a failed post shows "Post failed", a successful one clears the stage scores
// while the game-over screen that made it still shows. Without Facebook (the desktop simulator)
// it does nothing.
void share(const app::screen::Entry& gameover, long long total);

} // namespace screens::gameoverShare
