// A whole run of stages on the virtual clock against the development server on loopback.
#include "support/Fixture.h"
#include "support/LoopbackCampaign.h"

#include "app/appData.h"
#include "app/campaign.h"
#include "main/startup.h"
#include "play/gameData.h"
#include "play/stage.h"

#include "platform/core/Objects.h"

using namespace platform;

class StageRun : public testing_support::RuntimeTest {
  protected:
    std::unique_ptr<testing_support::LoopbackCampaign> srv;

    void SetUp() override {
        auto o = testing_support::headlessOptions();
        o.assetDir = TIDEWELL_BUILD_DIR; // the generated pictures, as the game loads them
        runtime = std::make_unique<Runtime>(o);
        app::Settings s;
        std::string error;
        ASSERT_TRUE(app::loadSettings(TIDEWELL_SOURCE_DIR "/config/dev.json", s, error)) << error;
        srv = std::make_unique<testing_support::LoopbackCampaign>(s.KEYMD5, s.force);
        s.HOST = srv->host();
        tidewell::start(rt(), s);
        frames(500); // the boot check
        app::AppData& a = app::appData();
        a.current_week = "1";
        a.teamId = "7";
        ask([](auto d) { app::campaign::registerMember("Somchai", "Jaidee", "0812345678", d); });
        ask([](auto d) { app::campaign::selectteam("7", d); });
    }
    void TearDown() override {
        RuntimeTest::TearDown();
        srv.reset();
    }
    void ask(const std::function<void(app::campaign::Done)>& send) {
        bool done = false;
        send([&](const app::campaign::Answer&) { done = true; });
        for (int i = 0; i < 100 && !done; ++i)
            rt().pollIo(3000);
    }
    // Frames as the driver runs them: io first, then one step.
    void frames(double ms) {
        double end = rt().now() + ms;
        while (rt().now() < end) {
            rt().pollIo(3000);
            rt().step(std::min(1000.0 / 60.0, end - rt().now()));
        }
    }
};

// Whole runs as a player makes them: the first without touching the flippers (it fails stage 1),
// then with the bot until a run has passed a stage and reached stage 3. At every time-out the total
// is stored, the server's own verification accepts the report with that total, and 3000 ms later
// the next stage opens if the total met the threshold, the game-over screen if not, and always
// after stage 3.
TEST_F(StageRun, WholeRunsMoveOnByTheirScoresWithEveryReportAccepted) {
    const double FRAME = 1000.0 / 60.0;
    bool failed = false, passed = false, finishedThree = false;
    for (int run = 0; run < 12 && !(failed && passed && finishedThree); ++run) {
        SCOPED_TRACE(testing::Message() << "run " << run);
        play::stage::setBot(run > 0);
        rt().scenes().gotoScene("game");
        rt().settle();
        bool wasPlaying = false;
        for (int frame = 0; frame < 60 * 200 && rt().scenes().current() != "gameover"; ++frame) {
            frames(FRAME);
            const nlohmann::json st = play::stage::state();
            const bool playing = !st.is_null() && st["playing"] == true;
            if (wasPlaying && !playing) {
                const double timeUp = rt().now();
                const int stage = st["stageNumber"], score = st["score"];
                const app::AppData& a = app::appData();
                const int stored[] = {a.GAMELEVEL1, a.GAMELEVEL2, a.GAMELEVEL3};
                EXPECT_EQ(stored[stage - 1], score) << "stage " << stage;
                const std::string scene = rt().scenes().current();
                while (rt().scenes().current() == scene && rt().now() < timeUp + 4000)
                    frames(FRAME);
                EXPECT_NEAR(rt().now(), timeUp + 3000, FRAME + 1) << "stage " << stage;
                const int threshold = stage == 1 ? a.LEVEL1 : stage == 2 ? a.LEVEL2 : a.LEVEL3;
                const bool met = score >= threshold;
                const std::string expected = stage == 3 ? "gameover"
                                             : met      ? "game" + std::to_string(stage + 1)
                                                        : "gameover";
                EXPECT_EQ(rt().scenes().current(), expected) << "stage " << stage << " scored " << score;
                EXPECT_TRUE(
                    srv->logged("stage " + std::to_string(stage) + " scored " + std::to_string(score)))
                    << "the server did not accept the report of stage " << stage << "; its log:\n"
                    << srv->logText();
                (stage == 3 ? finishedThree : met ? passed : failed) = true;
            }
            wasPlaying = playing;
        }
        ASSERT_EQ(rt().scenes().current(), "gameover");
        EXPECT_EQ(app::appData().scene, "");
        EXPECT_TRUE(play::stage::state().is_null());
        if (run == 0) {
            EXPECT_TRUE(failed) << "a player who never flips passed stage 1";
        }
    }
    play::stage::setBot(false);
    EXPECT_TRUE(passed);
    EXPECT_TRUE(finishedThree);
}

TEST_F(StageRun, EveryStampIsBetween30And1AndNeverIncreases) {
    play::stage::setBot(true);
    rt().scenes().gotoScene("game");
    rt().settle();
    nlohmann::json last;
    for (int i = 0; i < 3000 && rt().scenes().current() == "game"; ++i) {
        frames(1000.0 / 60.0);
        nlohmann::json g = play::stage::gameDataState();
        if (g.is_object() && play::stage::state()["playing"] == true) last = g;
    }
    play::stage::setBot(false);
    ASSERT_TRUE(last.is_object());
    int stamps = 0;
    for (const char* list :
         {"ARRAYTIMEHITGOAL", "ARRAYTIMEHITBONUSTOP", "ARRAYTIMEHITBONUSBIG", "ARRAYTIMEHITBONUSHUMAN",
          "ARRAYTIMEHITPERGREEN", "ARRAYTIMEHITBUMPER", "ARRAYTIMEDROP"}) {
        int previous = 30;
        for (int t : last[list].get<std::vector<int>>()) {
            EXPECT_GE(t, 1) << list;
            EXPECT_LE(t, previous) << list;
            previous = t;
            ++stamps;
        }
    }
    EXPECT_GT(stamps, 10); // the bot scores: there is something to check
    // Each counter equals the length of its list.
    const char* lists[] = {"ARRAYTIMEHITBUMPER",   "ARRAYTIMEHITPERGREEN", "ARRAYTIMEHITBONUSHUMAN",
                           "ARRAYTIMEHITBONUSBIG", "ARRAYTIMEHITBONUSTOP", "ARRAYTIMEHITGOAL"};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(last["ARRAYHIT"][k].get<size_t>(), last[lists[k]].size()) << lists[k];
}
