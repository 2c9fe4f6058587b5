// Whole 30-second stages of each table, played by the bot and by a player who never flips: the
// bot clears the stage's threshold, never flipping scores clearly less, the hit statistics stay
// consistent with the score, and no ball ever lies still. (bench/table_bench runs 100 of each.)
#include "play/TableFixture.h"
#include "play/TableGeometry.h"

#include <algorithm>
#include <sstream>

using namespace platform;
using namespace play;
using namespace testing_support;

namespace {

constexpr int STAGES = 20;

struct Played {
    std::vector<int> scores;
    std::vector<Vec2> rests;
    int inconsistent = 0; // stages whose counts, lists and score disagree

    int median() const {
        std::vector<int> s = scores;
        std::sort(s.begin(), s.end());
        return s.empty() ? 0 : (s[(s.size() - 1) / 2] + s[s.size() / 2]) / 2;
    }
};

bool consistent(const GameData& g, int score) {
    int total = 0;
    for (int k = 1; k <= 6; ++k) {
        if (g.ARRAYHIT[size_t(k - 1)] != int(g.timeList(k)->size())) return false;
        total += int(g.timeList(k)->size()) * categoryPoints(k);
    }
    return total == score;
}

} // namespace

class TablePlay : public TableTest, public testing::WithParamInterface<int> {
  protected:
    Played play(bool withBot) {
        Played out;
        for (int i = 0; i < STAGES; ++i) {
            rig = std::make_unique<StageRig>(GetParam());
            if (withBot) rig->addBot();
            rig->startPlay();
            RestWatch watch;
            const double end = rt().now() + app::appData().MAXTIME * 1000.0;
            while (rt().now() < end) {
                rt().step(1000.0 / 60);
                for (Vec2 p : watch.look(*rig, rt().now()))
                    out.rests.push_back(p);
            }
            out.scores.push_back(rig->ops.score);
            out.inconsistent += !consistent(gameData(), rig->ops.score);
        }
        return out;
    }
};

TEST_P(TablePlay, TheBotClearsTheThresholdWhereANonPlayerFallsClearlyShort) {
    const int stage = GetParam();
    const int threshold = stage == 1 ? app::appData().LEVEL1 : stage == 2 ? app::appData().LEVEL2 : 0;
    const Played bot = play(true), idle = play(false);
    RecordProperty("botMedian", bot.median());
    RecordProperty("noFlipMedian", idle.median());
    std::ostringstream rests;
    for (Vec2 p : bot.rests)
        rests << " (" << p.x << ", " << p.y << ")";
    EXPECT_GE(bot.median(), threshold);
    EXPECT_LT(idle.median(), bot.median() * 3 / 4)
        << "bot " << bot.median() << ", never flipping " << idle.median();
    EXPECT_EQ(bot.inconsistent + idle.inconsistent, 0);
    EXPECT_TRUE(bot.rests.empty()) << "balls lay still at" << rests.str();
    EXPECT_TRUE(idle.rests.empty());
}

INSTANTIATE_TEST_SUITE_P(EveryTable, TablePlay, testing::Values(1, 2, 3),
                         [](const testing::TestParamInfo<int>& info) {
                             return "Stage" + std::to_string(info.param);
                         });
