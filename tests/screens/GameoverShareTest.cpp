// The game-over share: posted on every entry, the run's total in plain digits, the scores cleared
// only by a successful post; against a scripted Graph server on loopback.
#include "ScreensFixture.h"
#include "support/ScriptedGraph.h"

#include "app/popupgame.h"

#include "platform/net/Facebook.h"
#include "platform/window/Driver.h"

namespace screens_test {
namespace {

using testing_support::ScriptedGraph;
using Reply = ScriptedGraph::Reply;

// On a phone: the desktop simulator has no Facebook to share to.
class GameoverShare : public ScreensTest {
  protected:
    // Set in the constructor because gtest runs it before SetUp, so the device is already chosen
    // when ScreensTest::SetUp runs.
    GameoverShare() { device = "iphone5"; }
    void SetUp() override {
        ScreensTest::SetUp();
        // Filled after the base SetUp. The link and picture given here are the ones the first test
        // expects to find in the post.
        app::AppData& a = app::appData();
        a.appId = "1000000000000001";
        a.url_app = "https://apps.example/tidewell";
        a.share_picture = "https://cdn.example/share.jpg";
        // Sends the Graph calls to the scripted server on loopback, so that the login and the post
        // are both answered by the scripts below.
        rt().facebook().configure(
            {.graphBase = graph.base(), .www = "https://www.facebook.test/", .clientToken = "CT"});
        // Default answers for a share that succeeds: a device code, then a token, then the id of
        // the new post. A test that needs another outcome scripts the same request again after
        // SetUp.
        graph.script("POST device/login", {ScriptedGraph::deviceCode(1)});
        graph.script("POST device/login_status", {ScriptedGraph::token()});
        graph.script("POST me/feed", {{200, R"({"id":"1001_55"})"}});
    }
    // Runs the loop with its network for ms of game time.
    void play(double ms) {
        // Network first, then game time, so that an answer that has arrived can be handled in the
        // same round. The last step is cut to the time left, which keeps the clock from running
        // past the target.
        const double target = rt().now() + ms;
        while (rt().now() < target) {
            rt().pollIo(50);
            rt().step(std::min(Driver::FRAME_MS, target - rt().now()));
        }
    }
    void scores(int l1, int l2, int l3) {
        app::AppData& a = app::appData();
        a.GAMELEVEL1 = l1, a.GAMELEVEL2 = l2, a.GAMELEVEL3 = l3;
    }
    std::vector<int> levels() {
        const app::AppData& a = app::appData();
        return {a.GAMELEVEL1, a.GAMELEVEL2, a.GAMELEVEL3};
    }
    std::vector<std::string> alerts() {
        std::vector<std::string> out;
        for (const auto& a : rt().device().takeAlerts())
            out.push_back(a.message);
        return out;
    }
    ScriptedGraph graph;
};

// Takes the share through its three outcomes: accepted, refused by the Graph, and never sent
// because the login was declined. Only the first may set the scores to zero, and only the refusal
// shows an alert.
TEST_F(GameoverShare, PostsThePlainTotalAndClearsTheScoresOnlyWhenItWorked) {
    struct Case {
        const char* name;
        std::vector<Reply> feed;
        std::vector<Reply> status; // device login answers
        size_t posts;
        std::vector<int> after;
        std::vector<std::string> alerts;
    } cases[] = {
        {"posted", {{200, R"({"id":"1001_55"})"}}, {ScriptedGraph::token()}, 1, {0, 0, 0}, {}},
        {"refused",
         {ScriptedGraph::graphError()},
         {ScriptedGraph::token()},
         1,
         {12000, 300, 45},
         {"Post failed"}},
        {"not logged in",
         {{200, "{}"}},
         {ScriptedGraph::loginError(platform::FB_DECLINED)},
         0,
         {12000, 300, 45},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives each case a fresh application inside one gtest test. TearDown comes first because
        // gtest has already called SetUp, and its own closing TearDown then matches the last SetUp
        // made here.
        TearDown();
        SetUp();
        // Has to follow SetUp, which scripts successful answers for the same two requests and
        // would otherwise replace these.
        graph.script("POST me/feed", c.feed);
        graph.script("POST device/login_status", c.status);
        scores(12000, 300, 45);
        const size_t before = graph.seen("POST me/feed").size(); // the Graph stand-in outlives the cases
        open("gameover");
        play(8000);
        auto posts = graph.seen("POST me/feed");
        // Drops the posts of earlier cases. The third case, for example, finds two old posts and
        // has to be left with none.
        posts.erase(posts.begin(), posts.begin() + long(before));
        ASSERT_EQ(posts.size(), c.posts);
        if (!posts.empty()) {
            const auto& p = posts[0];
            // A search that may only match at position 0 is a prefix test. The sum 12000 + 300 +
            // 45 has to appear as 12345 without a separator, unlike on the card, which shows
            // 12,345.
            EXPECT_EQ(p.f("caption").rfind("คุณ {*actor*} ได้ 12345 คะแนน ", 0), 0u) << p.f("caption");
            EXPECT_EQ(p.f("name"), "Tidewell");
            EXPECT_EQ(p.f("link"), "https://apps.example/tidewell");
            EXPECT_EQ(p.f("picture"), "https://cdn.example/share.jpg");
            EXPECT_EQ(p.f("description"), " ");
            // Compared as parsed JSON, so the order of the keys and the spacing do not matter. The
            // expected value is a single object, not a list of them.
            EXPECT_EQ(nlohmann::json::parse(p.f("actions")),
                      (nlohmann::json{{"name", "เล่นเกม"}, {"link", "https://apps.example/tidewell"}}));
        }
        EXPECT_EQ(levels(), c.after);
        EXPECT_EQ(alerts(), c.alerts);
        // Holds in the posted case too, where the stored scores are zero by now: the label must
        // not follow them.
        EXPECT_EQ(textOf("total"), "12,345") << "the card keeps its figures";
    }
}

// The second entry uses another total, so the captions prove that a new post was made from the new
// scores, not the old one repeated. Going home in between makes the second open a real entry.
TEST_F(GameoverShare, EveryEntryPostsAgain) {
    for (int entry = 1; entry <= 2; ++entry) {
        scores(1000 * entry, 0, 0);
        open("gameover");
        play(8000);
        open("home");
    }
    const auto posts = graph.seen("POST me/feed");
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].f("caption").rfind("คุณ {*actor*} ได้ 1000 ", 0), 0u);
    EXPECT_EQ(posts[1].f("caption").rfind("คุณ {*actor*} ได้ 2000 ", 0), 0u);
}

// Clearing the scores after a successful post must not touch a run begun in the meantime. The
// order matters: post sent, replay started, new score set, and only then the answer let in.
TEST_F(GameoverShare, AnAnswerAfterTheNextRunHasStartedLeavesItsScoresAlone) {
    // Facebook holds the post's answer while the player replays.
    graph.script("POST me/feed", {{200, R"({"id":"1001_55"})", "application/json", "", 1500}});
    server.script("checkgame.php", {200, R"({"status":"true","count":"3"})"});
    scores(1200, 0, 0);
    rt().scenes().gotoScene("gameover");
    rt().settle();
    // Frames that wait only briefly for the network, so the held answer stays held.
    auto until = [&](const std::function<bool()>& done) {
        // Bounded, so a condition that never comes true fails the assertion instead of hanging.
        // The condition is asked once more at the end, which also covers the last round.
        for (int i = 0; i < 2000 && !done(); ++i) {
            rt().pollIo(2);
            rt().step(Driver::FRAME_MS);
        }
        return done();
    };
    // The server has the post but is still holding its answer, which is the moment at which the
    // player has to replay.
    ASSERT_TRUE(until([&] { return graph.seen("POST me/feed").size() == 1; }));
    auto replay = findShown("playgame");
    ASSERT_TRUE(replay);
    rt().tapAt(replay->contentCenter());
    ASSERT_TRUE(until([&] { return rt().scenes().current() == "game"; }));
    ASSERT_EQ(levels(), (std::vector<int>{1200, 0, 0})) << "the post was answered too soon to tell";
    scores(640, 0, 0); // the next run's first stage so far
    // Waits until no request is open, so the held answer has come in. The short play after it
    // leaves time for its handler to run before the scores are looked at.
    ASSERT_TRUE(until([&] { return !rt().ioBusy(); }));
    play(200);
    EXPECT_EQ(levels(), (std::vector<int>{640, 0, 0}));
    EXPECT_TRUE(alerts().empty());
}

TEST_F(GameoverShare, ReplayWithoutAPlayLeftOpensThePrompt) {
    server.script("checkgame.php", {200, R"({"status":"false","count":"0"})"});
    open("gameover");
    // Lets the share finish first, so that only the answer of checkgame.php is left to decide what
    // the tap does.
    play(8000);
    ASSERT_TRUE(tap("playgame"));
    play(300);
    EXPECT_EQ(rt().scenes().current(), "gameover");
    auto prompt = app::popupgame::prompt();
    ASSERT_TRUE(prompt);
    EXPECT_TRUE(prompt->isShown());
    EXPECT_FALSE(overlayShown());
}

} // namespace
} // namespace screens_test
