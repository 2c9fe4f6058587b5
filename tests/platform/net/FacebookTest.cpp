// The Facebook bridge against a scripted Graph server on loopback, on the virtual clock: device
// login and its panel, the routing of events, where the token goes, hostile answers, the dialog.
#include "support/Browser.h"
#include "support/Fixture.h"
#include "support/ScriptedGraph.h"

#include "platform/core/Objects.h"
#include "platform/net/Facebook.h"
#include "platform/net/Http.h"
#include "platform/window/Driver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

using namespace platform;
using testing_support::ScriptedGraph;
using Reply = ScriptedGraph::Reply;

namespace {

// The token the fake server hands out by name. The tests compare whole parameters with it and also
// search for it in raw request targets, event texts and driver answers, so it must not be a
// substring of anything else they print.
constexpr const char* TOKEN = "EAAtokenSECRET42";
constexpr const char* APP = "1000000000000001";
const std::vector<std::string> PERMS = {"email", "user_likes"};

// Flattens an event to one line that the tests compare whole. An empty response still leaves the
// space before it, so an empty dialog result reads "dialog " and an error without a body reads
// "request error ", both with the trailing space the expectations spell out.
std::string phaseOf(const FacebookEvent& e) {
    switch (e.type) {
    case FacebookEvent::Type::Session:
        return "session " + e.phase;
    case FacebookEvent::Type::Request:
        return std::string("request ") + (e.isError ? "error " : "") + e.response;
    case FacebookEvent::Type::Dialog:
        return "dialog " + e.response;
    }
    // Reached only for a value outside the three listed types; the switch has no default.
    return "?";
}

// Gives each test its own Graph server, runtime and log. Tests script the server, call the bridge,
// then move the virtual clock with run(); handlers made by logger() write to the log, which is
// compared whole so that an extra event fails as surely as a missing one.
class FacebookBridge : public ::testing::Test {
  protected:
    // Also called by hand, after TearDown(), by the table tests that need a bridge without a
    // token. The base points at the loopback server, www is where dialog addresses start, and the
    // client token is the second half of the "app|client" credential that device login sends.
    void SetUp() override {
        auto o = testing_support::headlessOptions();
        o.device = *deviceProfile("iphone5");
        runtime = std::make_unique<Runtime>(o);
        fb().configure(
            {.graphBase = graph.base(), .www = "https://www.facebook.test/", .clientToken = "CT42"});
    }
    // Ends the runtime while the server and the log still exist. The log is declared after the
    // runtime and would otherwise be destroyed before it, leaving handlers that captured the
    // fixture with nothing to write to.
    void TearDown() override { runtime.reset(); }

    Runtime& rt() { return *runtime; }
    // Looked up through the runtime on each call, so it stays right after a table test has
    // replaced the runtime.
    Facebook& fb() { return rt().facebook(); }
    // Frames of virtual time as the driver runs them: io first (waiting for what is in flight).
    void run(double ms) {
        // Fixed before the loop, so the frames add up to exactly the time asked for.
        const double target = rt().now() + ms;
        while (rt().now() < target) {
            // The 5000 bounds the wait for answers in flight. Polling before the step lets an
            // answer that has arrived take effect in the same frame.
            rt().pollIo(5000);
            // The last frame is cut to the time left, so the clock lands on the target and not a
            // part of a frame past it. Runs in a row therefore add up: 599,000 ms and then 1,100
            // ms end at 600,100.
            rt().step(std::min(Driver::FRAME_MS, target - rt().now()));
        }
    }
    // A handler that logs "name: what" for every event.
    FacebookHandler logger(const std::string& name) {
        // The name is copied into the handler because the events come in later frames, when the
        // argument is gone.
        return [this, name](const FacebookEvent& e) { log.push_back(name + ": " + phaseOf(e)); };
    }
    // A login that ends with a token held, the log cleared.
    void loggedIn() {
        // An interval of one second puts the first poll at about 1000 ms, and that poll already
        // brings the token; the 1100 ms below leave a margin of 100.
        graph.script("POST device/login", {ScriptedGraph::deviceCode(1)});
        graph.script("POST device/login_status", {ScriptedGraph::token(TOKEN)});
        fb().login(APP, logger("setup"), PERMS);
        run(1100);
        ASSERT_TRUE(fb().loggedIn());
        // Drops the "setup: session login" entry. The "setup" handler itself stays the current
        // one, so calls made before another login are logged as "setup: ...".
        log.clear();
    }
    bool shown(const std::string& id) { return bool(findShown(id)); }
    void tap(const std::string& id) {
        // The object is looked up at the moment of the tap, so an id that is not on screen ends
        // the helper with its name in the message.
        auto obj = findShown(id);
        ASSERT_TRUE(obj) << id;
        rt().tapAt(obj->contentCenter());
    }

    ScriptedGraph graph;
    std::unique_ptr<Runtime> runtime;
    std::vector<std::string> log;
};

// ---------- login ----------

TEST_F(FacebookBridge, DeviceLoginAsksForACodeAndPollsWithItUntilAToken) {
    // With a 5 s interval the polls fall at about 5, 10 and 15 s. The runs below stop at 0.1, 5.1
    // and 15.1 s, just after each point where the count has to change.
    graph.script("POST device/login", {ScriptedGraph::deviceCode(5)});
    graph.script("POST device/login_status", {ScriptedGraph::loginError(FB_PENDING),
                                              ScriptedGraph::loginError(FB_PENDING), ScriptedGraph::token()});
    // Four permissions in an order that is not alphabetical, so the scope check below also proves
    // that the order is kept and that commas join them.
    fb().login(APP, logger("home"), {"publish_actions", "email", "user_likes", "user_birthday"});
    EXPECT_TRUE(log.empty()); // never inside the call
    run(100);
    auto asked = graph.seen("POST device/login");
    ASSERT_EQ(asked.size(), 1u);
    // No user token exists yet, so the request is signed with the app id and client token joined
    // by a bar: 1000000000000001|CT42.
    EXPECT_EQ(asked[0].f("access_token"), std::string(APP) + "|CT42");
    EXPECT_EQ(asked[0].f("scope"), "publish_actions,email,user_likes,user_birthday");
    // The code shows as soon as it comes, not one polling interval later.
    EXPECT_TRUE(graph.seen("POST device/login_status").empty());
    // The user's code is on the panel as a text object. It differs from the device code that the
    // polls send, which is checked further down.
    auto code = findShown("fbUserCode").as<Text>();
    ASSERT_TRUE(code);
    EXPECT_EQ(code->text(), "WXYZ-1234");
    EXPECT_TRUE(shown("fbOpen"));
    EXPECT_TRUE(shown("fbCancel"));
    run(5000);
    EXPECT_EQ(graph.seen("POST device/login_status").size(), 1u);
    EXPECT_TRUE(shown("fbOpen"));
    EXPECT_TRUE(shown("fbCancel"));
    // A pending answer is no event; the handler hears only how the login ends.
    EXPECT_TRUE(log.empty());
    // Two more intervals pass: the poll at 10 s is still pending and the one at 15 s gets the
    // token.
    run(10000);
    auto polls = graph.seen("POST device/login_status");
    ASSERT_EQ(polls.size(), 3u);
    for (const auto& p : polls) {
        EXPECT_EQ(p.f("access_token"), std::string(APP) + "|CT42");
        // Polls identify the login by the device code, not by the WXYZ-1234 shown to the user.
        EXPECT_EQ(p.f("code"), "DEVCODE1");
    }
    EXPECT_EQ(log, std::vector<std::string>{"home: session login"});
    EXPECT_TRUE(fb().loggedIn());
    EXPECT_FALSE(shown("fbOpen"));
    EXPECT_FALSE(fb().deviceLoginRunning());
}

TEST_F(FacebookBridge, DeviceLoginEndsByItsAnswers) {
    // Each case scripts the answers to the code request and to the polls, then names the one phase
    // the handler must get. panelSeen is false in the three cases where the code request brings no
    // usable code; the poll scripted there would grant a token, so a login that went on anyway
    // would show up as "login".
    struct Case {
        const char* name;
        std::vector<Reply> code, status;
        const char* phase;
        bool panelSeen;
    } cases[] = {
        {"approved at once", {ScriptedGraph::deviceCode(1)}, {ScriptedGraph::token()}, "login", true},
        {"declined",
         {ScriptedGraph::deviceCode(1)},
         {ScriptedGraph::loginError(FB_DECLINED)},
         "cancelled",
         true},
        {"declined after waiting",
         {ScriptedGraph::deviceCode(1)},
         {ScriptedGraph::loginError(FB_PENDING), ScriptedGraph::loginError(FB_DECLINED)},
         "cancelled",
         true},
        {"code expired",
         {ScriptedGraph::deviceCode(1)},
         {ScriptedGraph::loginError(FB_EXPIRED)},
         "failed",
         true},
        {"another error", {ScriptedGraph::deviceCode(1)}, {ScriptedGraph::graphError(100)}, "failed", true},
        {"an HTML page",
         {ScriptedGraph::deviceCode(1)},
         {{200, "<html>login</html>", "text/html"}},
         "failed",
         true},
        {"2xx without a token", {ScriptedGraph::deviceCode(1)}, {{200, "{}"}}, "failed", true},
        {"no code", {{200, R"({"user_code":"A"})"}}, {ScriptedGraph::token()}, "failed", false},
        {"code refused", {ScriptedGraph::graphError(190)}, {ScriptedGraph::token()}, "failed", false},
        {"code as HTML",
         {{502, "<html>bad gateway</html>", "text/html"}},
         {ScriptedGraph::token()},
         "failed",
         false},
        {"expires_in passed",
         {ScriptedGraph::deviceCode(1, 3)},
         {ScriptedGraph::loginError(FB_PENDING)},
         "failed",
         true},
        // The code still shows for its whole life, and the panel goes when it ends.
        {"an interval longer than the code's life",
         {ScriptedGraph::deviceCode(10, 3)},
         {ScriptedGraph::token()},
         "failed",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown(); // a fresh runtime holds no token
        SetUp();
        log.clear();
        // Shadows the fixture's server for the rest of the pass. SetUp() has just pointed the
        // bridge at the fixture's one, so configure() has to run again before the login.
        ScriptedGraph graph; // and a fresh server has seen nothing
        fb().configure({.graphBase = graph.base(), .clientToken = "CT42"});
        graph.script("POST device/login", c.code);
        graph.script("POST device/login_status", c.status);
        bool panelSeen = false;
        fb().login(APP, logger("flow"), PERMS);
        // Looks every 100 ms, for 6 s at most, and stops at the first event. In the last case the
        // code lives 3 s and the first poll is due at 10 s, so a login that waited for its poll
        // before noticing the expiry would leave the log empty here.
        for (int i = 0; i < 60 && log.empty(); ++i) {
            run(100);
            // Remembers whether the panel was up after any slice, since it is gone again by the
            // time the loop ends. With a poll interval of 1 s it stays up for several slices even
            // when the first poll settles the login.
            panelSeen = panelSeen || shown("fbUserCode");
        }
        EXPECT_EQ(log, std::vector<std::string>{std::string("flow: session ") + c.phase});
        EXPECT_EQ(panelSeen, c.panelSeen);
        EXPECT_FALSE(shown("fbOpen"));
        // Only the "login" phase may leave a token behind.
        EXPECT_EQ(fb().loggedIn(), std::string(c.phase) == "login");
        // Nothing goes on after the end.
        const size_t polls = graph.seen("POST device/login_status").size();
        // Five seconds cover several 1 s intervals, enough for a poll timer that outlived the
        // login to show in the count or to log a second event.
        run(5000);
        EXPECT_EQ(graph.seen("POST device/login_status").size(), polls);
        EXPECT_EQ(log.size(), 1u);
    }
}

TEST_F(FacebookBridge, SlowDownDelaysTheNextPollByFiveSeconds) {
    // The interval is 2 s and the second poll is told to slow down, so the polls go out at about
    // 2, 4, 11 and 18 s. The third is answered with a plain "pending", which shows that the longer
    // interval is kept and not used just once.
    graph.script("POST device/login", {ScriptedGraph::deviceCode(2)});
    graph.script("POST device/login_status",
                 {ScriptedGraph::loginError(FB_PENDING), ScriptedGraph::loginError(FB_SLOW_DOWN),
                  ScriptedGraph::loginError(FB_PENDING), ScriptedGraph::token()});
    fb().login(APP, logger("flow"), PERMS);
    std::vector<double> at; // when each poll had gone out (the frame after its timer)
    // Goes frame by frame to date the polls. The 60 s limit ends the loop if the login never does.
    while (log.empty() && rt().now() < 60000) {
        run(Driver::FRAME_MS);
        // Adds one time for each poll the server has seen but the list has not, so list and server
        // count stay equal after every frame.
        while (at.size() < graph.seen("POST device/login_status").size())
            at.push_back(rt().now());
    }
    ASSERT_EQ(at.size(), 4u);
    const double expected[] = {2000, 7000, 7000}; // interval 2 s, then 2 + 5 s from the slow-down on
    // Four polls give three gaps. Each time is noted at the end of a frame, so a gap may be off by
    // some frames; three are allowed, far less than the 5 s being tested.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(at[i + 1] - at[i], expected[i], 3 * Driver::FRAME_MS) << i;
    EXPECT_EQ(log, std::vector<std::string>{"flow: session login"});
}

TEST_F(FacebookBridge, ClosingThePanelCancelsAndStopsPolling) {
    graph.script("POST device/login", {ScriptedGraph::deviceCode(1)});
    graph.script("POST device/login_status", {ScriptedGraph::loginError(FB_PENDING)});
    fb().login(APP, logger("flow"), PERMS);
    // One poll has been answered "pending" by now, so the login is in the middle of its polling
    // when it is closed.
    run(1200);
    ASSERT_TRUE(shown("fbCancel"));
    // The panel is above the scenes and below alerts.
    const Vec2 at = findShown("fbCancel")->contentCenter();
    // Kept to compare identities, because the hit list holds references to objects.
    const Ref cancel = findShown("fbCancel").ref();
    // A scene object at the same point as the Cancel button. With the alert opened next, three
    // layers overlap at one spot and the hit list shows their order.
    auto sceneButton = newRect(rt().stage().scenesLayer(), at.x, at.y, 300, 300);
    sceneButton->onTouch = [](const TouchEvent&) { return true; };
    rt().device().showAlert("Tidewell", "Post failed", "OK");
    // Hits run from front to back: the alert's shade, somewhere behind it Cancel, and the scene's
    // button last. At least three are required before the first and last are read.
    auto hits = rt().stage().hitTest(at, false);
    ASSERT_GE(hits.size(), 3u);
    EXPECT_NE(hits[0], cancel); // the alert's shade first
    EXPECT_EQ(hits.back(), sceneButton.ref());
    tap("alertOK");
    // Lets the closing of the alert finish; the hit test after it expects Cancel to be in front
    // again.
    rt().settle();
    EXPECT_EQ(rt().stage().hitTest(at, false)[0], cancel);
    tap("fbCancel");
    EXPECT_FALSE(shown("fbCancel"));
    EXPECT_TRUE(log.empty()); // delivered later, not inside the tap
    run(100);
    EXPECT_EQ(log, std::vector<std::string>{"flow: session cancelled"});
    // Counted after the cancel has been delivered, so any higher number 5 s later means that a
    // timer kept polling.
    const size_t polls = graph.seen("POST device/login_status").size();
    run(5000);
    EXPECT_EQ(graph.seen("POST device/login_status").size(), polls);
    EXPECT_FALSE(fb().loggedIn());
}

TEST_F(FacebookBridge, TheBackKeyClosesThePanelBeforeTheScreenBeneathTakesIt) {
    // The screen beneath has a way back of its own (a profile bar), taken before the login.
    auto bar = newRect(rt().stage().scenesLayer(), 10, 10, 20, 20);
    int screenBacks = 0;
    // Registered before the login, so the panel's own claim on the key is the newer one and has to
    // win while the panel is up.
    rt().device().onBackKey(bar.ref(), [&] { ++screenBacks; });
    graph.script("POST device/login", {ScriptedGraph::deviceCode(1)});
    graph.script("POST device/login_status", {ScriptedGraph::loginError(FB_PENDING)});
    fb().login(APP, logger("flow"), PERMS);
    run(100);
    ASSERT_TRUE(shown("fbUserCode"));
    // True means that somebody took the key. Together with the screen's count of 0 it shows that
    // the panel used it up and did not pass it on.
    EXPECT_TRUE(rt().device().dispatchBackKey());
    EXPECT_FALSE(shown("fbUserCode"));
    EXPECT_EQ(screenBacks, 0);
    run(100);
    EXPECT_EQ(log, std::vector<std::string>{"flow: session cancelled"});
    const size_t polls = graph.seen("POST device/login_status").size();
    // Three polling intervals, in which a cancelled login must send nothing.
    run(3000);
    EXPECT_EQ(graph.seen("POST device/login_status").size(), polls);
    EXPECT_FALSE(fb().loggedIn());
    // With the panel gone the key is the screen's again.
    EXPECT_TRUE(rt().device().dispatchBackKey());
    EXPECT_EQ(screenBacks, 1);
}

TEST_F(FacebookBridge, OpenShowsTheVerificationAddressUnderTheDriversUrls) {
    graph.script("POST device/login", {ScriptedGraph::deviceCode(1)});
    graph.script("POST device/login_status", {ScriptedGraph::loginError(FB_PENDING)});
    fb().login(APP, logger("flow"), PERMS);
    run(1200);
    std::ostringstream out;
    Driver driver(rt(), out);
    // Empties the list of opened addresses, so the answer after the tap holds only what the tap
    // opened.
    driver.execute("events", false); // clear
    auto tapped = driver.execute("tap fbOpen", false);
    ASSERT_TRUE(tapped && (*tapped)["ok"] == true) << tapped->dump();
    auto events = driver.execute("events", false);
    // Exactly one address, and not one under the www address set in SetUp(), so the verification
    // page is not built from that setting.
    EXPECT_EQ((*events)["urls"], nlohmann::json::array({"https://www.facebook.com/device"}));
    auto dump = driver.execute("dump", false)->dump();
    EXPECT_NE(dump.find("WXYZ-1234"), std::string::npos); // the code in large letters
    EXPECT_TRUE(shown("fbOpen"));                         // still waiting for the user
}

TEST_F(FacebookBridge, ALoginDuringADeviceLoginHandsItsEventToTheNewHandler) {
    // One poll is due at 1 s and one at 2 s. The second login comes at 1.1 s, between them, so the
    // token arrives for a device login that "home" began and "invite" has taken over; "home" hears
    // nothing.
    graph.script("POST device/login", {ScriptedGraph::deviceCode(1)});
    graph.script("POST device/login_status", {ScriptedGraph::loginError(FB_PENDING), ScriptedGraph::token()});
    fb().login(APP, logger("home"), PERMS);
    run(1100);
    fb().login(APP, logger("invite"), PERMS);
    run(2000);
    EXPECT_EQ(graph.seen("POST device/login").size(), 1u); // no second one
    EXPECT_EQ(log, std::vector<std::string>{"invite: session login"});
}

TEST_F(FacebookBridge, AHeldTokenAnswersTheNextLoginInTheNextFrame) {
    loggedIn();
    // No network is needed with a token held, yet the event still waits for the next frame, so
    // callers may rely on login() returning before their handler runs.
    fb().login(APP, logger("sweep"), PERMS);
    EXPECT_TRUE(log.empty());
    run(Driver::FRAME_MS);
    EXPECT_EQ(log, std::vector<std::string>{"sweep: session login"});
    EXPECT_EQ(graph.seen("POST device/login").size(), 1u); // only the first login asked
}

// ---------- routing ----------

TEST_F(FacebookBridge, EventsGoToTheHandlerOfTheirLoginOrCall) {
    // The handlers are named by letters, and each answer body names its path, so a log line shows
    // both who got an event and which call it belongs to.
    struct Case {
        const char* name;
        std::vector<std::string> ops; // "login X" or "get PATH"
        std::vector<std::string> expected;
    } cases[] = {
        {"one flow", {"login A", "get one"}, {"A: session login", R"(A: request {"p":"one"})"}},
        {"the most recent login takes over the calls after it",
         {"login A", "get one", "login B", "get two"},
         {"A: session login", R"(A: request {"p":"one"})", "B: session login", R"(B: request {"p":"two"})"}},
        {"a call before any new login goes to the last one",
         {"login A", "login B", "get one", "get two"},
         {"A: session login", "B: session login", R"(B: request {"p":"one"})", R"(B: request {"p":"two"})"}},
    };
    // One scripted reply serves every later request for the path as well; several cases ask for
    // the same one.
    graph.script("GET one", {{200, R"({"p":"one"})"}});
    graph.script("GET two", {{200, R"({"p":"two"})"}});
    loggedIn();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        // All operations run in one go, before any frame. In "login A, get one, login B, get two"
        // the first call is still unanswered when B logs in, so its answer reaches A only if the
        // call remembered its handler when it was made.
        for (const std::string& op : c.ops) {
            // The part after the space: "login A" gives the handler's name, "get one" the path.
            const std::string arg = op.substr(op.find(' ') + 1);
            if (op.rfind("login", 0) == 0)
                fb().login(APP, logger(arg), PERMS);
            else
                fb().request(arg);
        }
        run(200);
        // Sorting both sides means that this checks who got which event, not the order in which
        // they came.
        std::vector<std::string> got = log, want = c.expected;
        std::sort(got.begin(), got.end()); // answers may come in any order
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
    }
}

TEST_F(FacebookBridge, ALoginInsideAHandlerTakesOverTheCallsAfterItInThatHandler) {
    struct Case {
        const char* name;
        // Exactly one of the two login lines in the handler runs, which puts B's login before or
        // after the same call.
        bool loginFirst; // inside A's session event: login B, then the call; or the other way round
        std::vector<std::string> expected;
    } cases[] = {
        {"login, then a call", true, {"A: session login", "B: session login", R"(B: request {"p":"one"})"}},
        {"a call, then login", false, {"A: session login", R"(A: request {"p":"one"})", "B: session login"}},
    };
    graph.script("GET one", {{200, R"({"p":"one"})"}});
    loggedIn();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        fb().login(
            APP,
            [this, &c](const FacebookEvent& e) {
                log.push_back("A: " + phaseOf(e));
                // A may get the answer to its own call too. Without this return that answer would
                // start another login and another call, and so on without end.
                if (e.type != FacebookEvent::Type::Session) return;
                if (c.loginFirst) fb().login(APP, logger("B"), PERMS);
                // In the first case B's session event is still to come when the call is made, and
                // the answer must go to B all the same: the login() call itself switches the
                // handler, not its event.
                fb().request("one");
                if (!c.loginFirst) fb().login(APP, logger("B"), PERMS);
            },
            PERMS);
        run(200);
        std::vector<std::string> got = log, want = c.expected;
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
    }
}

TEST_F(FacebookBridge, TwoDeletionsLoggingInBackToBackEachDeleteTheirOwnRequest) {
    graph.script("DELETE 111", {{200, R"({"success":true})"}});
    graph.script("DELETE 222", {{200, R"({"success":true})"}});
    loggedIn();
    // Each deletion's answer comes back to its own handler too: the call is made while that
    // handler has the event.
    auto deletion = [this](const std::string& id) {
        // The second login is made before the first has had its event, so "222" is the latest
        // handler when 111's event is delivered. If the call inside it went by the latest login,
        // its answer would be logged as "222 deleted" and 111 would have no line.
        fb().login(
            APP,
            [this, id](const FacebookEvent& e) {
                // Only a finished login may delete; a session event with the phase "cancelled" or
                // "failed" sends nothing.
                if (e.type == FacebookEvent::Type::Session && e.phase == "login")
                    fb().request("/" + id, "DELETE");
                if (e.type == FacebookEvent::Type::Request)
                    log.push_back(id + (e.isError ? " error" : " deleted"));
            },
            PERMS);
    };
    deletion("111");
    deletion("222");
    run(300);
    EXPECT_EQ(graph.seen("DELETE 111").size(), 1u);
    EXPECT_EQ(graph.seen("DELETE 222").size(), 1u);
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, (std::vector<std::string>{"111 deleted", "222 deleted"}));
}

// ---------- graph calls ----------

TEST_F(FacebookBridge, TheTokenGoesInTheQueryForGetAndDeleteAndInTheFormForPost) {
    // Query and form are compared as whole multimaps, so a parameter too many or a token sent
    // twice fails. The cases also cover the ways of writing a call: an empty method means GET, a
    // leading slash makes no difference, and a path may bring its own query, to which the token is
    // added.
    struct Case {
        std::string path, method;
        FacebookParams params;
        const char* seenAs; // "METHOD path" at the server
        std::multimap<std::string, std::string> query, form;
    } cases[] = {
        {"me?fields=id,name", "", {}, "GET me", {{"fields", "id,name"}, {"access_token", TOKEN}}, {}},
        {"/me/apprequests?app_id=1",
         "GET",
         {},
         "GET me/apprequests",
         {{"app_id", "1"}, {"access_token", TOKEN}},
         {}},
        {"me/likes/2000",
         "",
         {{"limit", "1"}},
         "GET me/likes/2000",
         {{"limit", "1"}, {"access_token", TOKEN}},
         {}},
        {"/123_456", "DELETE", {}, "DELETE 123_456", {{"access_token", TOKEN}}, {}},
        {"/me/feed",
         "POST",
         {{"name", "Tidewell"}, {"caption", "ตอนนี้คุณ {*actor*} & co=1"}},
         "POST me/feed",
         {},
         {{"name", "Tidewell"}, {"caption", "ตอนนี้คุณ {*actor*} & co=1"}, {"access_token", TOKEN}}},
    };
    for (const char* p :
         {"GET me", "GET me/apprequests", "GET me/likes/2000", "DELETE 123_456", "POST me/feed"}) {
        std::string s = p;
        graph.script(s, {{200, R"({"id":"1"})"}});
    }
    loggedIn();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + c.method);
        log.clear();
        // Counted first so that the check below proves the call caused exactly one request; it
        // also makes the back() reads valid.
        const size_t before = graph.seen(c.seenAs).size();
        fb().request(c.path, c.method, c.params);
        run(100);
        auto seen = graph.seen(c.seenAs);
        ASSERT_EQ(seen.size(), before + 1);
        EXPECT_EQ(seen.back().query, c.query);
        // Empty for GET and DELETE. For POST the query is empty instead, which keeps the token out
        // of the address, and the Thai text with its & and braces must survive the form encoding.
        EXPECT_EQ(seen.back().form, c.form);
        EXPECT_EQ(log, std::vector<std::string>{R"(setup: request {"id":"1"})"});
    }
}

TEST_F(FacebookBridge, HostileOrFailedAnswersSetTheErrorFlag) {
    // The error flag goes by the content as well as the status: a 200 with an error object, HTML
    // or nothing in it is an error, and so is a 400 whose JSON looks like an answer. A plain list
    // is a valid answer.
    struct Case {
        const char* name;
        Reply reply;
        bool error;
    } cases[] = {
        {"an answer", {200, R"({"data":[]})"}, false},
        {"a list", {200, R"([1,2])"}, false},
        {"an error object", {200, R"({"error":{"message":"no","code":100}})"}, true},
        {"an error status", {400, R"({"id":"1"})"}, true},
        {"HTML", {200, "<html><body>Sorry, something went wrong.</body></html>", "text/html"}, true},
        {"100,000-deep JSON", {200, std::string(100000, '[') + std::string(100000, ']')}, true},
        {"empty", {200, ""}, true},
        {"a stall past the time-out", {200, "{}", "application/json", "", 3000}, true},
    };
    loggedIn();
    // Must stay below the 3000 ms stall of the last case, so that the call times out, and below
    // the 5000 that run() may wait, so that the time-out is reported within the run.
    rt().http().setTimeoutMs(400);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Scripting the path again puts this case's reply in place of the one before.
        graph.script("GET me", {c.reply});
        log.clear();
        // Starts as "no error", so a missing answer could look like a good one; the log check
        // catches that.
        bool error = false;
        fb().login(
            APP,
            [&](const FacebookEvent& e) {
                // Made while the handler has its session event, so the answer comes back to this
                // handler. It writes to variables of this pass, and the run below has to bring the
                // answer before they go.
                if (e.type == FacebookEvent::Type::Session) fb().request("me");
                if (e.type == FacebookEvent::Type::Request) {
                    log.push_back("answered");
                    error = e.isError;
                }
            },
            PERMS);
        run(200);
        EXPECT_EQ(log, std::vector<std::string>{"answered"}); // one answer, no hang
        EXPECT_EQ(error, c.error);
    }
}

TEST_F(FacebookBridge, CallsWithoutATokenOrToAnUnknownMethodAreErrorsWithoutARequest) {
    // Called with neither a token nor a handler. What proves that it went nowhere is the server,
    // which must have seen no GET me at the end.
    fb().request("me");
    loggedIn();
    fb().login(APP, logger("flow"), PERMS);
    // A token is held here, so it is the method alone that makes this an error.
    fb().request("me", "PATCH");
    run(100);
    EXPECT_EQ(log, (std::vector<std::string>{"flow: session login", "flow: request error "}));
    EXPECT_TRUE(graph.seen("GET me").empty());
    EXPECT_TRUE(graph.seen("PATCH me").empty());
}

TEST_F(FacebookBridge, APictureUnderTheGraphBaseCarriesTheTokenAndFollowsItsRedirect) {
    // The redirect leads to an address that is also under the Graph base. That makes the last
    // check strict: the followed request must not get the token even though a direct download from
    // there would.
    graph.script("GET 42/picture", {{302, "", "text/html", graph.base() + "img/42.png"}});
    graph.script("GET img/42.png", {{200, "PNGDATA", "image/png"}});
    std::vector<HttpResult> got;
    auto fetch = [&] {
        // The same address is fetched before and after the login, so the token is the only
        // difference between the two requests.
        rt().http().download(graph.base() + "42/picture?width=100&height=100", "42.png",
                             [&](const HttpResult& r) { got.push_back(r); });
        run(100);
    };
    fetch(); // before a login: no token
    loggedIn();
    fetch();
    ASSERT_EQ(got.size(), 2u);
    auto asked = graph.seen("GET 42/picture");
    ASSERT_EQ(asked.size(), 2u);
    // A parameter that was not sent reads as an empty string.
    EXPECT_EQ(asked[0].q("access_token"), "");
    EXPECT_EQ(asked[1].q("access_token"), TOKEN);
    // Adding the token must leave the query that the address already had as it was.
    EXPECT_EQ(asked[1].q("width"), "100");
    for (const auto& r : got) {
        EXPECT_FALSE(r.error) << r.errorText;
        // The result names a file, and its content shows that the redirect was followed to the
        // picture and that its empty body was not saved.
        std::ifstream in(r.file);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "PNGDATA");
    }
    for (const auto& s : graph.seen("GET img/42.png"))
        EXPECT_EQ(s.q("access_token"), ""); // not handed on to the picture's host
}

TEST_F(FacebookBridge, AnAnswerWithError190DropsTheTokenSoTheNextLoginAsksAgain) {
    // What counts is the top-level code in the JSON error: 190 drops the token with status 400 and
    // with 200 alike, while other codes, a 190 found only as a subcode, or a 401 page that
    // mentions it do not.
    struct Case {
        const char* name;
        Reply reply;
        bool dropped;
    } cases[] = {
        {"190, status 400", ScriptedGraph::graphError(190), true},
        {"190 with a subcode, status 200",
         {200,
          R"({"error":{"message":"Session has expired","type":"OAuthException","code":190,"error_subcode":463}})"},
         true},
        {"another error", ScriptedGraph::graphError(100), false},
        {"a missing permission", ScriptedGraph::graphError(200), false},
        {"190 only as a subcode", {400, R"({"error":{"code":102,"error_subcode":190}})"}, false},
        {"an HTML error page", {401, "<html>190</html>", "text/html"}, false},
        {"an answer", {200, R"({"id":"1001"})"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown(); // a fresh runtime and its own server
        SetUp();
        // As in the login table, a server for this pass only, so that the count of device logins
        // starts at zero.
        ScriptedGraph graph;
        fb().configure({.graphBase = graph.base(), .clientToken = "CT42"});
        graph.script("POST device/login", {ScriptedGraph::deviceCode(1)});
        graph.script("POST device/login_status", {ScriptedGraph::token(TOKEN)});
        fb().login(APP, logger("setup"), PERMS);
        run(1100);
        ASSERT_TRUE(fb().loggedIn());
        graph.script("GET me", {c.reply});
        fb().request("me");
        run(100);
        EXPECT_EQ(fb().loggedIn(), !c.dropped);
        log.clear();
        fb().login(APP, logger("next"), PERMS);
        // Long enough for a kept token to answer in the next frame, and for a new device login to
        // show its code, but short of that login's first poll at 1 s, so the log is still empty in
        // that case.
        run(100);
        // A dropped token: a new device login with its panel; a kept one: "login" at once.
        EXPECT_EQ(graph.seen("POST device/login").size(), c.dropped ? 2u : 1u);
        EXPECT_EQ(shown("fbUserCode"), c.dropped);
        EXPECT_EQ(log,
                  c.dropped ? std::vector<std::string>{} : std::vector<std::string>{"next: session login"});
    }
}

TEST_F(FacebookBridge, ALateRefusalOfTheOldTokenLeavesTheNewOneAlone) {
    loggedIn();
    Reply late = ScriptedGraph::graphError(190);
    // Holds the answer back long enough for a whole new login to take place before it arrives.
    late.stallMs = 1500;
    graph.script("GET slow", {late});
    // The first call is refused, which drops the old token; the second, at the end of the test, is
    // answered normally.
    graph.script("GET me", {ScriptedGraph::graphError(190), {200, R"({"id":"1001"})"}});
    fb().request("slow");
    fb().request("me");
    // Frames that barely wait for the network, so the slow answer stays on its way.
    auto until = [&](const std::function<bool()>& done) {
        // Up to 3000 rounds of a short wait each, so the loop gives up in the end. The virtual
        // clock still moves a full frame per round, which lets the new login's 1 s interval pass
        // quickly.
        for (int i = 0; i < 3000 && !done(); ++i) {
            rt().pollIo(2);
            rt().step(Driver::FRAME_MS);
        }
        return done();
    };
    ASSERT_TRUE(until([&] { return !fb().loggedIn(); }));
    // A second, different token, so the last check can tell which one is in use.
    graph.script("POST device/login_status", {ScriptedGraph::token("EAAnewTOKEN7")});
    fb().login(APP, logger("again"), PERMS);
    ASSERT_TRUE(until([&] { return fb().loggedIn(); }));
    // Guards the test itself: the slow call must have reached the server and still be unanswered
    // once the new token is held. Otherwise the refusal would have come before the new login and
    // nothing would be tested.
    ASSERT_TRUE(graph.seen("GET slow").size() == 1 && rt().ioBusy()) << "the slow answer came too soon";
    // Waits for the late refusal to arrive. It belongs to the old token, so the login must survive
    // it.
    ASSERT_TRUE(until([&] { return !rt().ioBusy(); }));
    EXPECT_TRUE(fb().loggedIn());
    fb().request("me");
    run(100);
    EXPECT_EQ(graph.seen("GET me").back().q("access_token"), "EAAnewTOKEN7");
}

TEST_F(FacebookBridge, TheTokenGoesOnlyToAddressesUnderTheGraphBase) {
    ScriptedGraph campaign; // another host: the campaign's own pictures
    loggedIn();
    const std::string base = graph.base() + "v19.0/"; // a versioned base: the host serves more than it
    // Changes the base while a token is held. The token is kept, as the first case below shows,
    // and from here on only addresses below v19.0/ may carry it.
    fb().configure({.graphBase = base, .clientToken = "CT42"});
    // Both servers answer the same paths, so a case fails because of the token and not because of
    // a missing page.
    for (ScriptedGraph* server : {&graph, &campaign})
        for (const char* path :
             {"GET v19.0/42/picture", "GET images/share/100x100.jpg", "GET pictures/w1.jpg"})
            server->script(path, {{200, "JPEG", "image/jpeg"}});
    // In the last case the base stands inside another host's query. A test for "contains the base"
    // would send the token there; only a comparison from the start of the address keeps it back.
    struct Case {
        const char* name;
        ScriptedGraph* server;
        std::string url;
        const char* seenAs;
        bool token;
    } cases[] = {
        {"under the base", &graph, base + "42/picture?width=100", "GET v19.0/42/picture", true},
        {"the base's host, outside its path", &graph, graph.base() + "images/share/100x100.jpg",
         "GET images/share/100x100.jpg", false},
        {"another host, the same path", &campaign, campaign.base() + "v19.0/42/picture",
         "GET v19.0/42/picture", false},
        {"the base inside the address", &campaign, campaign.base() + "pictures/w1.jpg?from=" + base,
         "GET pictures/w1.jpg", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool done = false;
        rt().http().download(c.url, "picture.jpg", [&](const HttpResult&) { done = true; });
        run(100);
        ASSERT_TRUE(done);
        auto seen = c.server->seen(c.seenAs);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back().q("access_token"), c.token ? TOKEN : "");
        // Searches the raw request target too, so the token is found even under another parameter
        // name.
        EXPECT_EQ(seen.back().target.find(TOKEN) != std::string::npos, c.token) << seen.back().target;
    }
}

TEST_F(FacebookBridge, TheTokenIsInNoEventOpenedAddressOrDriverAnswer) {
    // The calls fail on purpose, so that the event texts checked below include those of errors.
    graph.script("GET me", {ScriptedGraph::graphError(190)});
    graph.script("POST me/feed", {{500, "<html>oops</html>", "text/html"}});
    loggedIn();
    std::ostringstream out;
    Driver driver(rt(), out);
    std::vector<std::string> texts;
    fb().login(
        APP, [&](const FacebookEvent& e) { texts.push_back(e.phase + e.response); }, PERMS);
    fb().request("me");
    fb().request("me/feed", "POST", {{"message", "hi"}});
    // A connection that cannot be made, so a transport failure has also happened before the driver
    // is asked for its state.
    rt().http().get("http://127.0.0.1:1/unreachable", [](const HttpResult&) {});
    // Opens an address, which then appears in the driver's "events" answer.
    fb().dialog("apprequests", {{"title", "t"}});
    run(200);
    for (const char* cmd : {"state", "events", "dump"})
        texts.push_back(driver.execute(cmd, false)->dump());
    texts.push_back(out.str());
    // Three driver answers and the driver's output make four texts, so at least two events must
    // have come in. Without this the search could pass on next to nothing.
    EXPECT_GE(texts.size(), 6u);
    for (const std::string& t : texts)
        EXPECT_EQ(t.find(TOKEN), std::string::npos) << t;
}

// ---------- the dialog ----------

struct Opened {
    std::string url;
    std::map<std::string, std::string> query;
};

// Takes the addresses off the device's list, so the next call sees only what was opened since.
// With none opened it returns empty strings, which callers notice as an empty redirect. Of several
// addresses only the last is parsed.
Opened lastOpened(Runtime& rt) {
    auto urls = rt.device().takeUrls();
    Opened o;
    if (urls.empty()) return o;
    o.url = urls.back();
    httplib::Params params;
    // Splits and decodes the part after the question mark, so the tests compare plain text and not
    // percent codes.
    httplib::detail::parse_query_text(o.url.substr(o.url.find('?') + 1), params);
    for (auto& [k, v] : params)
        o.query[k] = v;
    return o;
}

// GETs an address with a plain client, as the browser would after the dialog, while the game's
// loop polls (without moving its clock).
httplib::Result browse(const std::string& redirect, const std::string& rest) {
    // The listener is served by the same loop that the test drives, so a client that simply
    // blocked would wait for an answer nobody was sending. Since the clock does not move, the
    // dialog's event still needs a run() afterwards.
    return testing_support::browse(redirect, rest, [] { platform::rt().pollIo(0); });
}

// A local process on the listener's port, sending what it likes when it likes.
class RawClient {
  public:
    explicit RawClient(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The system completes a connection to a listening port before the program accepts it, so
        // this succeeds without a frame having run.
        connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RawClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    bool connected() const { return connected_; }
    // The listener may already have closed its end. The flag turns the signal that would then end
    // the test process into an ordinary error, which is ignored on purpose.
    void send(const std::string& data) { (void)!::send(fd_, data.data(), data.size(), MSG_NOSIGNAL); }
    // What the listener sent until it closed the connection; nullopt while it is still open
    // (waiting up to waitMs of real time for the close).
    std::optional<std::string> closedWith(int waitMs = 0) {
        std::string got;
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            // Nothing to read within the wait means that the connection is still open. The wait
            // starts anew after each piece received, and with 0 it only looks.
            if (::poll(&p, 1, waitMs) <= 0) return std::nullopt;
            char buf[4096];
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            // Zero is an orderly close and a negative value a broken connection; both count as
            // closed. An empty string therefore means that the listener hung up without a word.
            if (n <= 0) return got;
            got.append(buf, static_cast<size_t>(n));
        }
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
};

TEST_F(FacebookBridge, TheDialogOpensInTheBrowserAndItsRedirectIsTheResult) {
    loggedIn();
    fb().login(APP, logger("invite"), PERMS);
    fb().dialog("apprequests", {{"title", "Invite your friends to get 1,000 coins!"},
                                {"message", "Check this out my friend, I really enjoy playing it!"}});
    // Read with no frame in between: the address is opened inside dialog() itself.
    Opened o = lastOpened(rt());
    // Searching backwards from position 0 tests for a prefix. It fixes the app id as the first
    // parameter, the caller's own after it, and a space as %20.
    EXPECT_EQ(
        o.url.rfind(
            "https://www.facebook.test/dialog/apprequests?app_id=1000000000000001&title=Invite%20your", 0),
        0u)
        << o.url;
    EXPECT_EQ(o.query["title"], "Invite your friends to get 1,000 coins!");
    EXPECT_EQ(o.query["message"], "Check this out my friend, I really enjoy playing it!");
    const std::string redirect = o.query["redirect_uri"];
    // A path no other page can guess: 32 hex digits.
    const auto [port, nonce] = ScriptedGraph::loopback(redirect);
    EXPECT_GT(port, 0) << redirect;
    // A slash, 32 digits and a closing slash make 34 characters.
    EXPECT_EQ(nonce.size(), 34u) << redirect;
    // From index 1, after the first slash, the first character that is not a hex digit has to be
    // the closing slash at index 33.
    EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef", 1), 33u) << redirect;
    EXPECT_EQ(nonce.back(), '/');
    // A second without an answer from the browser brings no dialog event, only the session one.
    run(1000);
    EXPECT_EQ(log, std::vector<std::string>{"invite: session login"});
    EXPECT_FALSE(rt().ioBusy()); // the driver's wait does not wait for a browser

    // Another page guessing the port gets nothing in.
    auto stray = browse(redirect.substr(0, redirect.find('/', 8)) + "/", "?request=666&to%5B0%5D=999");
    ASSERT_TRUE(stray);
    // A wrong path is refused without ending the dialog: the log does not grow, and the true
    // redirect still works afterwards.
    EXPECT_EQ(stray->status, 404);
    run(100);
    EXPECT_EQ(log.size(), 1u);

    auto page = browse(redirect, "?request=1234&to%5B0%5D=111&to%5B1%5D=222");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("close this window"), std::string::npos);
    run(Driver::FRAME_MS * 2);
    const std::string path = redirect.substr(redirect.find('/', 8));
    // The result is the path and query just as the browser sent them, still percent-encoded;
    // decoding is left to the receiver.
    EXPECT_EQ(log.back(), "invite: dialog " + path + "?request=1234&to%5B0%5D=111&to%5B1%5D=222");
    // No port means that no dialog is waiting.
    EXPECT_EQ(fb().dialogPort(), 0);
    EXPECT_FALSE(browse(redirect, "?again=1")); // one result, then closed
    run(100);
    EXPECT_EQ(log.size(), 2u);
}

TEST_F(FacebookBridge, ADialogLeftTenMinutesEndsWithAnEmptyResult) {
    fb().login(APP, logger("invite"), PERMS); // a failed login still lets the dialog open
    fb().dialog("apprequests", {{"title", "t"}, {"message", "m"}});
    const std::string redirect = lastOpened(rt()).query["redirect_uri"];
    ASSERT_FALSE(redirect.empty());
    // Stops one second short of the ten minutes; the next run ends 0.1 s past them. The dialog
    // must give nothing before the limit and exactly one event after it.
    run(10 * 60 * 1000 - 1000);
    // Counts entries that equal the whole string, so only an empty result matches. The log also
    // holds the session event, which is why it is not compared whole.
    EXPECT_EQ(std::count(log.begin(), log.end(), "invite: dialog "), 0);
    run(1100);
    EXPECT_EQ(std::count(log.begin(), log.end(), "invite: dialog "), 1);
    EXPECT_FALSE(browse(redirect, "?request=1")); // the listener is gone
}

TEST_F(FacebookBridge, ASecondDialogEndsTheFirstEmpty) {
    loggedIn();
    fb().login(APP, logger("first"), PERMS);
    fb().dialog("apprequests", {});
    // The first dialog is still open while the handler changes. Its empty result must go to
    // "first", which was current when that dialog was opened.
    fb().login(APP, logger("second"), PERMS);
    fb().dialog("apprequests", {});
    // Two addresses have been opened by now; this is the second dialog's, as the first one's
    // listener is to be gone.
    const std::string redirect = lastOpened(rt()).query["redirect_uri"];
    ASSERT_TRUE(browse(redirect, "?request=9&to%5B0%5D=1"));
    run(100);
    const std::string path = redirect.substr(redirect.find('/', 8));
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, (std::vector<std::string>{"first: dialog ", "first: session login",
                                             "second: dialog " + path + "?request=9&to%5B0%5D=1",
                                             "second: session login"}));
}

// Any local process can reach the listener. One that trickles its request is dropped 5 s after it
// connected, however often it sends; hostile heads are answered and dropped; and while any number
// of them stall, the browser's redirect is answered at once.
TEST_F(FacebookBridge, StalledConnectionsNeitherOutliveTheirDeadlineNorKeepTheBrowserWaiting) {
    // Nothing is scripted for this login and its outcome does not matter here; it only makes
    // "invite" the handler of the dialog.
    fb().login(APP, logger("invite"), PERMS);
    fb().dialog("apprequests", {});
    const std::string redirect = lastOpened(rt()).query["redirect_uri"];
    const int port = fb().dialogPort();
    ASSERT_GT(port, 0);

    RawClient trickler(port);
    ASSERT_TRUE(trickler.connected());
    // A request line that has only begun, so the listener has something to read but nothing to
    // answer.
    trickler.send("GET /");
    // One frame for the listener to accept the connection; the 5 s count from about here.
    run(Driver::FRAME_MS);
    run(4000);
    trickler.send("x"); // a byte every 4 s
    // About 4.9 s after connecting. The byte sent at 4 s must not have started the time again,
    // which the next run shows by passing 5 s.
    run(900);
    EXPECT_FALSE(trickler.closedWith()) << "dropped before its 5 s";
    run(200);
    // Closed with nothing sent: a request that was never finished gets no answer. The 500 ms are
    // real time, for the close to reach this end.
    EXPECT_EQ(trickler.closedWith(500), "") << "still held 5.1 s after it connected";

    struct Hostile {
        const char* what;
        std::string head;
        const char* status;
    } hostile[] = {
        {"not a GET", "POST " + redirect + " HTTP/1.1\r\n\r\n", "HTTP/1.1 400 "},
        {"no HTTP version", "GET " + redirect + "\r\n\r\n", "HTTP/1.1 400 "},
        {"a head without end", "GET /" + std::string(20000, 'a'), "HTTP/1.1 431 "},
    };
    // A new connection for each case, as the listener closes it after answering. The dialog has to
    // outlive all three, since its redirect is still used below.
    for (const Hostile& h : hostile) {
        SCOPED_TRACE(h.what);
        RawClient c(port);
        c.send(h.head);
        run(Driver::FRAME_MS * 2);
        const auto answer = c.closedWith(500);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->rfind(h.status, 0), 0u) << *answer;
    }

    // More stalled connections than the listener keeps at once, then the browser.
    std::vector<std::unique_ptr<RawClient>> stalled;
    for (size_t i = 0; i < 40; ++i) {
        stalled.push_back(std::make_unique<RawClient>(port));
        // The right path, but without the end of the request, so none of these may count as the
        // browser's answer.
        stalled.back()->send("GET " + redirect.substr(redirect.find('/', 8)));
        rt().pollIo(0); // taken off the socket's short backlog, as the loop does every frame
    }
    run(Driver::FRAME_MS);
    // Answered although the 40 stalled clients came first and the clock has moved only a frame, so
    // none of them has reached its 5 s deadline.
    auto page = browse(redirect, "?request=7&to%5B0%5D=8");
    ASSERT_TRUE(page) << "the browser waited behind the stalled connections";
    EXPECT_EQ(page->status, 200);
    run(Driver::FRAME_MS * 2);
    const std::string path = redirect.substr(redirect.find('/', 8));
    EXPECT_EQ(log.back(), "invite: dialog " + path + "?request=7&to%5B0%5D=8");
    for (auto& c : stalled)
        EXPECT_TRUE(c->closedWith(500)); // the listener is closed with its result, and they with it
}

} // namespace
