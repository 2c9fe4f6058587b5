#pragma once
// The hit statistics of the stage being played, one module-wide record. The score report sends
// it; the table objects fill it.
#include <array>
#include <vector>

namespace play {

// Scoring categories, numbered as ARRAYHIT counts them (entry k is ARRAYHIT[k - 1]).
enum Category { BUMPER = 1, PERGREEN = 2, BONUSHUMAN = 3, BONUSBIG = 4, BONUSTOP = 5, GOAL = 6 };

struct GameData {
    std::array<int, 6> ARRAYHIT{};
    std::vector<int> ARRAYTIMEHITGOAL;
    std::vector<int> ARRAYTIMEHITBONUSTOP;
    std::vector<int> ARRAYTIMEHITBONUSBIG;
    std::vector<int> ARRAYTIMEHITBONUSHUMAN;
    std::vector<int> ARRAYTIMEHITPERGREEN;
    std::vector<int> ARRAYTIMEHITBUMPER;
    std::vector<int> ARRAYTIMEDROP;
    int COUNTDROP = 0;

    // Every field back to its initial value.
    void reset();
    // The time-stamp list of a category; nullptr for a number outside 1 to 6.
    std::vector<int>* timeList(int category);
    const std::vector<int>* timeList(int category) const;
    // Counts one hit of the category stamped timeLeft; false (nothing changed) for a bad category.
    bool recordHit(int category, int timeLeft);
};

GameData& gameData();

// The points a hit of the category is worth, from appData; 0 for a bad category.
int categoryPoints(int category);

} // namespace play
