// Whole 30-second stages of each table, played by the bot, by a player who never flips and by one
// with a person's reactions: the bot clears the stage's threshold, never flipping scores clearly
// less than either, a person clears it in at least half the stages, the hit statistics stay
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

    int cleared(int threshold) const {
        return int(std::count_if(scores.begin(), scores.end(), [&](int s) { return s >= threshold; }));
    }
    int median() const {
        std::vector<int> s = scores;
        std::sort(s.begin(), s.end());
        return s.empty() ? 0 : (s[(s.size() - 1) / 2] + s[s.size() / 2]) / 2;
    }
};

int thresholdOf(int stage) {
    return stage == 1 ? app::appData().LEVEL1 : stage == 2 ? app::appData().LEVEL2 : 0;
}

enum class Player { Bot, NeverFlipping, Person };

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
    Played play(Player player) {
        Played out;
        for (int i = 0; i < STAGES; ++i) {
            rig = std::make_unique<StageRig>(GetParam());
            std::unique_ptr<HumanBot> hands;
            if (player == Player::Bot) rig->addBot();
            if (player == Player::Person) {
                hands = std::make_unique<HumanBot>(*rig, uint64_t(GetParam()) * 7919 + uint64_t(i));
                hands->attach();
            }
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
    const int threshold = thresholdOf(GetParam());
    const Played bot = play(Player::Bot), idle = play(Player::NeverFlipping);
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

// A ball left alone must not earn what play earns: with a person's hands (answering 150 ms late,
// give or take 40, one press in ten missed) the threshold falls in at least half the stages, and
// never flipping scores at most 70 % of what they do.
TEST_P(TablePlay, APersonClearsTheThresholdAndNeverFlippingScoresClearlyLess) {
    const int threshold = thresholdOf(GetParam());
    const Played person = play(Player::Person), idle = play(Player::NeverFlipping);
    RecordProperty("personMedian", person.median());
    EXPECT_GE(person.cleared(threshold), STAGES / 2) << "median " << person.median();
    EXPECT_LE(idle.median(), person.median() * 7 / 10)
        << "person " << person.median() << ", never flipping " << idle.median();
    EXPECT_EQ(person.inconsistent, 0);
    EXPECT_TRUE(person.rests.empty());
}

INSTANTIATE_TEST_SUITE_P(EveryTable, TablePlay, testing::Values(1, 2, 3),
                         [](const testing::TestParamInfo<int>& info) {
                             return "Stage" + std::to_string(info.param);
                         });
