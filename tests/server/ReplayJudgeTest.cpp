// Judging a replay against its report: stages recorded by the game (headless, against a scripted
// server), then played again by the server's replayer once the game is gone, as they are and
// tampered with; and the comparison of two details on its own.
#include "play/StageReplay.h"

#include "play/scoreReport.h"
#include "play/stageSimulation.h"
#include "server/Replay.h"
#include "server/ReplayWorker.h"
#include "server/StageReplayer.h"

using server::Verdict;
using testing_support::FramePattern;
using testing_support::Played;

namespace {

const FramePattern AT_60_HZ{"60 Hz", [](long) { return 1000.0 / 60; }};

class ReplayJudge : public testing_support::StageReplay {
  protected:
    static server::PendingReplay pending(const Played& reported, const play::InputLog& log, int stage) {
        server::PendingReplay p;
        p.reportId = 1;
        p.stage = stage;
        p.replay = {std::to_string(log.seed), play::hexText(play::encodeChanges(log.changes)), "320x570",
                    play::simulationBuild()};
        p.detail = field(reported.report, "detail");
        p.total = reported.total;
        return p;
    }
};

} // namespace

// The stage as recorded is verified on every table; another stage's log, a log cut short, another
// seed or another content area are mismatched, from the start of the first second whose hits or
// drops differ, never before the first change they lack.
TEST_F(ReplayJudge, AnotherStagesLogOrACutLogIsMismatchedAtTheFirstTickTheyPart) {
    const Played one = play(1, AT_60_HZ, true), two = play(2, AT_60_HZ, true),
                 three = play(3, AT_60_HZ, true);
    for (const Played* p : {&one, &two, &three})
        ASSERT_GT(p->inputs.changes.size(), 20u);
    runtime.reset();

    play::InputLog cut = one.inputs;
    cut.changes.resize(cut.changes.size() / 2);
    const uint32_t firstLacking = one.inputs.changes[cut.changes.size()].tick;
    play::InputLog reseeded = one.inputs;
    reseeded.seed ^= 1;
    server::PendingReplay otherArea = pending(one, one.inputs, 1);
    otherArea.replay.area = "360x480";

    const struct {
        const char* name;
        server::PendingReplay replay;
        Verdict verdict;
        int64_t notBefore;
    } cases[] = {
        {"stage 1 as played", pending(one, one.inputs, 1), Verdict::Verified, -1},
        {"stage 2 as played", pending(two, two.inputs, 2), Verdict::Verified, -1},
        {"stage 3 as played", pending(three, three.inputs, 3), Verdict::Verified, -1},
        {"stage 2's log on stage 1's report", pending(one, two.inputs, 1), Verdict::Mismatched, 0},
        {"stage 1's log on stage 3's report", pending(three, one.inputs, 3), Verdict::Mismatched, 0},
        {"stage 1's log cut in half", pending(one, cut, 1), Verdict::Mismatched, firstLacking / 120 * 120},
        {"another seed", pending(one, reseeded, 1), Verdict::Mismatched, 0},
        {"another content area", otherArea, Verdict::Mismatched, 0},
    };
    std::string error;
    auto replayer = server::StageReplayer::create(error);
    ASSERT_TRUE(replayer) << error;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const server::ReplayJudgement j = server::judgeReplay(*replayer, c.replay);
        EXPECT_EQ(j.verdict, c.verdict) << j.reason;
        if (c.verdict == Verdict::Verified) {
            EXPECT_EQ(j.firstTick, -1);
            EXPECT_TRUE(j.reason.empty());
            continue;
        }
        EXPECT_GE(j.firstTick, c.notBefore) << j.reason;
        EXPECT_LT(j.firstTick, 30 * 120);
        EXPECT_EQ(j.firstTick % 120, 0);
        EXPECT_FALSE(j.reason.empty());
    }
}

// Hostile replays cost a stage's steps at most and never a crash: changes past the end of play,
// thousands of changes on one step, and a log the replayer cannot decode.
TEST_F(ReplayJudge, HostileLogsEndWithTheStageOrAreRefused) {
    std::string error;
    auto replayer = server::StageReplayer::create(error);
    ASSERT_TRUE(replayer) << error;
    std::vector<play::FlipperChange> crowd;
    for (int i = 0; i < 1000; ++i)
        crowd.push_back({200, i % 2 == 1, i % 4 < 2});
    const struct {
        const char* name;
        std::string changes;
        bool plays;
    } cases[] = {
        {"past the end", play::encodeChanges({{5, true, true}, {UINT32_MAX, true, false}}), true},
        {"a crowd on one step", play::encodeChanges(crowd), true},
        {"cut short", std::string("\x85", 1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server::StageReplay r{1, 99, c.changes, "320x570", play::simulationBuild()};
        std::string why;
        const auto played = replayer->play(r, why);
        ASSERT_EQ(played.has_value(), c.plays) << why;
        if (played) {
            EXPECT_EQ(played->ticks, 30 * 120);
        } else {
            EXPECT_FALSE(why.empty());
        }
    }
}

// Two details part at the start of the first second (from the start of play) whose stamps of any
// kind differ; when only the counters or the consistency differ, at the end of play.
TEST(ReplayVerdict, DetailsPartAtTheStartOfTheFirstSecondThatDiffers) {
    const std::string base = "[[30,28],[],[],[],[],[25],[2,0,0,0,0,1],[20],0]";
    const struct {
        const char* name;
        std::string replayed;
        Verdict verdict;
        int64_t firstTick;
        const char* says;
    } cases[] = {
        {"the same", base, Verdict::Verified, -1, ""},
        {"a goal more, earlier", "[[30,28],[],[],[],[],[27,25],[2,0,0,0,0,2],[20],0]", Verdict::Mismatched,
         3 * 120, "goals with 27 s left: the report has 0, the replay 1"},
        {"a bumper hit missing", "[[30],[],[],[],[],[25],[1,0,0,0,0,1],[20],0]", Verdict::Mismatched, 2 * 120,
         "bumper hits with 28 s left"},
        {"a drop later", "[[30,28],[],[],[],[],[25],[2,0,0,0,0,1],[12],0]", Verdict::Mismatched, 10 * 120,
         "drops with 20 s left"},
        {"the first second", "[[29,28],[],[],[],[],[25],[2,0,0,0,0,1],[20],0]", Verdict::Mismatched, 0,
         "bumper hits with 30 s left"},
        {"only the counters", "[[30,28],[],[],[],[],[25],[2,0,0,0,0,0],[20],0]", Verdict::Mismatched,
         30 * 120, "counters"},
        {"no stage", "[1,2]", Verdict::Mismatched, 0, "no stage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const server::ReplayJudgement j = server::compareDetails(base, c.replayed);
        EXPECT_EQ(j.verdict, c.verdict);
        EXPECT_EQ(j.firstTick, c.firstTick);
        EXPECT_NE(j.reason.find(c.says), std::string::npos) << j.reason;
    }
}
