// The home screen's play flow on the desktop simulator (no Facebook there) and its information
// buttons, against a scripted campaign server.
#include "member/MemberFixture.h"
#include "support/Browser.h"

#include "platform/core/Audio.h"

using namespace platform;
using testing_support::MemberScreens;
using testing_support::ScriptedGraph;

namespace {

class Home : public MemberScreens {};

TEST_F(Home, PlayLeadsByTheServersAnswers) {
    const char* weeks = R"("current_week":"2","list_week":[{"id_week":"2","name_week":"W2"},7])";
    struct Case {
        const char* name;
        std::string checkplay, checkgame;
        const char* scene;
        bool prompt;
        size_t gameChecks;
        const char* countplay;
    } cases[] = {
        {"registered with plays", std::string(R"({"status":"true","register":"true",)") + weeks + "}",
         R"({"status":"true","count":"4"})", "team", false, 1, "4"},
        {"registered, none left", std::string(R"({"status":"true","register":"true",)") + weeks + "}",
         R"({"status":"false","count":"0"})", "home", true, 1, "0"},
        // The form opens at once; the game check still goes out and stores the plays, but no longer
        // acts on home: the form has replaced it (and asks again after registering).
        {"not registered", std::string(R"({"status":"true","register":"false",)") + weeks + "}",
         R"({"status":"true","count":"3"})", "register", false, 1, "3"},
        {"play check refused", R"({"status":"false"})", "", "home", false, 0, "0"},
        {"play check not JSON", "<html>502</html>", "", "home", false, 0, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open();
        server->script("checkplay.php", {200, c.checkplay});
        server->script("checkgame.php", {200, c.checkgame});
        go("loaddata"); // the boot check fails against this server: home is opened by hand
        go("home");
        ASSERT_TRUE(tap("playgame"));
        EXPECT_TRUE(overlayShown());
        run(500);
        EXPECT_EQ(rt().scenes().current(), c.scene);
        EXPECT_EQ(promptShown(), c.prompt);
        if (std::string(c.scene) == "home") {
            EXPECT_FALSE(overlayShown());
        }
        EXPECT_EQ(server->bodies("checkgame.php").size(), c.gameChecks);
        EXPECT_EQ(app::appData().countplay, c.countplay);
        if (c.gameChecks) {
            EXPECT_EQ(app::appData().current_week, "2");
            ASSERT_EQ(app::appData().list_week.size(), 1u);
            EXPECT_EQ(app::appData().list_week[0].name_week, "W2");
        }
        // The desktop player is the member with the empty Facebook id.
        EXPECT_EQ(server->bodies("checkplay.php").back(), "fbid=&device=11");
    }
}

// The play check goes out before every ticket: an answer without the week data keeps what the boot
// check stored, and the ticket of the stage it leads to names that week.
TEST_F(Home, APlayCheckWithoutTheWeekKeepsTheHeldOneForTheTicket) {
    const char* answers[] = {
        R"({"status":"true","register":"true"})",
        R"({"status":"true","register":"true","current_week":null,"list_week":null})",
        R"({"status":"true","register":"true","current_week":"","list_week":""})",
    };
    for (const char* checkplay : answers) {
        SCOPED_TRACE(checkplay);
        open();
        server->script("checkplay.php", {200, checkplay});
        server->script("checkgame.php", {200, R"({"status":"true","count":"4"})"});
        server->script(
            "listteam.php",
            {200, R"({"status":"true","teams":[{"id_team":"7","name_team":"Isan","rank_team":"1"}]})"});
        server->script("selectteam.php", {200, R"({"status":"true"})"});
        server->script("playgame.php", {200, R"({"status":"true"})"});
        go("loaddata"); // the boot check fails against this server: its week data is set by hand
        app::appData().current_week = "4";
        app::appData().list_week = {{"4", "W4"}, {"5", "W5"}};
        go("home");
        ASSERT_TRUE(tap("playgame"));
        run(500);
        ASSERT_EQ(rt().scenes().current(), "team");
        ASSERT_TRUE(tap("btn_next"));
        run(2600);
        EXPECT_EQ(rt().scenes().current(), "game");
        EXPECT_EQ(app::appData().current_week, "4");
        EXPECT_EQ(app::appData().list_week.size(), 2u);
        ASSERT_EQ(server->bodies("playgame.php").size(), 1u);
        EXPECT_EQ(server->bodies("playgame.php")[0],
                  "fbid=&command=1&team_id=7&player_id=0&week_id=4&device=11");
    }
}

// The desktop has no Facebook: a Graph stand-in that would log in and answer anything sees no
// request through game over, settings, home and the invitation, and the player stays the empty
// Facebook id.
TEST_F(Home, TheDesktopMakesNoFacebookCallThroughGameOverSettingsAndHome) {
    open("desktop");
    graph->script("POST device/login", {ScriptedGraph::deviceCode(1)});
    graph->script("POST device/login_status", {ScriptedGraph::token()});
    graph->script("GET me", {{200, R"({"id":"1001","name":"Somchai Jaidee","first_name":"Somchai"})"}});
    graph->script("GET me/likes/2000000000000002", {{200, R"({"data":[{"id":"2000000000000002"}]})"}});
    graph->script("POST me/feed", {{200, R"({"id":"1001_55"})"}});
    server->script("checkplay.php", {200, R"({"status":"true","register":"true","current_week":"1"})"});
    server->script("checkgame.php", {200, R"({"status":"false","count":"0"})"});
    server->script("addinvitefriend.php", {200, "{}"});
    app::AppData& a = app::appData();
    a.GAMELEVEL1 = 2400;
    a.GAMELEVEL2 = 800;
    go("gameover");
    run(3000);
    EXPECT_FALSE(findShown("fbUserCode"));
    EXPECT_EQ(a.GAMELEVEL1 + a.GAMELEVEL2, 3200); // no share cleared them
    go("setting");
    EXPECT_FALSE(overlayShown());
    run(3000);
    EXPECT_FALSE(findShown("fbUserCode"));
    EXPECT_TRUE(findShown("likebtn")); // the like check is skipped: the button stays
    EXPECT_FALSE(a.likepage);
    go("home");
    ASSERT_TRUE(tap("playgame"));
    run(500);
    // The registered desktop player, not sent to the form; with no play left, the prompt.
    EXPECT_EQ(rt().scenes().current(), "home");
    EXPECT_EQ(server->bodies("checkplay.php").back(), "fbid=&device=11");
    ASSERT_TRUE(promptShown());
    // The invitation: the dialog in the browser at once, no login first.
    ASSERT_TRUE(tap("requestBtn"));
    run(500);
    EXPECT_FALSE(findShown("fbUserCode"));
    auto urls = rt().device().takeUrls();
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_EQ(urls[0].rfind("https://www.facebook.test/dialog/apprequests?app_id=" + a.appId + "&", 0), 0u)
        << urls[0];
    httplib::Params query;
    httplib::detail::parse_query_text(urls[0].substr(urls[0].find('?') + 1), query);
    // The game's loop reads its listener: it polls while the browser waits.
    auto back = testing_support::browse(query.find("redirect_uri")->second, "?request=9&to%5B0%5D=333",
                                        [this] { rt().pollIo(0); });
    ASSERT_TRUE(back);
    run(500);
    EXPECT_EQ(server->bodies("addinvitefriend.php"),
              std::vector<std::string>{"fbid=&request_ids=333&device=11"});
    EXPECT_EQ(a.user_id, "");
    EXPECT_TRUE(graph->seen().empty());
    EXPECT_TRUE(rt().device().takeAlerts().empty());
    EXPECT_FALSE(rt().facebook().loggedIn());
}

TEST_F(Home, InformationButtonsOpenTheirScreen120msAfterThePress) {
    open();
    rt().scenes().define("ranking", {});
    go("home");
    ASSERT_TRUE(tap("ranking"));
    run(100); // press feedback and the 99 ms of other buttons: still home
    EXPECT_EQ(rt().scenes().current(), "home");
    run(40);
    EXPECT_EQ(rt().scenes().current(), "ranking");
}

TEST_F(Home, TheIntroStartsAgainOnEveryEntry) {
    open();
    go("home");
    rt().scenes().define("other", {});
    go("other");
    rt().audio().clearLog();
    go("home");
    std::vector<std::string> log = rt().audio().log();
    ASSERT_GE(log.size(), 4u);
    // Stopped, then started from its beginning.
    EXPECT_EQ(log[0], "stop 1");
    EXPECT_EQ(log[1], "stop 2");
    EXPECT_NE(log[2].find("loop 1"), std::string::npos);
    EXPECT_NE(log[3].find("loop 2"), std::string::npos);
}

} // namespace
