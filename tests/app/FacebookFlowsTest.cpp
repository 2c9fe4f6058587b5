// The Facebook flows of the play button and the friend invitation on an iPhone, against a scripted
// campaign server and a scripted Graph server on loopback, the flows called directly.
#include "support/Browser.h"
#include "support/Fixture.h"
#include "support/ScriptedGraph.h"

#include "app/appData.h"
#include "app/facebook.h"
#include "app/invitation.h"
#include "app/loading.h"
#include "app/popupgame.h"
#include "app/screen.h"

#include "platform/core/Objects.h"
#include "platform/net/Facebook.h"
#include "platform/net/Http.h"
#include "platform/window/Driver.h"

using namespace platform;
using testing_support::ScriptedGraph;
using Reply = ScriptedGraph::Reply;
namespace screen = app::screen;
namespace fbflow = app::facebook;

namespace {

// Recognisable text, so that a test can search for it: it must arrive as the story's access_token,
// and must not turn up in the appData JSON or in the dialog address handed to the browser.
constexpr const char* TOKEN = "EAAflowTOKEN77";
const std::string PROFILE =
    R"({"id":"1001","name":"Somchai Jaidee","first_name":"Somchai","last_name":"Jaidee",)"
    R"("email":"somchai@example.com","birthday":"05/17/1990","gender":"male"})";
const std::string BARE_PROFILE = R"({"id":"1001","name":"Somchai Jaidee","first_name":"Somchai"})";

// Builds a Graph answer listing n play requests. For n = 3 the requests are r1_1001 to r3_1001
// from senders s1 to s3; the sweep reports the sender as fbid and the request's id as
// full_request_id, and the same id is the path of the DELETE.
std::string requestsOf(int n) {
    nlohmann::json data = nlohmann::json::array();
    for (int i = 1; i <= n; ++i)
        data.push_back({{"id", "r" + std::to_string(i) + "_1001"},
                        {"to", {{"id", "1001"}, {"name", "Somchai"}}},
                        {"from", {{"id", "s" + std::to_string(i)}, {"name", "Friend"}}},
                        {"message", "play"}});
    return nlohmann::json{{"data", data}}.dump();
}

// Holds one game and the two loopback servers it talks to. SetUp scripts a run in which every step
// succeeds; a test then scripts a route again to change that one answer, and it has to do so
// before the flow asks for it.
class FacebookFlows : public ::testing::Test {
  public: // the cases of a table reach into the fixture
    void SetUp() override {
        auto o = testing_support::headlessOptions();
        o.device = *deviceProfile("iphone5");
        o.assetDir = TIDEWELL_BUILD_DIR; // real pictures: buttons have their sizes
        runtime = std::make_unique<Runtime>(o);
        app::Settings s;
        std::string error;
        ASSERT_TRUE(app::loadSettings(TIDEWELL_SOURCE_DIR "/config/dev.json", s, error)) << error;
        // The addresses from dev.json are replaced after loading and before createAppData receives
        // the settings; set earlier, they would be overwritten by the file's.
        s.HOST = campaign->base();
        s.graph_base = graph->base();
        app::createAppData("iPhone OS", rt().stage().width, rt().stage().height, s);
        rt().facebook().configure(
            {.graphBase = graph->base(), .www = "https://www.facebook.test/", .clientToken = "CT"});
        // Shorter than the 2000 given to the stalling replies further down, so those calls count
        // as unanswered well within the time the tests let pass.
        rt().http().setTimeoutMs(500);
        for (const char* name : {"flowhome", "other"})
            rt().scenes().define(
                name, screen::scene({.top = screen::Top::HomeArt,
                                     .messages = true,
                                     .start = [this, name](screen::Entry& e) { entries[name] = e; }}));
        open("flowhome");

        graph->script("POST device/login", {ScriptedGraph::deviceCode(1)});
        graph->script("POST device/login_status", {ScriptedGraph::token(TOKEN)});
        graph->script("GET me", {{200, PROFILE}});
        graph->script("POST me/feed", {{200, R"({"id":"1001_55"})"}});
        graph->script("GET me/apprequests", {{200, requestsOf(3)}});
        // r2_1001 gets no DELETE reply here because it should never be asked for: the campaign
        // server answers N for it below, and a request is deleted after a Y.
        graph->respond("DELETE r1_1001", [](auto&) { return Reply{200, R"({"success":true})"}; });
        graph->respond("DELETE r3_1001", [](auto&) { return Reply{200, R"({"success":true})"}; });
        campaign->script("POST logosbrowser.php", {{200, "ok", "text/plain"}});
        campaign->script("POST addmemberfb.php", {{200, "Y", "text/plain"}});
        // The server credits r1 and r3, not r2.
        campaign->respond("POST updateinvitefriend.php", [](const ScriptedGraph::Seen& s) {
            return Reply{200, s.f("full_request_id") == "r2_1001" ? "N" : "Y", "text/plain"};
        });
        campaign->script("POST addinvitefriend.php", {{200, "{}"}});
    }
    // The game goes first, while the servers it may still be talking to exist. fresh() depends on
    // the same order.
    void TearDown() override { runtime.reset(); }

    Runtime& rt() { return *runtime; }
    void open(const std::string& name) {
        rt().scenes().gotoScene(name);
        rt().settle();
    }
    // Moves the game's clock by exactly ms. Answers are polled before each step, and the last step
    // is cut to the time that remains, so consecutive calls add up without drift: run(50) and then
    // run(100) end 150 ms after the start.
    void run(double ms) {
        const double target = rt().now() + ms;
        while (rt().now() < target) {
            rt().pollIo(3000);
            rt().step(std::min(Driver::FRAME_MS, target - rt().now()));
        }
    }
    // The play button's press: the overlay first, then the flow.
    void pressPlay() {
        app::loading::showLoad(true);
        fbflow::playFlow(entries["flowhome"], [this] { ++playChecks; });
    }
    // Before a screen has made an overlay current() is null, which counts as not shown.
    bool overlayShown() { return app::loading::current() && app::loading::current()->isVisible; }
    // The alerts are taken off the device, so a second call returns just those raised since the
    // first. Tests use this to tell one press's alerts from the next one's.
    std::vector<std::string> alerts() {
        std::vector<std::string> out;
        for (const auto& a : rt().device().takeAlerts())
            out.push_back(a.title + ": " + a.message);
        return out;
    }
    // Sorted because the deletions answer separate requests, whose order of arrival is not part of
    // what the tests check.
    std::vector<std::string> deleted() {
        std::vector<std::string> out;
        for (const auto& s : graph->seen())
            if (s.method == "DELETE") out.push_back(s.path);
        std::sort(out.begin(), out.end());
        return out;
    }

    // A fresh game against fresh servers (a case of a table).
    void fresh() {
        // The order matters: the old game is destroyed before its servers are replaced, and SetUp
        // comes last because it reads the new servers' addresses and opens flowhome, which fills
        // entries again.
        TearDown();
        graph = std::make_unique<ScriptedGraph>();
        campaign = std::make_unique<ScriptedGraph>();
        playChecks = 0;
        entries.clear();
        SetUp();
    }

    // Both servers are created with the fixture, since SetUp needs their addresses. The runtime is
    // declared after them and so is destroyed before them even without TearDown.
    std::unique_ptr<ScriptedGraph> graph = std::make_unique<ScriptedGraph>();
    std::unique_ptr<ScriptedGraph> campaign = std::make_unique<ScriptedGraph>();
    std::unique_ptr<Runtime> runtime;
    std::map<std::string, screen::Entry> entries;
    int playChecks = 0;
};

// ---------- the play button's flow ----------

TEST_F(FacebookFlows, ANewMemberPostsTheStoryOnceAndSweepsItsRequests) {
    // With the default scripts the flow runs through: login, profile, the logosbrowser and
    // addmemberfb posts, the story, then the sweep and the play check. The Y from addmemberfb.php
    // is what makes this a new member and causes the story.
    pressPlay();
    run(3000);
    auto me = graph->seen("GET me");
    ASSERT_EQ(me.size(), 1u);
    EXPECT_EQ(me[0].q("fields"), "id,name,first_name,last_name,email,birthday,gender");
    const app::AppData& a = app::appData();
    EXPECT_EQ(a.user_id, "1001");
    EXPECT_EQ(a.user_name, "Somchai Jaidee");
    EXPECT_EQ(a.user_fstname, "Somchai");
    EXPECT_EQ(a.user_email, "somchai@example.com");
    EXPECT_EQ(a.user_pic, graph->base() + "1001/picture?width=100&height=100");

    ASSERT_EQ(campaign->seen("POST logosbrowser.php").size(), 1u);
    EXPECT_EQ(campaign->seen("POST logosbrowser.php")[0].body, "fbid=1001&device=33");
    auto member = campaign->seen("POST addmemberfb.php");
    ASSERT_EQ(member.size(), 1u);
    // rfind with position 0 is a test for a prefix. The body is compared as raw text up to
    // format_json, which fixes the order of the fields and their escaping; the JSON that follows
    // is compared after parsing, so its spacing and key order do not matter.
    EXPECT_EQ(member[0].body.rfind(
                  "fbid=1001&name=Somchai%20Jaidee&first_name=Somchai&last_name=Jaidee&username="
                  "Somchai%20Jaidee&birthday=05%2F17%2F1990&gender=male&email=somchai%40example.com"
                  "&format_json=",
                  0),
              0u)
        << member[0].body;
    EXPECT_EQ(nlohmann::json::parse(member[0].f("format_json")), nlohmann::json::parse(PROFILE));
    // "&device=33" is ten characters long, so this checks that the device field closes the body,
    // after the JSON.
    EXPECT_EQ(member[0].body.substr(member[0].body.size() - 10), "&device=33");

    auto story = graph->seen("POST me/feed");
    ASSERT_EQ(story.size(), 1u);
    EXPECT_EQ(story[0].f("picture"), a.share_picture);
    EXPECT_EQ(story[0].f("link"), a.url_app);
    EXPECT_EQ(story[0].f("name"), "Tidewell");
    EXPECT_EQ(story[0].f("caption").rfind("ตอนนี้คุณ {*actor*} ", 0), 0u);
    EXPECT_EQ(story[0].f("description"), " ");
    // The actions field is JSON text inside a form field. It has to be a single object with a name
    // and a link, not an array holding one.
    EXPECT_EQ(nlohmann::json::parse(story[0].f("actions")),
              (nlohmann::json{{"name", "เล่นเกม"}, {"link", a.url_app}}));
    EXPECT_EQ(story[0].f("access_token"), TOKEN);

    ASSERT_EQ(graph->seen("GET me/apprequests").size(), 1u);
    EXPECT_EQ(graph->seen("GET me/apprequests")[0].q("app_id"), a.appId);
    std::vector<std::string> reports;
    for (const auto& s : campaign->seen("POST updateinvitefriend.php"))
        reports.push_back(s.body);
    // The three reports may reach the server in a different order, so they are sorted before the
    // comparison.
    std::sort(reports.begin(), reports.end());
    EXPECT_EQ(reports, (std::vector<std::string>{
                           "fbid=s1&friendid=1001&status=1&full_request_id=r1_1001&device=33",
                           "fbid=s2&friendid=1001&status=1&full_request_id=r2_1001&device=33",
                           "fbid=s3&friendid=1001&status=1&full_request_id=r3_1001&device=33",
                       }));
    // All three requests were reported, but the server answered N for r2_1001, so that one stays
    // on Facebook.
    EXPECT_EQ(deleted(), (std::vector<std::string>{"r1_1001", "r3_1001"}));
    EXPECT_EQ(playChecks, 1);
    EXPECT_TRUE(overlayShown()); // the play check has it now
    EXPECT_TRUE(alerts().empty());
    EXPECT_EQ(a.toJson().dump().find(TOKEN), std::string::npos); // the driver's state

    // The second press: the member is known; no story, the sweep and the play check again. A
    // profile without e-mail or birthday sends them empty and "00/00/0000".
    campaign->script("POST addmemberfb.php", {{200, "N", "text/plain"}});
    graph->script("GET me", {{200, BARE_PROFILE}});
    pressPlay();
    run(3000);
    EXPECT_EQ(graph->seen("POST me/feed").size(), 1u);
    member = campaign->seen("POST addmemberfb.php");
    ASSERT_EQ(member.size(), 2u);
    EXPECT_EQ(member[1].f("email"), "");
    EXPECT_EQ(member[1].f("birthday"), "00/00/0000");
    EXPECT_EQ(member[1].f("last_name"), "");
    EXPECT_EQ(app::appData().user_email, "");
    // seen() still holds the first press's posts, so this is 3 + 3. The scripted request list does
    // not shrink after a DELETE, which is why the second sweep finds three again.
    EXPECT_EQ(campaign->seen("POST updateinvitefriend.php").size(), 6u);
    EXPECT_EQ(playChecks, 2);
    EXPECT_EQ(graph->seen("POST device/login").size(), 1u); // one login for the run
}

// Each case breaks one step of a run that would otherwise succeed. A login that ends without a
// token and a campaign server that does not answer stop the flow silently; a failed profile or
// story raises one alert. The play check starts in none of them, and in the last case the story
// was sent but refused, hence one post.
TEST_F(FacebookFlows, EveryFailureEndsItsFlowWithTheOverlayHidden) {
    struct Case {
        const char* name;
        std::function<void(FacebookFlows&)> script;
        std::vector<std::string> alerts;
        size_t posts;      // first-visit stories sent
        int playChecks;    // play checks started
        bool cancelByUser; // tap fbCancel on the login panel
    } cases[] = {
        {"login cancelled",
         [](FacebookFlows& t) {
             // The answer stays pending at every poll, so the login panel remains up until the
             // test taps fbCancel.
             t.graph->script("POST device/login_status", {ScriptedGraph::loginError(FB_PENDING)});
         },
         {},
         0,
         0,
         true},
        {"code expired",
         [](FacebookFlows& t) {
             // The first poll is told to wait and the next that the code has expired, so the
             // failure comes while the panel is already showing.
             t.graph->script("POST device/login_status",
                             {ScriptedGraph::loginError(FB_PENDING), ScriptedGraph::loginError(FB_EXPIRED)});
         },
         {},
         0,
         0,
         false},
        {"declined",
         [](FacebookFlows& t) {
             t.graph->script("POST device/login_status", {ScriptedGraph::loginError(FB_DECLINED)});
         },
         {},
         0,
         0,
         false},
        {"profile: an error",
         [](FacebookFlows& t) { t.graph->script("GET me", {ScriptedGraph::graphError()}); },
         {"Tidewell: Post failed"},
         0,
         0,
         false},
        {"profile: HTML",
         [](FacebookFlows& t) {
             t.graph->script("GET me", {{200, "<html>maintenance</html>", "text/html"}});
         },
         {"Tidewell: Post failed"},
         0,
         0,
         false},
        {"profile: 100,000-deep JSON",
         [](FacebookFlows& t) {
             // Well-formed JSON, but nested deeply enough to exhaust the stack of a reader that
             // recurses without a limit. It has to end in the same alert as other unusable
             // profiles.
             t.graph->script("GET me", {{200, std::string(100000, '[') + std::string(100000, ']')}});
         },
         {"Tidewell: Post failed"},
         0,
         0,
         false},
        {"profile: a stall",
         [](FacebookFlows& t) {
             t.graph->script("GET me", {{200, PROFILE, "application/json", "", 2000}});
         },
         {"Tidewell: Post failed"},
         0,
         0,
         false},
        {"profile: nobody",
         [](FacebookFlows& t) {
             // This parses and has status 200, but carries no id. Without one there is no member
             // to report, so it counts as a failed profile.
             t.graph->script("GET me", {{200, R"({"name":"x"})"}});
         },
         {"Tidewell: Post failed"},
         0,
         0,
         false},
        {"logosbrowser: no answer",
         [](FacebookFlows& t) {
             t.campaign->script("POST logosbrowser.php", {{200, "ok", "text/plain", "", 2000}});
         },
         {},
         0,
         0,
         false},
        {"addmemberfb: no answer",
         [](FacebookFlows& t) {
             // The Y would come too late: with no answer in time the flow does not know whether
             // the member is new, and neither the story nor the play check follows.
             t.campaign->script("POST addmemberfb.php", {{200, "Y", "text/plain", "", 2000}});
         },
         {},
         0,
         0,
         false},
        {"story: an error",
         [](FacebookFlows& t) { t.graph->script("POST me/feed", {ScriptedGraph::graphError(200)}); },
         {"Tidewell: Post failed"},
         1,
         0,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        // Runs after fresh(), whose SetUp installs the default answers and would otherwise replace
        // the case's own.
        c.script(*this);
        pressPlay();
        if (c.cancelByUser) {
            // Gives the login time to fetch its code and show the panel; the button does not exist
            // before that.
            run(1200);
            auto cancel = findShown("fbCancel");
            ASSERT_TRUE(cancel);
            rt().tapAt(cancel->contentCenter());
        }
        run(4000);
        EXPECT_FALSE(overlayShown());
        EXPECT_FALSE(findShown("fbCancel"));
        // The whole list is compared, so a failure announced twice is caught as well as one not
        // announced.
        EXPECT_EQ(alerts(), c.alerts);
        EXPECT_EQ(graph->seen("POST me/feed").size(), c.posts);
        EXPECT_EQ(playChecks, c.playChecks);
        // The flow must also have let go of its mode, besides hiding the overlay.
        EXPECT_EQ(fbflow::mode(), fbflow::Mode::none);
    }
}

TEST_F(FacebookFlows, ARefusedTokenBringsTheLoginPanelBackAtTheNextPlay) {
    // N makes this a known member, so no story is posted and the test is about the token alone.
    campaign->script("POST addmemberfb.php", {{200, "N", "text/plain"}});
    pressPlay();
    run(3000);
    ASSERT_EQ(playChecks, 1);
    // The player removes the app on Facebook: Graph refuses the held token from now on.
    const std::string fresh = "EAAfreshTOKEN88";
    // The answer depends on the token sent: the held one gets Graph's error 190, an invalid access
    // token, and a new one gets the profile. The same route thus serves both the failing press and
    // the one that recovers.
    graph->respond("GET me", [](const ScriptedGraph::Seen& s) {
        return s.q("access_token") == TOKEN ? ScriptedGraph::graphError(190) : Reply{200, PROFILE};
    });
    // Pending comes first so that the panel is still on screen when the test looks for the code
    // 100 ms after the press; the second poll then delivers the new token.
    graph->script("POST device/login_status",
                  {ScriptedGraph::loginError(FB_PENDING), ScriptedGraph::token(fresh)});
    // This press still uses the held token and shows no panel. Its refusal is what makes the game
    // drop the token, so that the press after it has to log in.
    pressPlay();
    run(1000);
    EXPECT_EQ(alerts(), std::vector<std::string>{"Tidewell: Post failed"}); // that call did fail
    EXPECT_FALSE(overlayShown());
    // The next press asks the player again, with the code on the panel, and the run goes on.
    pressPlay();
    run(100);
    EXPECT_TRUE(findShown("fbUserCode"));
    run(3000);
    EXPECT_TRUE(alerts().empty());
    // One login for the first press and one for the third; the refused press in between started
    // none.
    EXPECT_EQ(graph->seen("POST device/login").size(), 2u);
    EXPECT_EQ(graph->seen("GET me").back().q("access_token"), fresh);
    EXPECT_EQ(playChecks, 2);
}

TEST_F(FacebookFlows, ASweepErrorAlertsButLeavesThePlayCheckAndItsOverlay) {
    campaign->script("POST addmemberfb.php", {{200, "N", "text/plain"}});
    // The sweep and the play check go on side by side after the member sync. The play check shows
    // the overlay for itself, so a failing sweep that hid it, as the other failures do, would be
    // noticed at the end.
    graph->script("GET me/apprequests", {ScriptedGraph::graphError()});
    app::loading::showLoad(true);
    fbflow::playFlow(entries["flowhome"], [this] {
        ++playChecks;
        app::loading::showLoad(true); // as the home screen's play check does
    });
    run(3000);
    EXPECT_EQ(alerts(), std::vector<std::string>{"Tidewell: Post failed"});
    EXPECT_EQ(playChecks, 1);
    EXPECT_TRUE(overlayShown());
    EXPECT_TRUE(campaign->seen("POST updateinvitefriend.php").empty());
}

TEST_F(FacebookFlows, ASweepWithoutDataOrWithAnEmptyOneDoesNothing) {
    for (const char* answer : {R"({"data":[]})", R"({"paging":{}})", R"({"data":"x"})", "[]"}) {
        SCOPED_TRACE(answer);
        graph->script("GET me/apprequests", {{200, answer}});
        fbflow::sweep();
        run(2000);
        // The servers are not renewed between answers, so this covers the earlier ones too.
        EXPECT_TRUE(campaign->seen("POST updateinvitefriend.php").empty());
        EXPECT_TRUE(alerts().empty());
    }
}

// ---------- the play-request prompt and the invitation ----------

// GETs the dialog's redirect address with a query, as the browser does once friends are picked.
int redirectWith(const std::string& dialogUrl, const std::string& query) {
    // Takes redirect_uri out of the dialog address, which must carry one, and lets the query
    // parser undo its escaping. The query passed in is sent as it stands, so callers escape it
    // themselves.
    httplib::Params params;
    httplib::detail::parse_query_text(dialogUrl.substr(dialogUrl.find('?') + 1), params);
    // The game's loop reads its listener: it polls (without moving its clock) while the browser waits.
    auto r = testing_support::browse(params.find("redirect_uri")->second, query, [] { rt().pollIo(0); });
    // -1 is no HTTP status, so a missing answer fails the callers' comparison with 200.
    return r ? r->status : -1;
}

TEST_F(FacebookFlows, TheInviteButtonLogsInOpensTheDialogAndReportsTheFriends) {
    app::popupgame::showPopup(3); // a countdown image shows
    app::popupgame::showrequest();
    auto img3 = [] {
        // Looks at the layer's direct children, where the countdown images are. The prompt is
        // visible at the same moment and must not be counted.
        for (DisplayObject* c : app::popupgame::current()->children())
            if (c->kind() == Kind::Image && c->isVisible) return true;
        return false;
    };
    EXPECT_FALSE(img3()); // only the prompt
    run(200);
    auto request = findShown("requestBtn");
    ASSERT_TRUE(request);
    rt().tapAt(request->contentCenter());
    run(200);
    EXPECT_FALSE(findShown("requestBtn")); // closed without waiting for the login
    EXPECT_FALSE(app::popupgame::current()->isVisible);
    run(1500); // the login, then the dialog
    auto urls = rt().device().takeUrls();
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_EQ(urls[0].rfind("https://www.facebook.test/dialog/apprequests?app_id=" + app::appData().appId, 0),
              0u);
    // The dialog address leaves the game for the browser, so the access token must not travel in
    // it.
    EXPECT_EQ(urls[0].find(TOKEN), std::string::npos);
    // The play flow, which fills user_id from the profile, has not run in this test, so the id
    // expected as the report's fbid is set by hand.
    app::appData().user_id = "1001";
    ASSERT_EQ(redirectWith(urls[0], "?request=1234&to%5B0%5D=111&to%5B1%5D=222"), 200);
    run(500);
    auto invited = campaign->seen("POST addinvitefriend.php");
    ASSERT_EQ(invited.size(), 1u);
    // The two to[] values are joined with a comma, escaped as %2C, in the order of the query. The
    // dialog's own request number, 1234, is not passed on.
    EXPECT_EQ(invited[0].body, "fbid=1001&request_ids=111%2C222&device=33");
    EXPECT_FALSE(overlayShown());
    EXPECT_FALSE(app::popupgame::prompt()->isVisible);
    EXPECT_FALSE(app::popupgame::current()->isVisible);
}

TEST_F(FacebookFlows, CloseHidesThePromptAfterItsAnimationAndLeavesTheScreenTouchable) {
    // Something of the screen beneath the message layer.
    auto below = newRect({}, 160, 400, 300, 100);
    // Index 0 puts the rectangle at the bottom of the screen's view, under the message layer, so a
    // tap reaches it only when nothing above stops the touch.
    entries["flowhome"].view()->insertAt(0, below);
    bool touched = false;
    // The assignment doubles as the return value: the listener notes the touch and reports it as
    // handled.
    below->onTouch = [&](const TouchEvent&) { return touched = true; };
    app::popupgame::showrequest();
    run(200);
    rt().tapAt({160, 420});
    EXPECT_FALSE(touched); // the prompt's layer stops it
    auto close = findShown("closeBtn");
    ASSERT_TRUE(close);
    rt().tapAt(close->contentCenter());
    // The closing animation is caught halfway: 50 ms after the tap the prompt still shows, and at
    // 150 ms both it and its layer are hidden.
    run(50);
    EXPECT_TRUE(app::popupgame::prompt()->isVisible); // still closing
    run(100);
    EXPECT_FALSE(app::popupgame::prompt()->isVisible);
    EXPECT_FALSE(app::popupgame::current()->isVisible);
    run(200); // past the press feedback's blocker
    rt().tapAt({160, 420});
    EXPECT_TRUE(touched);
    // Closing is a refusal: it neither opens the dialog nor starts a login.
    EXPECT_TRUE(rt().device().takeUrls().empty());
    EXPECT_TRUE(graph->seen("POST device/login").empty());
}

// ---------- late events ----------

// A flow's events after its screen is gone still do their appData part and their server posts;
// they touch a screen only where the game says so: the invitation's overlay on whatever shows.
TEST_F(FacebookFlows, EventsAfterTheirScreenIsGoneTouchOnlyWhatTheyMay) {
    struct Case {
        const char* name;
        std::function<void(FacebookFlows&)> start;
        bool otherOverlayAfter; // the "other" screen's overlay, shown before, after the flow
        bool otherLayerAfter;   // and its message layer
    } cases[] = {
        {"play flow, new member", [](FacebookFlows& t) { t.pressPlay(); }, true, true},
        {"invitation",
         [](FacebookFlows&) {
             app::popupgame::showrequest();
             app::invitation::start();
         },
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        c.start(*this);
        open("other"); // the screen of the flow is gone before any answer
        app::loading::showLoad(true);
        app::popupgame::showPopup(9);
        // Makes sure the case tests what it claims: if the old screen were still live, the events
        // would not be late.
        ASSERT_FALSE(entries["flowhome"].live());
        run(1500);
        // Converted to a string because comparing two const char pointers would compare addresses.
        if (std::string(c.name) == "invitation") {
            auto urls = rt().device().takeUrls();
            ASSERT_EQ(urls.size(), 1u);
            ASSERT_EQ(redirectWith(urls[0], "?request=9&to%5B0%5D=333"), 200);
            run(500);
            ASSERT_EQ(campaign->seen("POST addinvitefriend.php").size(), 1u);
            EXPECT_EQ(campaign->seen("POST addinvitefriend.php")[0].f("request_ids"), "333");
        } else {
            run(2000);
            EXPECT_EQ(app::appData().user_id, "1001");                    // appData
            EXPECT_EQ(campaign->seen("POST addmemberfb.php").size(), 1u); // server posts
            EXPECT_EQ(graph->seen("POST me/feed").size(), 1u);
            EXPECT_EQ(campaign->seen("POST updateinvitefriend.php").size(), 3u);
            EXPECT_EQ(deleted(), (std::vector<std::string>{"r1_1001", "r3_1001"}));
            EXPECT_EQ(playChecks, 0); // the play check belongs to the home screen
        }
        // The play flow leaves the new screen's overlay and message layer as they were, while the
        // invitation hides both although they belong to a screen it was not started from.
        EXPECT_EQ(overlayShown(), c.otherOverlayAfter);
        EXPECT_EQ(app::popupgame::current()->isVisible, c.otherLayerAfter);
    }
}

// ---------- the dialog's result ----------

TEST(InvitationResult, DecodingAndCuttingGiveTheFriendIds) {
    // The text is decoded before it is split, so escaped separators work like plain ones:
    // "5%26to%5B1%5D=6" becomes "5&to[1]=6" and gives 5 and 6. The first parameter is dropped, and
    // a space or a line break ends the query.
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> ids;
    } cases[] = {
        {"two friends", "/?request=1234&to%5B0%5D=111&to%5B1%5D=222", {"111", "222"}},
        {"the listener's own path", "/0123abcd/?request=1&to%5B0%5D=7", {"7"}},
        {"plain brackets", "fbconnect://success?request=5&to[0]=8&to[1]=9", {"8", "9"}},
        {"the first parameter is skipped whatever it is", "/?to%5B0%5D=111&to%5B1%5D=222", {"222"}},
        {"only the first parameter", "/?request=1234", {}},
        {"no query", "/", {}},
        {"a question mark with nothing after", "/?", {}},
        {"a missing text", "", {}},
        {"an encoded separator counts", "/%3Frequest%3D1%26to%5B0%5D%3D42", {"42"}},
        {"an encoded ampersand splits", "/?request=1&to%5B0%5D=5%26to%5B1%5D=6", {"5", "6"}},
        {"plus is a space, and a space ends the query", "/?request=1&to%5B0%5D=11+junk&to%5B1%5D=12", {"11"}},
        {"a CRLF after the query", "/?request=1&to%5B0%5D=11&to%5B1%5D=12%0D%0A", {"11", "12"}},
        {"a CRLF inside ends it", "/?request=1&to%5B0%5D=11%0D%0A&to%5B1%5D=12", {"11"}},
        {"a value up to the next equals sign", "/?request=1&to%5B0%5D=11=x", {"11"}},
        {"a parameter without a value gives nothing", "/?request=1&flag&to%5B0%5D=3", {"3"}},
        {"a bad escape stays as it is", "/?request=1&to%5B0%5D=%zz4", {"%zz4"}},
        {"a cancelled dialog", "/n/?error_code=4201&error_message=User+canceled+the+Dialog+flow#_=_", {}},
        {"a Thai name through UTF-8 escapes", "/?request=1&to%5B0%5D=%E0%B8%81", {"\xE0\xB8\x81"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(app::invitation::requestIds(c.text), c.ids);
    }
}

TEST(InvitationResult, DecodeTurnsPlusEscapesAndCrLf) {
    // A plus becomes a space, yet %2B stays a plus, so decoded characters are not decoded again.
    // CR LF becomes one line feed whether escaped or not, a lone CR is kept, and an incomplete
    // escape such as %4 passes through unchanged.
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"a+b", "a b"},       {"%2B", "+"},           {"%41%4a%4A", "AJJ"},
        {"x%0D%0Ay", "x\ny"}, {"x\r\ny\r", "x\ny\r"}, {"%", "%"},
        {"%4", "%4"},         {"100%", "100%"},       {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(app::invitation::decode(c.in), c.out);
    }
}

TEST(FacebookTexts, TheGameOverShareCaptionCarriesTheTotalInPlainDigits) {
    app::Settings s;
    // Default settings are enough here, as the captions' opening words do not come from them.
    app::createAppData("Win", 320, 570, s);
    // The total has to appear as 12345, without a thousands separator.
    EXPECT_EQ(fbflow::shareCaption(12345).rfind("คุณ {*actor*} ได้ 12345 คะแนน ", 0), 0u);
    // The story is an ordered list of name and value pairs; index 3 is its caption, so inserting a
    // field before it would break this line.
    EXPECT_EQ(fbflow::firstVisitStory()[3].second.rfind("ตอนนี้คุณ {*actor*} ", 0), 0u);
}

} // namespace
