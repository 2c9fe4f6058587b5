// The timeline of a stage against a scripted campaign server, on the virtual clock.
#include "support/Fixture.h"
#include "support/ScriptedServer.h"

#include "app/appData.h"
#include "app/loading.h"
#include "app/popupgame.h"
#include "main/startup.h"
#include "play/stage.h"

#include "platform/core/Audio.h"
#include "platform/core/Objects.h"
#include "platform/net/Http.h"

#include <cmath>

using namespace platform;
using testing_support::ScriptedServer;

class StageTimeline : public testing_support::RuntimeTest {
  protected:
    ScriptedServer server;
    static constexpr double FRAME = 1000.0 / 60.0;

    void SetUp() override { boot(); }
    // A fresh game on a fresh runtime: the same seed, so the same run of balls as the last one.
    void boot() {
        runtime.reset();
        // The real pictures, so that buttons have their sizes and can be hit.
        auto o = testing_support::headlessOptions();
        o.assetDir = TIDEWELL_BUILD_DIR;
        runtime = std::make_unique<Runtime>(o);
        app::Settings s;
        std::string error;
        ASSERT_TRUE(app::loadSettings(TIDEWELL_SOURCE_DIR "/config/dev.json", s, error)) << error;
        s.HOST = server.base();
        server.script("playgame.php", {200, R"({"status":"true"})"});
        server.script("mobilescore.php", {200, R"({"status":"true"})"});
        tidewell::start(rt(), s); // the boot check fails against this server and stays
        frame();
        app::AppData& a = app::appData();
        a.teamId = "7";
        a.current_week = "1";
    }
    void frame() {
        rt().pollIo(3000);
        rt().step(FRAME);
    }
    // The message image the layer shows, "" when the layer is hidden.
    std::string message() {
        Group* layer = app::popupgame::current().get();
        if (!layer || !layer->isShown()) return "";
        for (DisplayObject* c : layer->children())
            if (c->kind() == Kind::Image && c->isVisible) return static_cast<Image*>(c)->path;
        return "";
    }
    nlohmann::json stage() { return play::stage::state(); }
    // Runs frames until pred holds (at most ms); returns the time it first held, or -1.
    double until(const std::function<bool()>& pred, double ms) {
        double end = rt().now() + ms;
        while (rt().now() < end) {
            frame();
            if (pred()) return rt().now();
        }
        return -1;
    }
};

TEST_F(StageTimeline, TicketCountdownPlayTimeOutReportAndNextScene) {
    const double t0 = rt().now();
    rt().scenes().gotoScene("game");
    rt().settle();
    EXPECT_EQ(app::appData().scene, "game");

    // The answer is handled at the start of a frame; its timers fire within that frame's step.
    double ticket = -1;
    double c = until(
        [&] {
            if (ticket < 0 && !server.bodies("playgame.php").empty()) ticket = rt().now();
            return message() == "assets/game/message3.png";
        },
        3000);
    EXPECT_NEAR(ticket, t0 + 2000, FRAME + 1);
    ASSERT_FALSE(server.bodies("playgame.php").empty());
    EXPECT_EQ(server.bodies("playgame.php")[0], "fbid=&command=1&team_id=7&player_id=0&week_id=1&device=11");
    ASSERT_GT(c, 0);
    c -= FRAME; // the countdown began at the start of the frame that showed its first message
    struct Mark {
        double at;
        const char* image;
    } marks[] = {{1000, "assets/game/message2.png"},
                 {2000, "assets/game/message1.png"},
                 {3000, "assets/game/messagego.png"},
                 {3500, ""}};
    for (const Mark& m : marks) {
        double seen = until([&] { return message() == m.image; }, 1200);
        EXPECT_NEAR(seen, c + m.at, FRAME + 1) << m.image;
        if (m.at == 3000) {
            EXPECT_TRUE(stage()["playing"]);
            EXPECT_EQ(stage()["timeLeft"], 30);
            EXPECT_EQ(stage()["balls"].size(), 1u);
        }
    }
    double timeUp = until([&] { return !stage()["playing"]; }, 31000);
    EXPECT_NEAR(timeUp, c + 3000 + 30000, FRAME + 1);
    EXPECT_EQ(stage()["timeLeft"], 0);
    EXPECT_EQ(message(), "assets/game/messagetime.png");
    const nlohmann::json ballsAtTimeUp = stage()["balls"];
    until([&] { return !server.bodies("mobilescore.php").empty(); }, 100);
    ASSERT_EQ(server.bodies("mobilescore.php").size(), 1u);
    // The accepted report ends the physics; the balls stay where they stopped, and say so.
    until([&] { return !app::loading::current()->isVisible; }, 500);
    EXPECT_EQ(stage()["balls"], ballsAtTimeUp);
    EXPECT_EQ(server.bodies("mobilescore.php")[0].rfind("fbid=&command=1&total=", 0), 0u);

    // Without the bot the score misses 2000: the over message, then the game-over screen.
    double over = until([&] { return message() == "assets/game/over.png"; }, 1500);
    EXPECT_NEAR(over, timeUp + 1000, FRAME + 1);
    double next = until([&] { return rt().scenes().current() == "gameover"; }, 2500);
    EXPECT_NEAR(next, timeUp + 3000, FRAME + 1);
    EXPECT_EQ(app::appData().scene, "");
    EXPECT_TRUE(stage().is_null());
}

TEST_F(StageTimeline, BackDuringPlaySendsNoReportAndLeavesNothing) {
    rt().scenes().gotoScene("game");
    rt().settle();
    ASSERT_GT(until([&] { return stage()["playing"] == true; }, 6000), 0);
    ASSERT_GT(until([&] { return message().empty(); }, 600), 0); // the layer takes touches until then
    auto back = findShown("back");
    ASSERT_TRUE(back);
    rt().tapAt(back->contentCenter());
    until([&] { return rt().scenes().current() == "home"; }, 500);
    EXPECT_EQ(rt().scenes().current(), "home");
    until([] { return false; }, 35000);
    EXPECT_TRUE(server.bodies("mobilescore.php").empty());
    EXPECT_EQ(rt().scenes().current(), "home");
    EXPECT_FALSE(findShown("button1")); // the flipper zones went with the rest
}

TEST_F(StageTimeline, SuspendDuringStageTwoAbandonsTheRun) {
    app::appData().GAMELEVEL1 = 2500;
    rt().scenes().gotoScene("game2");
    rt().settle();
    ASSERT_GT(until([&] { return stage()["playing"] == true; }, 6000), 0);
    EXPECT_EQ(stage()["balls"].size(), 2u);
    rt().device().dispatchSystemEvent(SystemEvent::Suspend);
    EXPECT_EQ(rt().scenes().current(), "loaddata");
    EXPECT_EQ(app::appData().GAMELEVEL1, 0); // the boot check clears the run
    until([] { return false; }, 35000);
    EXPECT_TRUE(server.bodies("mobilescore.php").empty());
    EXPECT_EQ(rt().scenes().current(), "loaddata");
}

TEST_F(StageTimeline, ARefusedTicketStartsNoCountdownAndATransportFailureFreesTheBackButton) {
    server.script("playgame.php", {200, R"({"status":"false"})"});
    rt().scenes().gotoScene("game");
    rt().settle();
    until([] { return false; }, 6000);
    EXPECT_FALSE(stage()["playing"]);
    EXPECT_EQ(message(), "");
    EXPECT_FALSE(app::loading::current()->isVisible);
    // No play left: the play-request prompt, alone on the message layer.
    EXPECT_TRUE(findShown("requestBtn"));
    EXPECT_TRUE(findShown("closeBtn"));

    server.script("playgame.php", {.drop = true});
    rt().scenes().gotoScene("home");
    rt().settle();
    rt().scenes().gotoScene("game");
    rt().settle();
    until([] { return false; }, 6000);
    EXPECT_FALSE(stage()["playing"]);
    EXPECT_FALSE(app::loading::current()->isVisible); // the back button can be reached
}

// The ticket's answer is read as a refusal whenever one arrived that is not a JSON object: the
// player sees the play-request prompt, not a table without a ball or a message, in every stage.
TEST_F(StageTimeline, ATicketAnswerThatIsNotAnObjectShowsThePlayRequestPrompt) {
    const ScriptedServer::Reply answers[] = {
        {200, "<html><body>Service Unavailable</body></html>", "text/html"},
        {500, "<html>down</html>", "text/html"},
        {200, R"({"status":"tr)"},
        {200, R"(["status","true"])"},
        {200, ""},
    };
    for (int number = 1; number <= 3; ++number)
        for (const ScriptedServer::Reply& r : answers) {
            SCOPED_TRACE(testing::Message() << "stage " << number << ", " << r.status << " " << r.body);
            boot();
            server.script("playgame.php", r);
            const size_t asked = server.bodies("playgame.php").size();
            rt().scenes().gotoScene(play::stage::sceneName(number));
            rt().settle();
            until([] { return false; }, 6000);
            EXPECT_EQ(server.bodies("playgame.php").size(), asked + 1);
            EXPECT_FALSE(stage()["playing"]);
            EXPECT_EQ(message(), "");
            EXPECT_FALSE(app::loading::current()->isVisible);
            EXPECT_TRUE(findShown("requestBtn"));
            EXPECT_TRUE(findShown("closeBtn"));
        }
}

// Without a player the balls fall to the drain; each new set comes 800 ms after the drop that
// emptied the table (stage 1: every drop), and none comes after time-out.
TEST_F(StageTimeline, BallSetsAndTheRespawnAfterADrain) {
    struct Case {
        const char* scene;
        size_t set;
    } cases[] = {{"game", 1}, {"game2", 2}, {"game3", 3}};
    for (const Case& c : cases) {
        rt().scenes().gotoScene("home");
        rt().settle();
        rt().scenes().gotoScene(c.scene);
        rt().settle();
        ASSERT_GT(until([&] { return stage()["playing"] == true; }, 6000), 0) << c.scene;
        EXPECT_EQ(stage()["balls"].size(), c.set) << c.scene;
        const double drainY = app::appData().yCo + 150;
        size_t before = c.set;
        nlohmann::json lastBalls = stage()["balls"];
        double emptiedAt = -1;
        int refills = 0;
        while (stage()["playing"] == true) {
            frame();
            nlohmann::json balls = stage()["balls"];
            size_t now = balls.size();
            if (now < before && now > 0) {
                // A ball of a set left while others play on: no new ball for it.
                EXPECT_NE(c.set, 1u);
            }
            if (now == 0 && before > 0) {
                bool drained = std::all_of(lastBalls.begin(), lastBalls.end(), [&](const nlohmann::json& b) {
                    return b["y"].get<double>() > drainY - 60;
                });
                emptiedAt = drained ? rt().now() : -1; // the goal and the hold keep their own delays
            }
            if (now == c.set && before == 0 && emptiedAt > 0) {
                EXPECT_NEAR(rt().now() - emptiedAt, 800, FRAME + 1) << c.scene;
                ++refills;
            }
            before = now;
            lastBalls = balls;
        }
        EXPECT_GT(refills, 0) << c.scene << ": no drain seen in 30 seconds";
        // After time-out nothing comes back, even from a drop in the last 800 ms.
        until([] { return false; }, 2500);
        EXPECT_LE(stage().is_null() ? 0u : stage()["balls"].size(), before) << c.scene;
    }
}

// What a stage asks of the sound device: the stage bed from entry to time-out, the intro stopped at
// entry, the start and end sounds, a new-ball sound per set; with sound off, nothing starts at all
// while the intro started before is still stopped.
TEST_F(StageTimeline, SoundsFollowTheStageAndTheSoundSetting) {
    for (bool soundOn : {true, false}) {
        SCOPED_TRACE(soundOn ? "sound on" : "sound off");
        app::appData().soundOnOff = true;
        rt().scenes().gotoScene("home"); // starts the intro
        rt().settle();
        app::appData().soundOnOff = soundOn;
        rt().audio().clearLog();
        rt().scenes().gotoScene("game");
        rt().settle();
        until([&] { return rt().scenes().current() == "gameover"; }, 40000);
        ASSERT_EQ(rt().scenes().current(), "gameover");
        std::vector<std::string> beds;
        int newBalls = 0, plays = 0;
        for (const std::string& l : rt().audio().log()) {
            const std::string name = l.substr(l.find_last_of("/ ") + 1);
            if (l.rfind("play ", 0) == 0) {
                ++plays;
                newBalls += name == "newball.mp3";
                if (name == "starttime.mp3" || name == "endtime.mp3") beds.push_back("play " + name);
            } else {
                beds.push_back(l.rfind("loop", 0) == 0 ? l.substr(0, 7) + name : l);
            }
        }
        // ...and then game over brings the intro back.
        const std::vector<std::string> on = {"loop 0 background.mp3", "stop 1",           "stop 2",
                                             "play starttime.mp3",    "play endtime.mp3", "stop 0",
                                             "loop 1 intro1.mp3",     "loop 2 intro2.mp3"};
        const std::vector<std::string> off = {"stop 1", "stop 2"};
        EXPECT_EQ(beds, soundOn ? on : off);
        if (soundOn)
            EXPECT_GE(newBalls, 1);
        else
            EXPECT_EQ(plays, 0);
        EXPECT_EQ(app::appData().playIntro, soundOn);
    }
}

// A drop less than 800 ms before time-out brings no ball. Without a player the balls of a seeded
// run drain at the same moments every time; the first run finds a drain, the second shortens the
// clock so that time runs out within 800 ms after it.
TEST_F(StageTimeline, ADrainInTheLastMomentsBringsNoBall) {
    auto playUntilOver = [&](std::vector<double>* drains) {
        rt().scenes().gotoScene("game");
        rt().settle();
        until([&] { return stage()["playing"] == true; }, 6000);
        const double start = rt().now();
        size_t before = 1;
        double lastDrain = -1;
        while (stage()["playing"] == true) {
            const nlohmann::json balls = stage()["balls"];
            frame();
            const size_t now = stage()["balls"].size();
            if (now == 0 && before == 1 && balls[0]["y"].get<double>() > app::appData().yCo + 90) {
                lastDrain = rt().now() - start;
                if (drains) drains->push_back(lastDrain);
            }
            before = now;
        }
        return std::make_pair(rt().now() - start, lastDrain);
    };
    std::vector<double> drains;
    playUntilOver(&drains);
    int maxTime = 0;
    double drain = -1;
    for (double d : drains) {
        const double intoSecond = std::fmod(d, 1000);
        if (intoSecond > 250 && intoSecond < 950) {
            drain = d;
            maxTime = int(std::ceil(d / 1000));
            break;
        }
    }
    ASSERT_GT(maxTime, 0) << "no drain in this run fits the case";

    boot();
    app::appData().MAXTIME = maxTime;
    const auto [timeUp, lastDrain] = playUntilOver(nullptr);
    ASSERT_NEAR(lastDrain, drain, 1) << "the second run did not repeat the first";
    EXPECT_NEAR(timeUp, maxTime * 1000.0, FRAME + 1);
    EXPECT_LT(timeUp - lastDrain, 800);
    rt().audio().clearLog();
    until([] { return false; }, 2000);
    EXPECT_EQ(stage()["balls"].size(), 0u);
    for (const std::string& l : rt().audio().log())
        EXPECT_EQ(l.find("newball"), std::string::npos) << l;
}

// Leaving while the ticket request or the score report is still on its way: the answer that comes
// after the stage is gone changes nothing, and no timer of the stage acts later.
TEST_F(StageTimeline, AnswersThatArriveAfterTheStageIsGoneDoNothing) {
    struct Case {
        const char* name;
        const char* endpoint;
        bool leaveByScene; // another scene opened (the driver's open), else a suspend
    } cases[] = {{"ticket, another scene", "playgame.php", true},
                 {"ticket, suspend", "playgame.php", false},
                 {"report, suspend", "mobilescore.php", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boot();
        rt().scenes().gotoScene("game");
        rt().settle();
        const size_t sent = server.bodies(c.endpoint).size();
        // Steps without polling the network: the request goes out, its answer waits.
        if (std::string(c.endpoint) == "mobilescore.php") {
            // Play runs as usual; the frame of time-out sends the report.
            until([&] { return stage()["playing"] == true; }, 6000);
            while (stage()["playing"] == true)
                rt().step(FRAME);
        } else {
            frame(); // the boot check is answered
            for (int i = 0; i < 200 && rt().http().inFlight() == 0; ++i)
                rt().step(FRAME);
        }
        ASSERT_GT(rt().http().inFlight(), 0u);
        if (c.leaveByScene) {
            rt().scenes().gotoScene("home");
        } else {
            rt().device().dispatchSystemEvent(SystemEvent::Suspend);
        }
        rt().settle();
        const std::string left = rt().scenes().current();
        until([] { return false; }, 6000); // the answer arrives, every timer of the stage runs out
        EXPECT_EQ(server.bodies(c.endpoint).size(), sent + 1);
        EXPECT_EQ(rt().scenes().current(), left);
        EXPECT_TRUE(play::stage::state().is_null());
        EXPECT_EQ(message(), "");
        EXPECT_TRUE(server.bodies("mobilescore.php").size() <= 1u);
    }
}

// The answer to the score report: accepted, the overlay goes and the physics ends; refused (or any
// answer that is not a JSON object), the overlay goes in every stage; no answer, the overlay stays.
// Whatever it is, the next scene opens 3000 ms after time-out.
TEST_F(StageTimeline, TheReportsAnswerDecidesTheOverlayButNotTheNextScene) {
    struct Case {
        const char* scene;
        ScriptedServer::Reply reply;
        bool overlayAfter;
    } cases[] = {
        {"game", {200, R"({"status":"true"})"}, false},
        {"game", {200, R"({"status":"false"})"}, false},
        {"game", {500, "<html>down</html>", "text/html"}, false},
        {"game2", {200, R"({"status":"false"})"}, false},
        {"game3", {200, R"({"status":"no"})"}, false},
        {"game2", {200, "not json"}, false},
        {"game", {200, R"(["status","true"])"}, false},
        {"game3", {200, "", "text/plain"}, false},
        {"game", {200, "", "text/plain", true}, true}, // the connection closes without an answer
        {"game2", {200, "", "text/plain", true}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.scene << " answered " << c.reply.body);
        boot();
        server.script("mobilescore.php", c.reply);
        rt().scenes().gotoScene(c.scene);
        rt().settle();
        ASSERT_GT(until([&] { return stage()["playing"] == true; }, 6000), 0);
        const double timeUp = until([&] { return stage()["playing"] == false; }, 31000);
        ASSERT_GT(timeUp, 0);
        EXPECT_TRUE(app::loading::current()->isVisible);
        until([&] { return rt().now() >= timeUp + 1500; }, 2000); // the answer is in
        EXPECT_EQ(app::loading::current()->isVisible, c.overlayAfter);
        const double next = until([&] { return rt().scenes().current() != c.scene; }, 2000);
        EXPECT_NEAR(next, timeUp + 3000, FRAME + 1);
    }
}
