#pragma once
// The game-over screen's post of the run's total to the player's feed, made on every entry
// without asking. It runs on by itself: leaving the screen does not stop it.
namespace screens::gameoverShare {

// UNFINISHED: the Facebook bridge is not on this branch yet, so nothing is posted and the stage
// scores are not reset here.
void share(long long total);

} // namespace screens::gameoverShare
