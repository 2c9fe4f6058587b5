// The signed score report: its parts, and a round trip through the real development server.
#include "support/Fixture.h"
#include "support/LoopbackCampaign.h"

#include "app/appData.h"
#include "app/campaign.h"
#include "play/gameData.h"
#include "play/scoreReport.h"

#include "platform/net/Digest.h"

using namespace platform;
using play::GameData;

namespace {
void hit(GameData& g, int category, std::initializer_list<int> stamps) {
    for (int t : stamps)
        g.recordHit(category, t);
}
} // namespace

// Every test starts with a known key and an empty shared hit record; without the reset, hits left
// by an earlier test would enter the next report.
class StageReport : public testing_support::RuntimeTest {
  protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        app::Settings s;
        s.KEYMD5 = "0123456789abcdef0123456789abcdef";
        app::createAppData("Win", 320, 570, s);
        play::gameData().reset();
    }
};

TEST_F(StageReport, ConsistencyValue) {
    struct Case {
        const char* what;
        void (*fill)(GameData&);
        long long score;
        int want;
    } cases[] = {
        {"everything agrees",
         [](GameData& g) {
             hit(g, play::BUMPER, {30, 28}), hit(g, play::GOAL, {25});
         },
         1020, 0},
        {"a counter ahead of its list",
         [](GameData& g) {
             hit(g, play::PERGREEN, {29, 27, 20});
             // recordHit keeps counter and list in step, so the last stamp is removed by hand: the
             // counter stays at 3 while the list holds 2.
             g.ARRAYTIMEHITPERGREEN.pop_back();
         },
         60, 1020},
        {"score above the lists", [](GameData& g) { hit(g, play::BUMPER, {30}); }, 20, 1000},
        {"nothing at all", [](GameData&) {}, 0, 0},
    };
    // Worked values: in the second case two stamps make 40 against a score of 60 and the counter
    // is one ahead, giving 1020. In the third the counter agrees and only the score is off, 20
    // against 10, giving 1000.
    for (const Case& c : cases) {
        GameData g;
        c.fill(g);
        EXPECT_EQ(play::consistencyValue(g, c.score), c.want) << c.what;
    }
}

TEST_F(StageReport, DetailTextIsCompactAndInTheServersOrder) {
    GameData g;
    // An empty record still prints every part: six category lists, the six counters, the drop
    // times and, last, the consistency value passed in.
    EXPECT_EQ(play::detailText(g, 0), "[[],[],[],[],[],[],[0,0,0,0,0,0],[],0]");
    hit(g, play::BUMPER, {30, 28});
    hit(g, play::GOAL, {25});
    g.ARRAYTIMEDROP.push_back(20);
    EXPECT_EQ(play::detailText(g, play::consistencyValue(g, 1020)),
              "[[30,28],[],[],[],[],[25],[2,0,0,0,0,1],[20],0]");
    EXPECT_EQ(play::stageTotal(g), 1020);
}

TEST_F(StageReport, DigestsMixTimeDetailAndKey) {
    const std::string key = app::appData().KEYMD5;
    EXPECT_EQ(play::sault(1700000000, key), sha512Hex("1700000000" + key));
    EXPECT_EQ(play::detailhash("[1]", "ab", key), sha512Hex("[1]ab" + key));
    // SHA-512 gives 64 bytes, hence 128 hex digits.
    EXPECT_EQ(play::sault(1700000000, key).size(), 128u);
}

TEST_F(StageReport, TheServerAcceptsTheGamesReportAndRefusesATamperedOne) {
    testing_support::LoopbackCampaign srv(app::appData().KEYMD5, "471", 3);

    app::AppData& a = app::appData();
    a.HOST = srv.host();
    a.user_id = "";
    a.teamId = "7";
    a.current_week = "1";
    // The answer arrives through a callback, so the loop polls until it is there and gives up
    // after 100 rounds with a default Answer.
    auto ask = [&](auto send) {
        std::optional<app::campaign::Answer> got;
        send([&](const app::campaign::Answer& ans) { got = ans; });
        for (int i = 0; i < 100 && !got; ++i)
            rt().pollIo(3000);
        return got.value_or(app::campaign::Answer{});
    };
    // The steps follow a player's session, and ASSERT ends the test at the first refusal because
    // the later calls build on the earlier ones.
    ASSERT_TRUE(ask([](auto d) { app::campaign::registerMember("สม", "ชาย", "0812345678", d); }).accepted());
    ASSERT_TRUE(ask([](auto d) { app::campaign::selectteam("7", d); }).accepted());
    ASSERT_TRUE(ask([](auto d) { play::requestPlayTicket(1, d); }).accepted());
    EXPECT_EQ(a.playerID, "0");

    // A stage that passes: goals and bumpers worth 2050.
    hit(play::gameData(), play::GOAL, {29, 20});
    // Two goals at 1000 and five bumpers at 10 make exactly the 2050 sent below.
    hit(play::gameData(), play::BUMPER, {28, 27, 26, 25, 24});
    auto answer = ask([](auto d) { play::sendScoreReport(1, 2050, d); });
    EXPECT_TRUE(answer.accepted()) << answer.text;
    EXPECT_EQ(a.GAMELEVEL1, 2050);
    EXPECT_EQ(play::gameData().ARRAYHIT[0], 0); // reset once handed over

    // Stage 2's report with a running score that disagrees with its lists is refused.
    ASSERT_TRUE(ask([](auto d) { play::requestPlayTicket(2, d); }).accepted());
    // One BONUSTOP hit is worth 200 while 999 is sent. GAMELEVEL2 must end at 200, so what is
    // stored is the total from the lists and not the score passed in.
    hit(play::gameData(), play::BONUSTOP, {30});
    EXPECT_FALSE(ask([](auto d) { play::sendScoreReport(2, 999, d); }).accepted());
    EXPECT_EQ(a.GAMELEVEL2, 200); // stored whatever the answer
    EXPECT_EQ(a.GAMELEVEL1, 2050);
}
