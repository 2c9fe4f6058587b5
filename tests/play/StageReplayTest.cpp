// A stage is its seed and its flipper changes: whole stages on the virtual clock against a
// scripted campaign server, with frames of every size a window or a slow machine gives, and the
// score reports they send compared byte for byte.
#include "play/StageReplay.h"

#include <random>

using namespace platform;
using testing_support::FramePattern;
using testing_support::Played;
using testing_support::StageReplay;

namespace {

const FramePattern PATTERNS[] = {
    {"30 Hz", [](long) { return 1000.0 / 30; }},
    {"60 Hz", [](long) { return 1000.0 / 60; }},
    {"144 Hz", [](long) { return 1000.0 / 144; }},
    // Under load: short and long frames, every ninth a stall past what one frame may step.
    {"under load", [](long k) { return k % 9 == 8   ? 250.0
                                       : k % 3 == 0 ? 3.0
                                                    : 23.0; }},
};

} // namespace

// The bot looks after every step of the world and the stage's clock, lights and respawns count
// steps: at any frame rate, and with stalls that drop time, the same seed gives the same presses,
// the same hits and the same report.
TEST_F(StageReplay, TheBotPlaysTheSameStageAtEveryFrameRateAndUnderLoad) {
    for (int number = 1; number <= 3; ++number) {
        std::string first;
        play::InputLog firstInputs;
        for (const FramePattern& p : PATTERNS) {
            SCOPED_TRACE(testing::Message() << "stage " << number << ", " << p.name);
            const Played one = play(number, p, true);
            ASSERT_FALSE(one.report.empty());
            EXPECT_GT(one.total, 0);
            EXPECT_FALSE(one.inputs.changes.empty());
            if (first.empty()) {
                first = one.report;
                firstInputs = one.inputs;
                continue;
            }
            EXPECT_EQ(one.report, first);
            EXPECT_EQ(one.inputs, firstInputs);
        }
    }
}

// What the stage recorded is all there is to it: played again from its log, at other frame rates,
// with the bot switched on and a finger on the table, it sends the same report as the live stage.
TEST_F(StageReplay, ARecordedStagePlaysAgainToTheSameReport) {
    for (int number = 1; number <= 3; ++number) {
        SCOPED_TRACE(testing::Message() << "stage " << number);
        const Played live = play(number, PATTERNS[1], true);
        ASSERT_FALSE(live.inputs.changes.empty());
        for (const FramePattern& p : {PATTERNS[2], PATTERNS[3]}) {
            SCOPED_TRACE(p.name);
            const Played again = play(number, p, true, live.inputs, /*fingerDown=*/true);
            EXPECT_EQ(again.report, live.report);
            EXPECT_EQ(again.inputs, live.inputs);
        }
    }
}

// A finger on the table is recorded as the changes it made, at the steps of play they came
// before, and those changes alone play the stage again.
TEST_F(StageReplay, AFingersPressesAreRecordedAndPlayAgain) {
    const Played live = play(1, PATTERNS[1], false, std::nullopt, /*fingerDown=*/true);
    ASSERT_EQ(live.inputs.changes.size(), 2u);
    const play::FlipperChange down = live.inputs.changes[0], up = live.inputs.changes[1];
    EXPECT_FALSE(down.right);
    EXPECT_TRUE(down.down);
    EXPECT_FALSE(up.down);
    EXPECT_EQ(up.tick - down.tick, 60u); // half a second of 120 steps a second
    // Pressed right after the frame whose last step showed half the time left.
    const int maxTime = app::appData().MAXTIME;
    EXPECT_EQ(down.tick, 120u * unsigned(maxTime - maxTime / 2));
    const Played again = play(1, PATTERNS[2], false, live.inputs);
    EXPECT_EQ(again.report, live.report);
}

// Many seeds and random logs of presses, each played twice with different frames: the two reports
// are the same bytes, every stamp lies between MAXTIME and 1, and the log the stage keeps is the one
// it was given.
TEST_F(StageReplay, RandomSeedsAndInputLogsReplayToTheSameReport) {
    constexpr int MAXTIME = 6, CASES = 24;
    std::mt19937_64 rng(20261226);
    for (int c = 0; c < CASES; ++c) {
        play::InputLog log;
        log.stageNumber = int(rng() % 3) + 1;
        log.seed = rng();
        std::array<bool, 2> down{};
        uint32_t tick = 0;
        const int presses = int(rng() % 60);
        for (int i = 0; i < presses; ++i) {
            tick += uint32_t(rng() % 40); // several changes may share a tick
            const bool right = rng() % 2;
            down[right] = !down[right];
            log.changes.push_back({tick, right, down[right]});
        }
        SCOPED_TRACE(testing::Message() << "case " << c << ": stage " << log.stageNumber << ", seed "
                                        << log.seed << ", " << presses << " changes");
        const FramePattern& a = PATTERNS[rng() % 4];
        const FramePattern& b = PATTERNS[rng() % 4];
        const Played one = play(log.stageNumber, a, false, log, false, MAXTIME);
        const Played two = play(log.stageNumber, b, c % 2 == 0, log, c % 3 == 0, MAXTIME);
        ASSERT_FALSE(one.report.empty());
        EXPECT_EQ(one.report, two.report) << a.name << " against " << b.name;
        EXPECT_EQ(one.inputs, log);
        for (const nlohmann::json& list : one.detail)
            if (list.is_array() && &list != &one.detail[6])
                for (const nlohmann::json& t : list) {
                    EXPECT_GE(t.get<int>(), 1);
                    EXPECT_LE(t.get<int>(), MAXTIME);
                }
    }
}

// The log as bytes and back: a table of logs round-trips, the common change takes one byte, and
// bytes that are no log are refused with a reason and leave the output alone.
TEST(InputLog, ChangesRoundTripThroughTheirBytesAndBadBytesAreRefused) {
    using play::FlipperChange;
    const std::vector<std::vector<FlipperChange>> logs = {
        {},
        {{0, false, true}},
        {{0, true, true}, {0, false, true}, {12, true, false}, {31, false, false}},
        {{5, false, true}, {5000, false, false}, {UINT32_MAX, true, true}},
    };
    for (const auto& changes : logs) {
        SCOPED_TRACE(changes.size());
        const std::string bytes = play::encodeChanges(changes);
        std::vector<FlipperChange> back = {{9, true, true}};
        std::string error;
        ASSERT_TRUE(play::decodeChanges(bytes, back, error)) << error;
        EXPECT_EQ(back, changes);
    }
    EXPECT_EQ(play::encodeChanges({{3, true, false}, {20, false, true}}).size(), 2u);

    const struct {
        const char* name;
        std::string bytes;
    } bad[] = {
        {"cut short", std::string("\x85", 1)},
        {"six bytes", std::string("\x80\x80\x80\x80\x80\x01", 6)},
        {"over 34 bits", std::string("\x80\x80\x80\x80\x40", 5)},
        {"ticks past 2^32", play::encodeChanges({{UINT32_MAX, false, true}}) + std::string("\x04", 1)},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        std::vector<FlipperChange> out = {{9, true, true}};
        std::string error;
        EXPECT_FALSE(play::decodeChanges(b.bytes, out, error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(out, (std::vector<FlipperChange>{{9, true, true}}));
    }
}
