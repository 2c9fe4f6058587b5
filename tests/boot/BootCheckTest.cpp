// The boot check against a scripted campaign server on a loopback port.
#include "support/Fixture.h"
#include "support/ScriptedServer.h"

#include "app/appData.h"
#include "app/loading.h"
#include "main/startup.h"

#include "platform/core/Objects.h"
#include "platform/net/Http.h"

using namespace platform;
using testing_support::RuntimeTest;
using testing_support::ScriptedServer;

namespace {
// HOST is replaced after loading, so the remaining settings are those of the development file
// while requests go to the test's own port. The helper returns a value, so it uses EXPECT: a fatal
// ASSERT compiles only in functions returning void.
app::Settings settingsFor(const std::string& host) {
    app::Settings s;
    std::string error;
    EXPECT_TRUE(app::loadSettings(TIDEWELL_SOURCE_DIR "/config/dev.json", s, error)) << error;
    s.HOST = host;
    return s;
}
} // namespace

class BootCheck : public RuntimeTest {
  protected:
    // Runs frames until every request has been answered and handled.
    void settleIo() {
        // Three passes run even when no request is pending, so the scene gets frames to act in.
        // The limit of 50 ends the loop when a request never finishes; the test then fails on its
        // own checks instead of hanging.
        for (int i = 0; i < 50 && (rt().ioBusy() || i < 3); ++i) {
            rt().pollIo(3000);
            rt().step(1000.0 / 60.0);
        }
    }
    bool overlayShown() {
        auto overlay = app::loading::current();
        return overlay && overlay->isVisible;
    }
};

// The rows pin the order of the decisions. The status must be the string "true", since a boolean
// true stays on loaddata like a refusal. Next, only active "false" closes the game; "yes" or no
// value lets it go on. Last comes the version, where 1 and "1" lead home, while "2", "one" or none
// leads to the update screen.
TEST_F(BootCheck, RoutesByTheAnswer) {
    struct Case {
        const char* body;
        const char* type;
        const char* scene;
        const char* alert; // "" for none
    } cases[] = {
        {R"({"status":"true","active":"false","version":1,"current_week":"3","list_week":[]})",
         "application/json", "underconstruction", "under construction!"}, // closure beats the version test
        {R"({"status":"true","active":"true","version":1})", "application/json", "home", ""},
        {R"({"status":"true","version":"1"})", "application/json", "home", ""},
        {R"({"status":"true","active":"yes","version":1})", "application/json", "home", ""},
        {R"({"status":"true","version":"2"})", "application/json", "updateapplication",
         "Update Application!"},
        {R"({"status":"true"})", "application/json", "updateapplication", "Update Application!"},
        {R"({"status":"true","version":"one"})", "application/json", "updateapplication",
         "Update Application!"},
        {R"({"status":"false","version":1})", "application/json", "loaddata", ""},
        {R"({"status":true,"version":1})", "application/json", "loaddata", ""},
        {"<html><body>502 Bad Gateway</body></html>", "text/html", "loaddata", ""},
        {R"(["status","true"])", "application/json", "loaddata", ""},
        {"", "text/plain", "loaddata", ""},
    };
    for (const Case& c : cases) {
        // The server must be listening and scripted before start, because the boot check sends its
        // request to this address. A fresh one per case also keeps the recorded bodies of one case
        // out of the next.
        ScriptedServer server;
        server.script("statusmobile.php", {200, c.body, c.type});
        // The old runtime is destroyed before the new one is built. Assigning alone would
        // construct the second while the first was still alive.
        runtime.reset();
        runtime = std::make_unique<Runtime>(testing_support::headlessOptions());
        tidewell::start(rt(), settingsFor(server.base()));
        // Checked before any I/O is handled, so the overlay has to be up as soon as start returns,
        // not once an answer arrives.
        EXPECT_TRUE(overlayShown()) << c.body;
        settleIo();
        EXPECT_EQ(rt().scenes().current(), c.scene) << c.body;
        auto alerts = rt().device().takeAlerts();
        if (*c.alert) {
            // Fatal, because the next lines index the first alert.
            ASSERT_EQ(alerts.size(), 1u) << c.body;
            EXPECT_EQ(alerts[0].title, "Tidewell");
            EXPECT_EQ(alerts[0].message, c.alert);
        } else {
            EXPECT_TRUE(alerts.empty()) << c.body;
        }
        if (std::string(c.scene) == "loaddata") {
            EXPECT_FALSE(overlayShown()) << c.body;
        }
        // Comparing the whole list also proves that exactly one request was sent, with no retry
        // after a bad answer.
        EXPECT_EQ(server.bodies("statusmobile.php"),
                  std::vector<std::string>{"force=" + app::appData().force + "&device=11"});
    }
}

// One bad byte or one deep field nobody reads must not lock every player out: the answer is still
// judged by its status. Only a document deeper than the parser's guard is refused whole.
TEST_F(BootCheck, BadBytesOrADeepFieldStillRouteByTheStatus) {
    // Gives n opening and n closing brackets, a valid array n levels deep. Placed in the answer's
    // object it is one level deeper, so nested(JSON_DEPTH_GUARD) just exceeds the guard, while
    // nested(200) is expected to pass.
    auto nested = [](int n) { return std::string(size_t(n), '[') + std::string(size_t(n), ']'); };
    const std::string R = "\xEF\xBF\xBD";                                    // U+FFFD
    const std::string tis620 = "\xca\xd1\xbb\xb4\xd2\xcb\xec\xb7\xd5\xe8 2"; // "สัปดาห์ที่ 2" in TIS-620
    // The expected name follows from reading the bytes as UTF-8, with one U+FFFD for each broken
    // sequence. ca has no continuation byte and is replaced; d1 bb happens to be a valid pair and
    // stays; b4, d2, cb, ec b7, d5 and e8 give six more marks; the space and the 2 are plain
    // ASCII.
    struct Case {
        const char* name;
        std::string body;
        const char* scene;
        std::string weekName; // of the second week when the answer is taken, else ""
    } cases[] = {
        {"a week name in TIS-620",
         R"({"status":"true","version":1,"current_week":"2","list_week":[{"id_week":"1","name_week":"สัปดาห์ที่ 1"},{"id_week":"2","name_week":")" +
             tis620 + R"("}]})",
         "home", R + "\xd1\xbb" + R + R + R + R + R + R + " 2"},
        {"a refusal in TIS-620 is still a refusal", R"({"status":"false","message":")" + tis620 + R"("})",
         "loaddata", ""},
        {"a deep field nobody reads",
         R"({"status":"true","version":"1","debug":)" + nested(200) +
             R"(,"list_week":[{"id_week":"1","name_week":"a"},{"id_week":"2","name_week":"b"}]})",
         "home", "b"},
        {"deeper than the guard: refused whole",
         R"({"status":"true","version":"1","debug":)" + nested(platform::JSON_DEPTH_GUARD) + "}", "loaddata",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server;
        server.script("statusmobile.php", {200, c.body});
        runtime.reset();
        runtime = std::make_unique<Runtime>(testing_support::headlessOptions());
        tidewell::start(rt(), settingsFor(server.base()));
        settleIo();
        EXPECT_EQ(rt().scenes().current(), c.scene);
        // A week name also marks the cases whose answer is accepted. The others end on loaddata,
        // where the overlay must be gone.
        if (!c.weekName.empty()) {
            ASSERT_EQ(app::appData().list_week.size(), 2u);
            EXPECT_EQ(app::appData().list_week[1].name_week, c.weekName);
        } else {
            EXPECT_FALSE(overlayShown());
        }
    }
}

// A failed connection must end like an unusable answer: the request counts as finished, the scene
// stays and the overlay is taken down.
TEST_F(BootCheck, RefusedConnectionLeavesTheBootScreenWithoutItsOverlay) {
    int port;
    {
        ScriptedServer gone; // bound, then closed: nothing listens there any more
        port = gone.port();
    }
    tidewell::start(rt(), settingsFor("http://127.0.0.1:" + std::to_string(port) + "/"));
    settleIo();
    EXPECT_EQ(rt().scenes().current(), "loaddata");
    EXPECT_FALSE(overlayShown());
}

TEST_F(BootCheck, WeeksAreStoredBeforeRoutingAndAReentryChecksAgain) {
    ScriptedServer server;
    // Version "2" sends the player to the update screen, yet the weeks must already be stored. The
    // numeric id 2 is kept as the text "2", and the "junk" entry, which is no object, is skipped,
    // leaving two weeks.
    server.script(
        "statusmobile.php",
        {200,
         R"({"status":"true","version":"2","current_week":"2","list_week":[{"id_week":"1","name_week":"สัปดาห์ที่ 1"},{"id_week":2,"name_week":"สัปดาห์ที่ 2"},"junk"]})"});
    tidewell::start(rt(), settingsFor(server.base()));
    settleIo();
    EXPECT_EQ(rt().scenes().current(), "updateapplication");
    const app::AppData& a = app::appData();
    EXPECT_EQ(a.current_week, "2");
    ASSERT_EQ(a.list_week.size(), 2u);
    EXPECT_EQ(a.list_week[1].id_week, "2");
    EXPECT_EQ(a.list_week[0].name_week, "สัปดาห์ที่ 1");
    EXPECT_EQ(a.serverVersion, "2");

    // The update button opens the store page; on "Win" that address is empty: nothing opens.
    rt().tapAt(findShown("alertOK")->contentCenter());
    // Looked up only after the alert's OK was tapped, and fatal so that the next line has a button
    // to ask for its centre.
    ASSERT_TRUE(findShown("btnupdate"));
    rt().tapAt(findShown("btnupdate")->contentCenter());
    run(200);
    EXPECT_TRUE(rt().device().takeUrls().empty());
    EXPECT_EQ(rt().scenes().current(), "updateapplication");

    // Any value other than 0 would do; it makes the reset on entering loaddata visible.
    app::appData().GAMELEVEL1 = 2500;
    rt().scenes().gotoScene("loaddata");
    rt().settle();
    EXPECT_EQ(app::appData().GAMELEVEL1, 0);
    settleIo();
    // One request from the start and one from the re-entry: coming back to the boot screen asks
    // the server again and does not reuse the first answer.
    EXPECT_EQ(server.bodies("statusmobile.php").size(), 2u);
}
