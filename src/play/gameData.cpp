/*
 * Keeps the one record of hits that the game shares, a count and a list of times left for each
 * category, and looks up the points a category is worth.
 */
#include "play/gameData.h"

#include "app/appData.h"

namespace play {

void GameData::reset() {
    *this = GameData{};
}

std::vector<int>* GameData::timeList(int category) {
    switch (category) {
    case BUMPER:
        return &ARRAYTIMEHITBUMPER;
    case PERGREEN:
        return &ARRAYTIMEHITPERGREEN;
    case BONUSHUMAN:
        return &ARRAYTIMEHITBONUSHUMAN;
    case BONUSBIG:
        return &ARRAYTIMEHITBONUSBIG;
    case BONUSTOP:
        return &ARRAYTIMEHITBONUSTOP;
    case GOAL:
        return &ARRAYTIMEHITGOAL;
    default:
        return nullptr;
    }
}

const std::vector<int>* GameData::timeList(int category) const {
    // The cast is harmless because the other overload only picks an address and writes nothing.
    return const_cast<GameData*>(this)->timeList(category);
}

bool GameData::recordHit(int category, int timeLeft) {
    std::vector<int>* list = timeList(category);
    // Category 0 or an unknown number is refused before category - 1 is used as an index, which
    // for 0 would lie outside the array.
    if (!list) return false;
    // Count and stamp together: the report checks that every count equals its list's length.
    ++ARRAYHIT[size_t(category - 1)];
    list->push_back(timeLeft);
    return true;
}

GameData& gameData() {
    // Made on the first call and kept until the program ends, so references to it stay valid;
    // reset() empties it in place.
    static GameData record;
    return record;
}

int categoryPoints(int category) {
    const app::AppData& a = app::appData();
    switch (category) {
    case BUMPER:
        return a.SCOREBUMPER;
    case PERGREEN:
        return a.SCOREBUMPERGREEN;
    case BONUSHUMAN:
        return a.SCOREBONUSHUMAN;
    case BONUSBIG:
        return a.SCOREBONUSBIG;
    case BONUSTOP:
        return a.SCOREBONUSTOP;
    case GOAL:
        return a.SCOREGOAL;
    default:
        return 0;
    }
}

} // namespace play
