// The game's own Facebook flows against the development server's Facebook (in this process, on a
// loopback port): a device login approved on its device page, the member sync, an invitation sent
// from the request dialog, and the invited member's next play crediting its sender.
#include "server/ServerHarness.h"
#include "support/Browser.h"
#include "support/Fixture.h"
#include "support/ScriptedGraph.h"

#include "app/appData.h"
#include "app/facebook.h"
#include "app/invitation.h"
#include "app/loading.h"
#include "app/screen.h"

#include "platform/core/Objects.h"
#include "platform/net/Facebook.h"
#include "platform/net/Http.h"
#include "platform/window/Driver.h"

#include <chrono>
#include <thread>

using namespace platform;
using namespace server_testing;

namespace {

constexpr const char* A = "1001";
constexpr const char* B = "1002";

class FacebookAgainstDevServer : public ServerHarness {
  protected:
    void SetUp() override {
        ServerHarness::SetUp();
        json c = json::parse(TEST_CAMPAIGN);
        c["facebook"] = {{"users",
                          {{{"id", A}, {"name", "Somchai Jaidee"}, {"first_name", "Somchai"}},
                           {{"id", B}, {"name", "Malee Srisuk"}, {"first_name", "Malee"}}}},
                         {"device_login", {{"ending", "page"}, {"interval", 1}}}};
        startServer(c.dump());
    }
    void TearDown() override {
        runtime.reset();
        client.reset();
        ServerHarness::TearDown();
    }
    std::string host() const { return "http://127.0.0.1:" + std::to_string(srv->port()) + "/"; }

    // A new launch of the game: nothing of Facebook held.
    void launch() {
        runtime.reset();
        auto o = testing_support::headlessOptions();
        o.device = *deviceProfile("iphone5");
        runtime = std::make_unique<Runtime>(o);
        app::Settings s;
        s.HOST = host();
        s.KEYMD5 = KEY;
        s.force = FORCE;
        s.appId = APP_ID;
        s.fb_client_token = CLIENT_TOKEN;
        s.graph_base = host() + "graph/";
        s.fb_www = host() + "www/";
        s.url_app = "https://apps.facebook.com/tidewell/";
        s.share_picture = host() + "images/share/100x100.jpg";
        app::createAppData("iPhone OS", rt().stage().width, rt().stage().height, s);
        rt().facebook().configure({.graphBase = s.graph_base, .www = s.fb_www, .clientToken = CLIENT_TOKEN});
        rt().scenes().define("home",
                             app::screen::scene({.top = app::screen::Top::HomeArt,
                                                 .messages = true,
                                                 .start = [this](app::screen::Entry& e) { home = e; }}));
        rt().scenes().gotoScene("home");
        rt().settle();
    }
    Runtime& rt() { return *runtime; }
    void run(double ms) {
        const double target = rt().now() + ms;
        while (rt().now() < target) {
            rt().pollIo(3000);
            rt().step(std::min(Driver::FRAME_MS, target - rt().now()));
        }
    }
    // The play button's flow, its login approved on the device page as `who`.
    void playAs(const std::string& who) {
        app::loading::showLoad(true);
        app::facebook::playFlow(home, [this] { ++playChecks; });
        run(1500); // the code, then the first "pending"
        auto code = findShown("fbUserCode").as<Text>();
        ASSERT_TRUE(code) << "no login panel";
        httplib::Client browser("127.0.0.1", srv->port());
        auto page = browser.Post("/www/device",
                                 "user_code=" + encode(code->text()) + "&as=" + who + "&action=approve",
                                 "application/x-www-form-urlencoded");
        ASSERT_TRUE(page);
        ASSERT_EQ(page->status, 200) << page->body;
        run(4000);
        ASSERT_TRUE(rt().facebook().loggedIn());
        ASSERT_EQ(app::appData().user_id, who);
    }
    // How many lines of the server's log hold text, waiting a little for the first: a worker writes
    // its line after it has sent the answer, so the game may hold the answer before the line.
    size_t logged(const std::string& text) {
        size_t n = 0;
        for (int tries = 0; tries < 200 && n == 0; ++tries) {
            if (tries) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            n = 0;
            for (const std::string& l : logs())
                n += l.find(text) != std::string::npos;
        }
        return n;
    }
    int playsOf(const std::string& fbid) {
        return std::stoi(checkgame(fbid).value("count", std::string("-1")));
    }

    std::unique_ptr<Runtime> runtime;
    app::screen::Entry home;
    int playChecks = 0;
};

TEST_F(FacebookAgainstDevServer, AnInvitationCreditsItsSenderAtTheFriendsNextPlay) {
    launch();
    playAs(A);
    EXPECT_EQ(playChecks, 1);
    for (auto& a : rt().device().takeAlerts())
        ADD_FAILURE() << a.message; // the story went up

    // The prompt's invitation: the dialog in the browser, two steps of it done by hand here.
    app::invitation::start();
    run(200);
    auto urls = rt().device().takeUrls();
    ASSERT_EQ(urls.size(), 1u);
    const std::string dialog = urls[0];
    ASSERT_EQ(dialog.rfind(host() + "www/dialog/apprequests?", 0), 0u) << dialog;
    httplib::Params q;
    httplib::detail::parse_query_text(dialog.substr(dialog.find('?') + 1), q);
    httplib::Client browser("127.0.0.1", srv->port());
    auto sent = browser.Post(
        "/www/dialog/apprequests",
        "app_id=" + encode(q.find("app_id")->second) + "&title=" + encode(q.find("title")->second) +
            "&message=" + encode(q.find("message")->second) +
            "&redirect_uri=" + encode(q.find("redirect_uri")->second) + "&from=" + A + "&to=" + B,
        "application/x-www-form-urlencoded");
    ASSERT_TRUE(sent);
    ASSERT_EQ(sent->status, 302) << sent->body;
    const std::string location = sent->get_header_value("Location");
    ASSERT_GT(testing_support::ScriptedGraph::loopback(location).first, 0) << location;
    // The browser follows it to the game's listener, which the game's loop reads.
    auto done = testing_support::browse(location, "", [this] { rt().pollIo(0); });
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, 200);
    run(1000);
    EXPECT_FALSE(app::loading::current()->isVisible);
    EXPECT_EQ(logged("POST /addinvitefriend.php 200 fbid=1001"), 1u);
    EXPECT_EQ(logged("1 invited"), 1u);
    const int before = playsOf(A); // what the campaign grants for sending the invitation is its own

    // The friend's next play sweeps the request: its sender is credited, the request deleted.
    launch();
    playAs(B);
    run(1000);
    EXPECT_EQ(playsOf(A), before + 1);
    for (auto& a : rt().device().takeAlerts())
        ADD_FAILURE() << a.message;

    EXPECT_EQ(logged("POST /updateinvitefriend.php 200 fbid=1001"), 1u);
    EXPECT_EQ(logged("DELETE /graph/"), 1u);
    // Nothing is left to sweep at the next play.
    app::facebook::sweep();
    run(1000);
    EXPECT_EQ(playsOf(A), before + 1);
}

} // namespace
