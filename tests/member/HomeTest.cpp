// The home screen's play flow on the desktop simulator (no Facebook there) and its information
// buttons, against a scripted campaign server.
#include "member/MemberFixture.h"

#include "platform/Audio.h"

using namespace platform;
using testing_support::MemberScreens;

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
