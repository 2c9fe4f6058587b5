// The hit statistics record: categories, their lists and the reset.
#include "play/gameData.h"

#include "app/appData.h"

#include <gtest/gtest.h>

using namespace play;

// Each case names its list through a pointer to member, so one loop body serves all six
// categories.
TEST(GameData, EachCategoryCountsIntoItsOwnListAndPoints) {
    struct Case {
        int category;
        std::vector<int> GameData::*list;
        int points;
    } cases[] = {
        {BUMPER, &GameData::ARRAYTIMEHITBUMPER, 10},         {PERGREEN, &GameData::ARRAYTIMEHITPERGREEN, 20},
        {BONUSHUMAN, &GameData::ARRAYTIMEHITBONUSHUMAN, 50}, {BONUSBIG, &GameData::ARRAYTIMEHITBONUSBIG, 100},
        {BONUSTOP, &GameData::ARRAYTIMEHITBONUSTOP, 200},    {GOAL, &GameData::ARRAYTIMEHITGOAL, 1000},
    };
    app::appData() = app::AppData{};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.category);
        GameData g;
        EXPECT_TRUE(g.recordHit(c.category, 21));
        EXPECT_TRUE(g.recordHit(c.category, 4));
        EXPECT_EQ(g.*c.list, (std::vector<int>{21, 4}));
        // Compares addresses, so timeList must hand out the record's own list and not another with
        // equal contents.
        EXPECT_EQ(g.timeList(c.category), &(g.*c.list));
        std::array<int, 6> counts{};
        // Categories run from 1 to 6 while ARRAYHIT is indexed from 0, so category c counts at c -
        // 1. Comparing the whole array also catches a hit that reaches a second counter.
        counts[size_t(c.category - 1)] = 2;
        EXPECT_EQ(g.ARRAYHIT, counts);
        EXPECT_EQ(categoryPoints(c.category), c.points);
    }
}

TEST(GameData, ABadCategoryChangesNothing) {
    GameData g;
    // 0 and 7 lie just outside the valid 1 to 6, and -1 would become a huge index if cast to
    // size_t unchecked.
    for (int bad : {0, 7, -1}) {
        EXPECT_FALSE(g.recordHit(bad, 30));
        EXPECT_EQ(g.timeList(bad), nullptr);
        EXPECT_EQ(categoryPoints(bad), 0);
    }
    EXPECT_EQ(g.ARRAYHIT, (std::array<int, 6>{}));
}

TEST(GameData, ResetLeavesFreshEmptyListsAndZeroCounts) {
    GameData& g = gameData();
    g.recordHit(GOAL, 12);
    g.ARRAYTIMEDROP = {9, 3};
    g.COUNTDROP = 2;
    g.reset();
    EXPECT_EQ(g.ARRAYHIT, (std::array<int, 6>{}));
    for (int k = 1; k <= 6; ++k)
        EXPECT_TRUE(g.timeList(k)->empty()) << k;
    EXPECT_TRUE(g.ARRAYTIMEDROP.empty());
    EXPECT_EQ(g.COUNTDROP, 0);
    EXPECT_EQ(&g, &gameData()); // module-wide: one record
}
