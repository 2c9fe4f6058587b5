// The game-over card: its figures, the layer that takes every touch, replay and close.
#include "ScreensFixture.h"

#include "app/popupgame.h"

namespace screens_test {
namespace {

using Gameover = ScreensTest;

// The stage scores must be stored before the scene is opened, as the card takes its figures on
// entry. The total is their sum: 2530 + 5420 + 4060 gives 12,010. The team value stays 0 whatever
// the scores are.
TEST_F(Gameover, TheCardShowsTheRunWithSeparatorsAndTheTeamAtZero) {
    struct Case {
        int l1, l2, l3;
        std::vector<std::string> values; // stage 1, 2, 3, team
        const char* total;
    } cases[] = {
        {12345, 0, 0, {"12,345", "0", "0", "0"}, "12,345"},
        {1500, 0, 0, {"1,500", "0", "0", "0"}, "1,500"}, // a run that ended in stage 1
        {2530, 5420, 4060, {"2,530", "5,420", "4,060", "0"}, "12,010"},
        {999, 1000, 0, {"999", "1,000", "0", "0"}, "1,999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.l1);
        app::AppData& a = app::appData();
        a.GAMELEVEL1 = c.l1, a.GAMELEVEL2 = c.l2, a.GAMELEVEL3 = c.l3;
        open("gameover");
        EXPECT_EQ((std::vector<std::string>{textOf("value1"), textOf("value2"), textOf("value3"),
                                            textOf("value4")}),
                  c.values);
        EXPECT_EQ(textOf("label4"), "คะแนนทีมที่เลือก");
        EXPECT_EQ(textOf("total"), c.total);
        // Leaves the scene, so that the next case enters it afresh and builds its card from the
        // new scores.
        open("home");
    }
}

// The result of tap says that the button was found and touched, not that it acted. That is why the
// checks look at the scene and at the requests sent: a touch that reached the profile bar would
// change the first.
TEST_F(Gameover, OnlyTheCardsButtonsActWhileItShows) {
    open("gameover");
    ASSERT_TRUE(shown("back"));
    EXPECT_TRUE(tap("back")); // the profile bar lies under the card's layer
    run(300);
    EXPECT_EQ(rt().scenes().current(), "gameover");
    tapAt({20, 300});
    tapAt({300, 550});
    EXPECT_EQ(rt().scenes().current(), "gameover");
    EXPECT_TRUE(server.bodies("checkgame.php").empty());
    EXPECT_TRUE(tap("closeBtn"));
    run(200);
    EXPECT_EQ(rt().scenes().current(), "home");
}

// Replay needs the string "true" as status; the boolean true counts as a refusal. The play count
// may come as a string or a number and becomes empty when absent, but a refused or unreadable
// answer leaves the old value 9 alone.
TEST_F(Gameover, ReplayByTheAnswerOfCheckgame) {
    struct Case {
        const char* body;
        const char* type;
        const char* scene;
        const char* countplay;
    } cases[] = {
        {R"({"status":"true","count":"4"})", "application/json", "game", "4"},
        {R"({"status":"true","count":3})", "application/json", "game", "3"},
        {R"({"status":"true"})", "application/json", "game", ""},
        {R"({"status":"false","count":"0"})", "application/json", "gameover", "9"},
        {R"({"status":true,"count":"4"})", "application/json", "gameover", "9"},
        {"<html><body>502 Bad Gateway</body></html>", "text/html", "gameover", "9"},
        {R"(["status","true"])", "application/json", "gameover", "9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        server.script("checkgame.php", {200, c.body, c.type});
        app::appData().countplay = "9";
        app::appData().user_id = "1001";
        open("gameover");
        // The server's record grows from case to case, so the request is counted against its
        // length before the tap.
        const size_t before = server.bodies("checkgame.php").size();
        ASSERT_TRUE(tap("playgame"));
        run(200);
        settleIo();
        ASSERT_EQ(server.bodies("checkgame.php").size(), before + 1);
        EXPECT_EQ(server.bodies("checkgame.php").back(), "fbid=1001&device=11");
        EXPECT_EQ(rt().scenes().current(), c.scene);
        EXPECT_EQ(app::appData().countplay, c.countplay);
        if (std::string(c.scene) == "gameover") {
            EXPECT_FALSE(overlayShown()) << "the card stays usable";
            // A refusal means no play left: the play-request prompt, closed with its own button.
            auto prompt = app::popupgame::prompt();
            // Tells the two kinds of failure apart: a JSON object is an answer that refuses, while
            // the HTML page and the JSON array are no usable answer. Only the first kind opens the
            // prompt. Accepted answers never get here, since they lead to the game scene.
            const bool refused = std::string(c.type) == "application/json" && c.body[0] == '{';
            EXPECT_EQ(prompt && prompt->isShown(), refused);
            if (refused) {
                // The prompt and the card both use the id closeBtn. This first tap has to close
                // the prompt alone and leave the scene as it is; the one after the block then
                // closes the card and goes home.
                EXPECT_TRUE(tap("closeBtn"));
                run(200);
                EXPECT_FALSE(prompt && prompt->isShown());
                EXPECT_EQ(rt().scenes().current(), "gameover");
            }
            EXPECT_TRUE(tap("closeBtn"));
            run(200);
            EXPECT_EQ(rt().scenes().current(), "home");
        }
        open("home");
    }
}

} // namespace
} // namespace screens_test
