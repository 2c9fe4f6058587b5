// A whole run of stages on the virtual clock against the development server on loopback.
#include "support/Fixture.h"

#include "app/appData.h"
#include "app/startup.h"
#include "member/campaign.h"
#include "play/gameData.h"
#include "play/stage.h"
#include "server/CampaignServer.h"

#include "platform/Objects.h"

using namespace platform;

namespace {
// One week and one club suffice for the run; SetUp writes their ids "1" and "7" into the app data,
// so the two must change together.
const char* CAMPAIGN = R"({"version":1,"active":true,"current_week":"1","plays_per_member":5,
    "weeks":[{"id_week":"1","name_week":"Week 1"}],
    "clubs":[{"id_team":"7","name_team":"Tide","rank_team":"1"}],"winners":[]})";
} // namespace

class StageRun : public testing_support::RuntimeTest {
protected:
    std::unique_ptr<server::CampaignServer> srv;
    std::vector<std::string> serverLog;

    void SetUp() override {
        RuntimeTest::SetUp();
        app::Settings s;
        std::string error;
        ASSERT_TRUE(app::loadSettings(TIDEWELL_SOURCE_DIR "/config/dev.json", s, error)) << error;
        auto campaign = server::parseCampaign(CAMPAIGN, error);
        ASSERT_TRUE(campaign) << error;
        srv = std::make_unique<server::CampaignServer>(server::ServerSettings{s.KEYMD5, s.force, 0}, *campaign,
                                                       ":memory:", server::ServerOptions{});
        // Port 0 lets the system pick a free port, so HOST can be filled in only after this call,
        // and must be before the game starts.
        ASSERT_TRUE(srv->start(0, error)) << error;
        s.HOST = "http://127.0.0.1:" + std::to_string(srv->port()) + "/";
        app::start(rt(), s);
        frames(500); // the boot check
        app::AppData& a = app::appData();
        a.current_week = "1";
        a.teamId = "7";
        ask([](auto d) { member::campaign::registerMember("Somchai", "Jaidee", "0812345678", d); });
        ask([](auto d) { member::campaign::selectteam("7", d); });
    }
    void TearDown() override {
        RuntimeTest::TearDown();
        srv->stop();
    }
    // Polls until the answer's callback sets done, at most 100 times. Any answer ends the wait;
    // its content is not checked.
    void ask(const std::function<void(member::campaign::Done)>& send) {
        bool done = false;
        send([&](const member::campaign::Answer&) { done = true; });
        for (int i = 0; i < 100 && !done; ++i) rt().pollIo(3000);
    }
    // Frames as the driver runs them: io first, then one step.
    void frames(double ms) {
        // The last step is cut to what is left, so the clock stops at the end asked for: 20 ms is
        // one step of 16.67 and one of 3.33.
        double end = rt().now() + ms;
        while (rt().now() < end) {
            rt().pollIo(3000);
            rt().step(std::min(1000.0 / 60.0, end - rt().now()));
        }
    }
};

TEST_F(StageRun, ThreeStagesWithTheBotReachGameOverWithTheTotalsStored) {
    play::stage::setBot(true);
    rt().scenes().gotoScene("game");
    rt().settle();
    std::vector<std::string> scenes{rt().scenes().current()};
    // At most 200 virtual seconds, sampled once a second: a scene that comes and goes between two
    // samples is not recorded.
    for (int i = 0; i < 200 && rt().scenes().current() != "gameover"; ++i) {
        frames(1000);
        if (scenes.back() != rt().scenes().current()) scenes.push_back(rt().scenes().current());
    }
    // Switched off before the first ASSERT, since a failing one leaves the test at once and would
    // skip this.
    play::stage::setBot(false);
    const app::AppData& a = app::appData();
    ASSERT_EQ(scenes.back(), "gameover") << "stuck in " << rt().scenes().current();
    EXPECT_GT(a.GAMELEVEL1, 0);
    // Two entries are just the first scene and the game over; the totals are compared only if a
    // scene between them was sampled.
    if (scenes.size() > 2) {
        EXPECT_GE(a.GAMELEVEL1, a.LEVEL1);
    }
    EXPECT_EQ(a.scene, "");
    for (const std::string& s : scenes) std::printf("%s ", s.c_str());
    std::printf("| %d %d %d\n", a.GAMELEVEL1, a.GAMELEVEL2, a.GAMELEVEL3);
}

TEST_F(StageRun, EveryStampIsBetween30And1AndNeverIncreases) {
    play::stage::setBot(true);
    rt().scenes().gotoScene("game");
    rt().settle();
    nlohmann::json last;
    for (int i = 0; i < 3000 && rt().scenes().current() == "game"; ++i) {
        frames(1000.0 / 60.0);
        nlohmann::json g = play::stage::gameDataState();
        // Copied only while play is on, so after the loop this holds the last state seen during
        // play, not what a later scene leaves.
        if (g.is_object() && play::stage::state()["playing"] == true) last = g;
    }
    play::stage::setBot(false);
    ASSERT_TRUE(last.is_object());
    int stamps = 0;
    for (const char* list : {"ARRAYTIMEHITGOAL", "ARRAYTIMEHITBONUSTOP", "ARRAYTIMEHITBONUSBIG",
                             "ARRAYTIMEHITBONUSHUMAN", "ARRAYTIMEHITPERGREEN", "ARRAYTIMEHITBUMPER", "ARRAYTIMEDROP"}) {
        // Starting at 30 makes the first comparison the upper bound; after that 28, 28, 25 passes
        // and 25, 26 fails.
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
    const char* lists[] = {"ARRAYTIMEHITBUMPER",     "ARRAYTIMEHITPERGREEN", "ARRAYTIMEHITBONUSHUMAN",
                           "ARRAYTIMEHITBONUSBIG", "ARRAYTIMEHITBONUSTOP", "ARRAYTIMEHITGOAL"};
    // The order of lists is the index order of ARRAYHIT, from bumper at 0 to goal at 5;
    // ARRAYTIMEDROP is not compared with a counter.
    for (int k = 0; k < 6; ++k) EXPECT_EQ(last["ARRAYHIT"][k].get<size_t>(), last[lists[k]].size()) << lists[k];
}
