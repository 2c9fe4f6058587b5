// The development server's Facebook: the Graph API the game's bridge speaks, the web pages a browser
// sees, and invitations closing the loop into the campaign's plays.
#include "server/ServerHarness.h"

#include <regex>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace server_testing;

// The ids are text throughout, because the server sends them as JSON strings and the tests join
// them into paths, copy ids and post ids.
constexpr const char* A = "1001"; // likes the page, has every field
constexpr const char* B = "1002"; // no e-mail address, no birthday
constexpr const char* C = "1003";
constexpr const char* D = "1004";
constexpr const char* PAGE = "2002";
// What login() asks for unless a test narrows it. MeAnswersTheFieldsAskedAndGranted and
// FeedPostsAreKeptAndLogged pass shorter lists to see what a missing permission withholds.
constexpr const char* ALL_SCOPES = "publish_actions,email,user_likes,user_birthday";

// Builds the campaign's facebook section. The order of the users matters: with no login_as given,
// the first one, A, is whom a device login is approved as. An empty deviceLogin leaves every
// device setting at the server's default.
json facebookSection(const json& deviceLogin = json::object()) {
    return {{"users",
             {{{"id", A},
               {"name", "Somchai Jaidee"},
               {"first_name", "Somchai"},
               {"last_name", "Jaidee"},
               {"email", "somchai@example.com"},
               {"birthday", "05/14/1990"},
               {"gender", "male"},
               {"likes", {{{"id", PAGE}, {"name", "Moravel"}}}}},
              {{"id", B}, {"name", "สมหญิง รักบอล"}, {"first_name", "สมหญิง"}, {"last_name", "รักบอล"}},
              {{"id", C}, {"name", "Anan Wongsa"}},
              {{"id", D}, {"name", "Malee Srisuk"}}}},
            {"device_login", deviceLogin}};
}

// Replaces the whole facebook section of the test campaign and leaves the rest as it is, so a
// refusal in the FacebookConfig tests comes from the section passed in.
std::string campaignWith(const json& facebook) {
    json c = json::parse(TEST_CAMPAIGN);
    c["facebook"] = facebook;
    return c.dump();
}

// One HTTP answer in the forms the tests compare. Status 0 means no answer came, so a check for
// any real status fails too.
struct Answer {
    int status = 0;
    json body;        // the answer as JSON, discarded when it is not
    std::string text; // the answer as sent
    std::string location;
};

// Each test starts the server itself through startFacebook(), because the device login settings
// are part of the campaign. The helpers build on each other: get, postForm and del send, graph()
// adds the token, and login() runs a whole device login through deviceLogin(), answerOnPage() and
// poll().
class Facebook : public ServerHarness {
  protected:
    // The kept-alive connection goes first, so a server stopping has no idle connection to wait out.
    void TearDown() override {
        client.reset();
        ServerHarness::TearDown();
    }
    // May be called again within one test, as DeviceLoginEndsAsTheCampaignSays does for each case.
    // The old client is dropped first so the kept-alive connection does not hold up the server
    // being replaced.
    void startFacebook(const json& deviceLogin = json::object()) {
        client.reset();
        startServer(campaignWith(facebookSection(deviceLogin)));
        // One connection, so one worker: a request's log line is written before the next is read.
        // Without no-delay a form's body waits behind its headers for the server's delayed ACK.
        if (client) client->set_keep_alive(true), client->set_tcp_nodelay(true);
    }
    // Every line of the requests made so far: one more request, and all before it have been logged.
    std::vector<std::string> settledLogs() {
        // The answer does not matter here. The request only has to be read after the earlier ones
        // on the same connection, which is when their log lines are complete.
        client->Get("/graph/");
        return logs();
    }

    // Turns a missing answer into a recorded failure and an empty Answer, so callers need not test
    // the result before they look into it.
    Answer wrap(const httplib::Result& res) {
        Answer a;
        if (!res) {
            ADD_FAILURE() << "no answer";
            return a;
        }
        a.status = res->status;
        a.text = res->body;
        // With exceptions turned off, a page of HTML gives a discarded value instead of throwing,
        // so the same helper serves graph calls and web pages.
        a.body = json::parse(res->body, nullptr, false);
        a.location = res->get_header_value("Location");
        return a;
    }
    Answer get(const std::string& target) { return wrap(client->Get(target.c_str())); }
    Answer postForm(const std::string& target, const std::string& formBody) {
        return wrap(client->Post(target.c_str(), formBody, "application/x-www-form-urlencoded"));
    }
    Answer del(const std::string& target) { return wrap(client->Delete(target.c_str())); }

    // A graph call as the bridge makes it: the token in the query for GET and DELETE, in the form for POST.
    Answer graph(const std::string& method, const std::string& path, const std::string& token,
                 Fields params = {}) {
        // An empty token sends no access_token at all, which is how a test makes a call without
        // one, or puts the app's own token in params instead.
        if (!token.empty()) params.push_back({"access_token", token});
        std::string target = "/graph/" + path;
        if (method == "POST") return postForm(target, body(params));
        // The path may already carry a query: "me/apprequests?app_id=999" gets
        // "&access_token=...", while a plain "me" gets "?access_token=...".
        if (!params.empty()) target += (target.find('?') == std::string::npos ? "?" : "&") + body(params);
        return method == "DELETE" ? del(target) : get(target);
    }

    // The app's own credential, its id and client token joined by a bar. The device login calls
    // take this in place of a user token, and the calls about a user refuse it with error 190.
    std::string appToken() const { return std::string(APP_ID) + "|" + CLIENT_TOKEN; }
    // First step of a device login. The answer holds two codes: "code", which the device polls
    // with, and "user_code", which a person types on the device page. The token argument stays
    // empty because the app token is already among the fields.
    Answer deviceLogin(const std::string& scope = ALL_SCOPES) {
        return graph("POST", "device/login", "", {{"access_token", appToken()}, {"scope", scope}});
    }
    // Takes the device's "code", not the user code. Each call counts as a poll, so it can move a
    // login towards the ending the campaign sets, and a poll that returns a token uses the code
    // up.
    Answer poll(const std::string& code) {
        return graph("POST", "device/login_status", "", {{"access_token", appToken()}, {"code", code}});
    }
    // Plays the person at the device page: as is the id of the user to continue as, and action is
    // "approve" or "decline".
    Answer answerOnPage(const std::string& userCode, const std::string& as, const std::string& action) {
        return postForm("/www/device", body({{"user_code", userCode}, {"as", as}, {"action", action}}));
    }
    // A login approved on the device page as user: its token.
    std::string login(const std::string& user, const std::string& scope = ALL_SCOPES) {
        // The page is answered before the first poll, and that answer decides the user. A poll
        // alone would, by default, approve the login as the first user, whoever was wanted.
        Answer start = deviceLogin(scope);
        // EXPECT and not ASSERT, since a fatal assertion can only be used in a function returning
        // void. After a refused login the caller gets an empty token.
        EXPECT_EQ(start.status, 200) << start.text;
        const std::string code = start.body.value("code", "");
        EXPECT_EQ(answerOnPage(start.body.value("user_code", ""), user, "approve").status, 200);
        Answer done = poll(code);
        EXPECT_EQ(done.status, 200) << done.text;
        return done.body.value("access_token", "");
    }

    // Gives 0 when there is no error object or no subcode in it, so 0 never matches an expected
    // refusal. The object check comes first because indexing a const JSON value by a key it lacks
    // is not allowed.
    static int subcode(const Answer& a) {
        return a.body.is_object() && a.body.contains("error") ? a.body["error"].value("error_subcode", 0) : 0;
    }
    static int errorCode(const Answer& a) {
        return a.body.is_object() && a.body.contains("error") ? a.body["error"].value("code", 0) : 0;
    }

    // Reports an accepted invitation as the game does and returns the raw text, "Y" or "N". "Y"
    // does not prove that plays were credited, so tests check plays() as well.
    std::string updateInvite(const std::string& sender, const std::string& recipient,
                             const std::string& request) {
        return postText("updateinvitefriend.php", {{"fbid", sender},
                                                   {"friendid", recipient},
                                                   {"status", "1"},
                                                   {"full_request_id", request},
                                                   {"device", "22"}});
    }
    // The count comes back as text. A missing one reads "?", which equals no expected number.
    std::string plays(const std::string& fbid) { return checkgame(fbid).value("count", "?"); }

    // The query that opens the dialog page. Only the redirect varies, so
    // DialogRedirectsOnlyToLoopbackAndAnswersCancelAndEmptySends can blame a refusal on it.
    std::string dialogQuery(const std::string& redirect) {
        return body({{"app_id", APP_ID},
                     {"title", "Invite your friends to get 1,000 coins!"},
                     {"message", "Check this out my friend, I really enjoy playing it!"},
                     {"redirect_uri", redirect}});
    }
    // The dialog's form sent as a browser sends it, one "to" per ticked friend.
    Answer sendDialog(const std::string& from, const std::vector<std::string>& to,
                      const std::string& redirect = "http://127.0.0.1:9/",
                      const std::string& button = "send") {
        // Fields is an ordered list and not a map, so the same name can stand in it several times,
        // as the repeated "to" needs.
        Fields f = {{"app_id", APP_ID},
                    {"title", "Invite"},
                    {"message", "Play with me"},
                    {"redirect_uri", redirect},
                    {"from", from}};
        for (const std::string& t : to)
            f.push_back({"to", t});
        // A browser sends only the button that was pressed, so the field's name, "send" or
        // "cancel", tells the server which it was.
        f.push_back({button, "1"});
        return rawPost("/www/dialog/apprequests", body(f));
    }

    // httplib's client decodes a Location header as it reads it; what a browser follows is the
    // header as sent, so the dialog is read off the socket.
    Answer rawPost(const std::string& target, const std::string& formBody) {
        // Writes one request by hand and reads the answer to its end. It uses a connection of its
        // own, so the kept-alive client is left undisturbed.
        Answer a;
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(srv->port()));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ADD_FAILURE() << "cannot connect";
            if (fd >= 0) ::close(fd);
            return a;
        }
        // "Connection: close" makes the server end the connection after its answer, so the loop
        // below can read until nothing more comes without working out the body's length.
        // Content-Length must count the bytes of the encoded form.
        const std::string request =
            "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(srv->port()) +
            "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
            std::to_string(formBody.size()) + "\r\nConnection: close\r\n\r\n" + formBody;
        ::send(fd, request.data(), request.size(), 0);
        std::string reply;
        char buf[4096];
        // recv gives 0 when the server has closed and a negative number on an error; both end the
        // loop. An answer cut short before the end of its headers is caught by the check below.
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
            reply.append(buf, static_cast<std::size_t>(n));
        ::close(fd);
        const std::size_t headEnd = reply.find("\r\n\r\n");
        // Twelve characters are the least that hold a status: in "HTTP/1.1 302" the code sits at
        // positions 9 to 11, which is where it is read from.
        if (reply.size() < 12 || headEnd == std::string::npos) {
            ADD_FAILURE() << "no answer";
            return a;
        }
        a.status = std::stoi(reply.substr(9, 3));
        a.text = reply.substr(headEnd + 4);
        // Keeps the line break that ends the last header, so the search for the end of Location
        // succeeds even when Location comes last.
        const std::string head = reply.substr(0, headEnd + 2);
        if (std::size_t at = head.find("\r\nLocation: "); at != std::string::npos) {
            // Skips the 12 characters of the searched text: two for the line break and ten for
            // "Location: ". Searching with the line break in front matches only a header's start,
            // not the same words inside another header.
            at += 12;
            a.location = head.substr(at, head.find("\r\n", at) - at);
        }
        return a;
    }

    // Flattens a result into one string, each value followed by a bar and rows simply joined: two
    // rows of one column holding 0 give "0|0|", and no rows give an empty string.
    std::string sql(const std::string& query) {
        std::string out;
        for (const auto& row : dbRows(query))
            for (const std::string& v : row)
                out += v + "|";
        return out;
    }

    // Checks each settled log line against each secret. It belongs at the end of a test, after the
    // requests that carried the secrets.
    void expectNoSecretsLogged(const std::vector<std::string>& secrets) {
        for (const std::string& line : settledLogs())
            for (const std::string& s : secrets)
                if (!s.empty()) {
                    // An empty secret is skipped because an empty string is found at position 0 of
                    // every line, which would fail the test for nothing.
                    EXPECT_EQ(line.find(s), std::string::npos) << "a secret in the log: " << line;
                }
    }
};

TEST_F(Facebook, GraphCallsWithoutAValidTokenGetError190) {
    startFacebook();
    const std::string token = login(A);
    // The damaged and misplaced tokens below are built from this one. Were it empty, those cases
    // would be refused for having no token and would show nothing.
    ASSERT_FALSE(token.empty());
    ASSERT_EQ(graph("GET", "me", token).status, 200) << "the control: a valid token is answered";
    struct Case {
        const char* name;
        std::string method, target, formBody;
    };
    // The token belongs in the query for GET and DELETE and in the form for POST, and the two
    // device calls want the app's token. Each case breaks one of these rules, or sends something
    // that was never a token.
    const Case cases[] = {
        {"GET without a token", "GET", "/graph/me", ""},
        {"a token never given", "GET", "/graph/me?access_token=EAAG0123456789abcdef", ""},
        {"not a token at all", "GET", "/graph/me?access_token=%27%20OR%201%3D1", ""},
        {"the app's own credentials", "GET", "/graph/me?access_token=" + encode(appToken()), ""},
        {"POST with the token in the query, not the form", "POST", "/graph/me/feed?access_token=" + token,
         "message=hi"},
        {"DELETE without a token", "DELETE", "/graph/502000000000001", ""},
        {"GET of the requests with a damaged token", "GET",
         "/graph/me/apprequests?access_token=" + token + "0", ""},
        {"the likes check without a token", "GET", std::string("/graph/me/likes/") + PAGE, ""},
        {"a picture with a bad token", "GET", std::string("/graph/") + A + "/picture?access_token=EAAGx", ""},
        {"device/login without the app's client token", "POST", "/graph/device/login",
         "access_token=" + encode(std::string(APP_ID) + "|wrong") + "&scope=email"},
        {"device/login_status with a user token", "POST", "/graph/device/login_status",
         "access_token=" + token + "&code=00"},
    };
    for (const Case& c : cases) {
        // Names the failing case in the output; all cases share the same assertions, so the line
        // number alone would not tell which one failed.
        SCOPED_TRACE(c.name);
        Answer a = c.method == "POST"     ? postForm(c.target, c.formBody)
                   : c.method == "DELETE" ? del(c.target)
                                          : get(c.target);
        EXPECT_EQ(a.status, 400);
        EXPECT_EQ(errorCode(a), 190) << a.text;
        EXPECT_EQ(a.body["error"].value("type", ""), "OAuthException");
    }
    // The cases above sent the user token and the client token inside addresses as well as forms,
    // so this also covers log lines that show the address.
    expectNoSecretsLogged({token, CLIENT_TOKEN});
}

TEST_F(Facebook, DeviceLoginEndsAsTheCampaignSays) {
    // The subcodes an unfinished login answers with. TOKEN is not one of them: it marks a poll
    // that should succeed with status 200.
    constexpr int TOKEN = 0, PENDING = 1349174, SLOW = 1349172, DECLINED = 1349173, EXPIRED = 1349152;
    // The seconds count from the previous poll, not from the start: polls of 5 and then 30 seconds
    // happen 5 and 35 seconds after the login began.
    struct Poll {
        int secondsLater;
        int want;
    };
    struct Case {
        const char* name;
        json deviceLogin;
        std::vector<Poll> polls;
    };
    // With expires_in 30, the second poll at 35 seconds is expired. With polls 2 and expires_in
    // 10, the second poll would bring approval, but it comes at 15 seconds, so expiry wins. For
    // slow_down, an exact interval is enough, the first poll is never too soon, and the interval
    // is met again 5 seconds after a poll that was itself refused as too soon.
    const Case cases[] = {
        {"approved at the first poll by default", json::object(), {{0, TOKEN}}},
        {"approved at the third poll", {{"polls", 3}}, {{5, PENDING}, {5, PENDING}, {5, TOKEN}}},
        {"a code gives one token", json::object(), {{5, TOKEN}, {5, EXPIRED}}},
        {"expired at the second poll",
         {{"ending", "expire"}, {"polls", 2}},
         {{5, PENDING}, {5, EXPIRED}, {5, EXPIRED}}},
        {"declined at the first poll", {{"ending", "decline"}}, {{5, DECLINED}, {5, DECLINED}}},
        {"waits for the device page", {{"ending", "page"}}, {{5, PENDING}, {5, PENDING}, {5, PENDING}}},
        {"runs out after expires_in",
         {{"ending", "page"}, {"expires_in", 30}},
         {{5, PENDING}, {30, EXPIRED}}},
        {"out of time even when approval is due",
         {{"polls", 2}, {"expires_in", 10}},
         {{5, PENDING}, {10, EXPIRED}}},
        {"polled sooner than the interval",
         {{"ending", "page"}, {"slow_down", true}, {"interval", 5}},
         {{0, PENDING}, {1, SLOW}, {5, PENDING}, {4, SLOW}, {0, SLOW}}},
        {"polled at the interval",
         {{"polls", 2}, {"slow_down", true}, {"interval", 5}},
         {{0, PENDING}, {5, TOKEN}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The settings belong to the campaign, so each case needs a server started with its own.
        startFacebook(c.deviceLogin);
        // A fatal assertion inside a helper leaves only that helper. Without this check the test
        // would go on against a server that did not start.
        if (HasFatalFailure()) return;
        Answer start = deviceLogin();
        ASSERT_EQ(start.status, 200) << start.text;
        const std::string code = start.body.value("code", "");
        // The two codes differ in form: 32 hexadecimal digits for the device to send, and 8
        // characters for a person to type, without 0 and 1.
        EXPECT_TRUE(std::regex_match(code, std::regex("[0-9a-f]{32}"))) << code;
        EXPECT_TRUE(std::regex_match(start.body.value("user_code", ""), std::regex("[A-Z2-9]{8}")));
        EXPECT_EQ(start.body["verification_uri"],
                  "http://127.0.0.1:" + std::to_string(srv->port()) + "/www/device");
        // Settings the case leaves out must show the defaults, 420 seconds to expire and 5 between
        // polls.
        EXPECT_EQ(start.body["expires_in"], c.deviceLogin.value("expires_in", 420));
        EXPECT_EQ(start.body["interval"], c.deviceLogin.value("interval", 5));
        int n = 0;
        for (const Poll& p : c.polls) {
            // Moves the test's clock instead of waiting, so minutes of a login pass at once.
            clock += p.secondsLater;
            Answer a = poll(code);
            // Set after the poll so that the trace can include the answer's text.
            SCOPED_TRACE("poll " + std::to_string(++n) + ": " + a.text);
            if (p.want == TOKEN) {
                ASSERT_EQ(a.status, 200);
                // Approved as login_as, by default the first user.
                EXPECT_EQ(graph("GET", "me", a.body.value("access_token", "")).body.value("id", ""), A);
            } else {
                EXPECT_EQ(a.status, 400);
                EXPECT_EQ(subcode(a), p.want);
            }
        }
    }
}

TEST_F(Facebook, DeviceLoginRefusesWhatFacebookRefuses) {
    startFacebook();
    // The same subcode as an expired code, so a caller cannot tell a code that never existed from
    // one that ran out.
    EXPECT_EQ(subcode(poll("0123456789abcdef0123456789abcdef")), 1349152) << "a code never handed out";
    EXPECT_EQ(errorCode(deviceLogin("email;drop table")), 100) << "a scope that is no list of permissions";
    EXPECT_EQ(errorCode(graph("POST", "device/login_status", "", {{"access_token", appToken()}})), 100)
        << "no code";
    expectNoSecretsLogged({CLIENT_TOKEN});
}

TEST_F(Facebook, DevicePageApprovesAWaitingCodeAsThePickedUser) {
    // With this ending polls alone never approve, so a token can only come from an answer on the
    // page.
    startFacebook({{"ending", "page"}});
    // This code belongs to no login: the page fills in what the address says, in capitals, and
    // checks it only when the form is sent.
    Answer shown = get("/www/device?user_code=abcd");
    EXPECT_EQ(shown.status, 200);
    EXPECT_NE(shown.text.find("value=\"ABCD\""), std::string::npos) << "the code in the address is filled in";
    EXPECT_NE(shown.text.find("Anan Wongsa"), std::string::npos) << "the users to continue as";

    Answer start = deviceLogin();
    const std::string code = start.body.value("code", ""), userCode = start.body.value("user_code", "");
    // Pending before anyone has answered, which shows that the later token comes from the page.
    EXPECT_EQ(subcode(poll(code)), 1349174);
    // Whoever reads the database learns neither code: the user code would approve the login as anyone.
    const std::string stored = snapshot();
    EXPECT_EQ(stored.find(userCode), std::string::npos);
    EXPECT_EQ(stored.find(code), std::string::npos);
    // Typed as people type it: small letters, a dash.
    std::string typed = userCode.substr(0, 4) + "-" + userCode.substr(4);
    // The cast to unsigned char is what tolower requires, since a negative char would be undefined
    // behaviour.
    for (char& ch : typed)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // C is picked because the default user is A: only the choice on the page can make the token
    // C's.
    Answer approved = answerOnPage(typed, C, "approve");
    EXPECT_EQ(approved.status, 200);
    EXPECT_NE(approved.text.find("Anan Wongsa"), std::string::npos);
    EXPECT_EQ(answerOnPage(userCode, A, "approve").status, 400) << "a code is answered once";
    Answer done = poll(code);
    ASSERT_EQ(done.status, 200) << done.text;
    EXPECT_EQ(graph("GET", "me", done.body.value("access_token", "")).body.value("id", ""), C);

    Answer other = deviceLogin();
    // Declining uses up the user code in the same way, and the device learns of it at its next
    // poll.
    EXPECT_EQ(answerOnPage(other.body.value("user_code", ""), B, "decline").status, 200);
    EXPECT_EQ(subcode(poll(other.body.value("code", ""))), 1349173);

    EXPECT_EQ(answerOnPage("ZZZZZZZZ", A, "approve").status, 400) << "a code nobody asked for";
    Answer late = deviceLogin();
    // One second past the default lifetime of 420.
    clock += 421;
    EXPECT_EQ(answerOnPage(late.body.value("user_code", ""), A, "approve").status, 400) << "an expired code";
    EXPECT_EQ(answerOnPage(late.body.value("user_code", ""), "999", "approve").status, 400)
        << "an unknown user";
}

TEST_F(Facebook, MeAnswersTheFieldsAskedAndGranted) {
    startFacebook();
    // Every field the tests' users can have, apart from the likes. Asking for all of them shows
    // which ones the permissions or the user's own data leave out.
    const std::string all = "id,name,first_name,last_name,email,birthday,gender";
    struct Case {
        const char* name;
        std::string user, scope, fields;
        // Compared as a whole, so a withheld field must be absent, not null or empty, and nothing
        // extra may appear.
        json want;
    };
    // A missing permission and a missing value look alike: the field is left out and the status
    // stays 200. The last case asks for " name " with spaces around it, so names are trimmed, and
    // the id comes although nobody asked.
    const Case cases[] = {
        {"a bare me names the user only", A, ALL_SCOPES, "", {{"id", A}, {"name", "Somchai Jaidee"}}},
        {"every field asked and granted",
         A,
         ALL_SCOPES,
         all,
         {{"id", A},
          {"name", "Somchai Jaidee"},
          {"first_name", "Somchai"},
          {"last_name", "Jaidee"},
          {"email", "somchai@example.com"},
          {"birthday", "05/14/1990"},
          {"gender", "male"}}},
        {"e-mail and birthday left out without their permissions",
         A,
         "publish_actions,user_likes",
         all,
         {{"id", A},
          {"name", "Somchai Jaidee"},
          {"first_name", "Somchai"},
          {"last_name", "Jaidee"},
          {"gender", "male"}}},
        {"a user without e-mail or birthday",
         B,
         ALL_SCOPES,
         all,
         {{"id", B}, {"name", "สมหญิง รักบอล"}, {"first_name", "สมหญิง"}, {"last_name", "รักบอล"}}},
        {"the id comes with any field", C, ALL_SCOPES, " name ", {{"id", C}, {"name", "Anan Wongsa"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Answer a = graph("GET", "me", login(c.user, c.scope),
                         c.fields.empty() ? Fields{} : Fields{{"fields", c.fields}});
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.body, c.want);
    }
    // One unknown field refuses the whole call, although "id" beside it is valid.
    Answer unknown = graph("GET", "me", login(A), {{"fields", "id,friends"}});
    EXPECT_EQ(unknown.status, 400);
    EXPECT_EQ(errorCode(unknown), 100);
    EXPECT_EQ(graph("GET", "v19.0/me", login(A)).body.value("id", ""), A) << "a versioned base";
    // A path under me that the server does not know is an error of its own, 2500, not a refused
    // token or field.
    EXPECT_EQ(errorCode(graph("GET", "me/friends", login(A))), 2500);
}

TEST_F(Facebook, FeedPostsAreKeptAndLogged) {
    startFacebook();
    const std::string token = login(A);
    // The first-visit story as the game posts it: fields today's Facebook no longer takes.
    const Fields story = {{"picture", "http://127.0.0.1:8391/images/share/100x100.jpg"},
                          {"link", "https://apps.facebook.com/tidewell/"},
                          {"name", "Tidewell"},
                          {"caption", "ตอนนี้คุณ {*actor*} ได้ร่วมสนุกกับ Tidewell"},
                          {"description", " "},
                          {"actions", R"({"name":"เล่นเกม","link":"https://apps.facebook.com/tidewell/"})"}};
    Answer a = graph("POST", "me/feed", token, story);
    ASSERT_EQ(a.status, 200) << a.text;
    // A post's id is the user's id and the number of its row, so the first two posts are 1001_1
    // and 1001_2.
    EXPECT_EQ(a.body, (json{{"id", std::string(A) + "_1"}}));
    EXPECT_EQ(graph("POST", "me/feed", token, {{"message", "again"}}).body,
              (json{{"id", std::string(A) + "_2"}}));
    // The single space sent as description is stored as it came, hence "| |". story[5] is the
    // actions field, so its place in the list above matters.
    EXPECT_EQ(sql("SELECT user_id, name, caption, description, actions FROM fb_feed WHERE id = 1"),
              std::string(A) + "|Tidewell|ตอนนี้คุณ {*actor*} ได้ร่วมสนุกกับ Tidewell| |" + story[5].second + "|");
    // The stored copy of the parameters must not hold the token, although a POST carries it in the
    // same form. Two rows, two zeros.
    EXPECT_EQ(sql("SELECT CASE WHEN params LIKE '%access_token%' THEN 1 ELSE 0 END FROM fb_feed"), "0|0|");
    bool logged = false;
    // One line has to match both parts, so the caption is logged with the request that brought it
    // and not somewhere else.
    for (const std::string& line : settledLogs())
        logged |= line.find("POST /graph/me/feed 200 fbid=1001") != std::string::npos &&
                  line.find("caption \"ตอนนี้คุณ {*actor*}") != std::string::npos;
    EXPECT_TRUE(logged) << "the post is in the log";

    struct Case {
        const char* name;
        std::string scope;
        Fields params;
        int status, code;
    };
    // A missing permission is 403 with code 200, and a bad form is 400 with code 100. A name alone
    // is nothing to post, whereas the message alone was accepted above.
    const Case refused[] = {
        {"without publish_actions", "email,user_likes", story, 403, 200},
        {"nothing to post", ALL_SCOPES, {{"name", "Tidewell"}}, 400, 100},
        {"actions that are not JSON", ALL_SCOPES, {{"message", "hi"}, {"actions", "{name:"}}, 400, 100},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        Answer r = graph("POST", "me/feed", login(A, c.scope), c.params);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(errorCode(r), c.code) << r.text;
    }
    // Still the two accepted posts: a refused one leaves no row behind.
    EXPECT_EQ(sql("SELECT COUNT(*) FROM fb_feed"), "2|");
    expectNoSecretsLogged({token, CLIENT_TOKEN});
}

TEST_F(Facebook, InvitationsReachTheFriendAndCreditTheSenderOnce) {
    startFacebook();
    ASSERT_TRUE(registerMember(A));
    // A new member starts with three plays, the base for the counts below: 3, then 4 and 5 as two
    // friends accept.
    ASSERT_EQ(plays(A), "3");
    const std::string tokenA = login(A);

    // The dialog as the browser opens it: the sender's friends, the sender not among them.
    Answer page = get("/www/dialog/apprequests?" + dialogQuery("http://127.0.0.1:9/"));
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.text.find("Sending as <b>Somchai Jaidee</b>"), std::string::npos);
    for (const char* id : {B, C, D})
        EXPECT_NE(page.text.find("value=\"" + std::string(id) + "\" id=\"to_" + id + "\""), std::string::npos)
            << id;
    EXPECT_EQ(page.text.find("id=\"to_1001\""), std::string::npos);

    Answer sent = sendDialog(A, {B, C});
    ASSERT_EQ(sent.status, 302) << sent.text;
    std::smatch m;
    // The recipients come back as to[0], to[1] in the order ticked, with the brackets escaped.
    // This is why sendDialog reads the header off the socket: httplib would show it decoded.
    ASSERT_TRUE(std::regex_match(
        sent.location, m,
        std::regex(R"(http://127\.0\.0\.1:9/\?request=([0-9]{15})&to%5B0%5D=1002&to%5B1%5D=1003)")))
        << sent.location;
    // The match refers into sent.location, so the id is copied out as a string for use through the
    // rest of the test.
    const std::string request = m[1];

    // The invited member's sweep finds it, in Facebook's shape.
    const std::string tokenB = login(B);
    Answer pending = graph("GET", std::string("me/apprequests?app_id=") + APP_ID, tokenB);
    ASSERT_EQ(pending.status, 200) << pending.text;
    ASSERT_EQ(pending.body["data"].size(), 1u);
    const json& entry = pending.body["data"][0];
    // Each recipient has a copy of the request, named by the request id, an underscore and the
    // recipient's id. That whole name is what the game reports and deletes.
    EXPECT_EQ(entry["id"], request + "_" + B);
    EXPECT_EQ(entry["from"], (json{{"name", "Somchai Jaidee"}, {"id", A}}));
    EXPECT_EQ(entry["to"], (json{{"name", "สมหญิง รักบอล"}, {"id", B}}));
    EXPECT_EQ(entry["application"]["id"], APP_ID);
    EXPECT_EQ(entry["message"], "Play with me");
    // The app_id filters the list, while leaving it out, as further down, lists what is there.
    EXPECT_EQ(graph("GET", "me/apprequests?app_id=999", tokenB).body["data"].size(), 0u) << "another app's";

    // Reported once: "Y" and the plays; a repeat is "N" and nothing.
    EXPECT_EQ(updateInvite(A, B, request + "_" + B), "Y");
    EXPECT_EQ(plays(A), "4");
    EXPECT_EQ(updateInvite(A, B, request + "_" + B), "N");
    EXPECT_EQ(plays(A), "4");

    // Deleted on Facebook, by the recipient only.
    EXPECT_EQ(errorCode(graph("DELETE", request + "_" + B, tokenA)), 100) << "someone else's copy";
    EXPECT_EQ(graph("DELETE", request + "_" + B, tokenB).body, (json{{"success", true}}));
    EXPECT_EQ(errorCode(graph("DELETE", request + "_" + B, tokenB)), 100) << "deleted already";
    // Deleting B's copy empties only B's list; C still has one, as the next check shows.
    EXPECT_EQ(graph("GET", "me/apprequests", tokenB).body["data"].size(), 0u);

    // The other friend's copy stays until that friend plays; the bare request id deletes it too.
    const std::string tokenC = login(C);
    EXPECT_EQ(graph("GET", "me/apprequests", tokenC).body["data"].size(), 1u);
    EXPECT_EQ(updateInvite(A, C, request + "_" + C), "Y");
    EXPECT_EQ(plays(A), "5");
    // The bare id is enough because the token tells whose copy is meant.
    EXPECT_EQ(graph("DELETE", request, tokenC).body, (json{{"success", true}}));

    // The campaign's cap (two plays) is reached: another accepted request answers "Y" and adds none.
    Answer more = sendDialog(A, {D});
    ASSERT_EQ(more.status, 302);
    // Skips the 8 characters of "request=" and takes the 15 digits of the id.
    const std::string second = more.location.substr(more.location.find("request=") + 8, 15);
    EXPECT_EQ(updateInvite(A, D, second + "_" + D), "Y");
    EXPECT_EQ(plays(A), "5");

    // Reports of requests this Facebook never carried credit nothing.
    ASSERT_TRUE(registerMember(C));
    // One real request, from C to B, is the base for the three false reports: two change one side
    // of it and the third invents the id. All are answered "Y", so the counts are the only sign
    // that nothing was credited.
    Answer third = sendDialog(C, {B});
    const std::string fromC = third.location.substr(third.location.find("request=") + 8, 15);
    EXPECT_EQ(updateInvite(D, B, fromC + "_" + B), "Y") << "the wrong sender";
    EXPECT_EQ(updateInvite(C, B, "999999999999999_" + std::string(B)), "Y") << "an invented request";
    EXPECT_EQ(updateInvite(C, D, fromC + "_" + D), "Y") << "the wrong recipient";
    EXPECT_EQ(plays(C), "3");
    EXPECT_EQ(plays(D), "0") << "not even made a member";
    expectNoSecretsLogged({tokenA, tokenB, tokenC, CLIENT_TOKEN});
}

// addinvitefriend.php names the friends the game's dialog reported; anyone can post it naming anyone,
// so only friends one of the sender's own dialogs carried bring plays, once each, within the cap.
TEST_F(Facebook, InvitedFriendsCountOnlyWhenTheSendersOwnDialogCarriedThem) {
    startFacebook();
    for (const char* m : {A, C})
        ASSERT_TRUE(registerMember(m));
    // The answer's status is "true" even for a forged list, so what counts is plays_added, which
    // comes as text.
    auto invite = [&](const std::string& sender, const std::string& ids) {
        json a = post("addinvitefriend.php", {{"fbid", sender}, {"request_ids", ids}, {"device", "22"}});
        EXPECT_EQ(a.value("status", ""), "true");
        return a.value("plays_added", "?");
    };
    // Sending a dialog adds no plays by itself. It only records whom each sender invited: A
    // invited B, and C invited D.
    ASSERT_EQ(sendDialog(A, {B}).status, 302);
    ASSERT_EQ(sendDialog(C, {D}).status, 302);
    struct Step {
        const char* what;
        std::string sender, ids, added, playsAfter;
    } steps[] = {
        {"nobody invited yet: a forged list", C, std::string(A) + "," + B, "0", "3"},
        {"one carried friend among invented ids", A, std::string(B) + ",1999,2999," + A, "1", "4"},
        {"the same friend again", A, B, "0", "4"},
        {"a friend someone else's dialog carried", A, D, "0", "4"},
        {"the other sender's own friend", C, D, "1", "4"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(invite(s.sender, s.ids), s.added);
        EXPECT_EQ(plays(s.sender), s.playsAfter);
    }
    // The campaign's cap (two invitation plays) still holds for carried friends.
    ASSERT_EQ(sendDialog(A, {C, D}).status, 302);
    // Both friends are now carried by A's own dialog, but A has used one of its two plays for B,
    // so two names bring only one more: 3 + 2 = 5.
    EXPECT_EQ(invite(A, std::string(C) + "," + D), "1");
    EXPECT_EQ(plays(A), "5");
}

TEST_F(Facebook, DialogRedirectsOnlyToLoopbackAndAnswersCancelAndEmptySends) {
    startFacebook();
    struct Case {
        const char* name;
        std::string query;
        int status;
    };
    // The redirect is judged by its exact host and port, not by how the text begins:
    // "127.0.0.1.example.com" is another host, and 65535 is the last port there is. The line break
    // is refused because in a Location header it would start a second header.
    const Case pages[] = {
        {"a loopback listener", dialogQuery("http://127.0.0.1:40404/"), 200},
        {"localhost with a path", dialogQuery("http://localhost:40404/done?x=1"), 200},
        {"another host", dialogQuery("http://example.com/"), 400},
        {"a host that starts like loopback", dialogQuery("http://127.0.0.1.example.com/"), 400},
        {"a user part", dialogQuery("http://evil@127.0.0.1/"), 400},
        {"script", dialogQuery("javascript:alert(1)"), 400},
        {"a header break", dialogQuery("http://127.0.0.1:1/\r\nSet-Cookie: x=1"), 400},
        {"the highest port", dialogQuery("http://127.0.0.1:65535/"), 200},
        {"a port past the highest", dialogQuery("http://127.0.0.1:65536/"), 400},
        {"a five-digit port far past it", dialogQuery("http://127.0.0.1:99999/"), 400},
        {"no redirect_uri", body({{"app_id", APP_ID}, {"message", "m"}}), 400},
        {"another app", body({{"app_id", "42"}, {"message", "m"}, {"redirect_uri", "http://127.0.0.1:1/"}}),
         400},
    };
    for (const Case& c : pages) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(get("/www/dialog/apprequests?" + c.query).status, c.status);
    }
    // Both texts come from the address and end up in the page. The title tries to open a tag; the
    // message tries to close a quoted attribute and then open one.
    Answer escaped = get("/www/dialog/apprequests?" + body({{"app_id", APP_ID},
                                                            {"title", "<script>alert(1)</script>"},
                                                            {"message", "\"><b>"},
                                                            {"redirect_uri", "http://127.0.0.1:1/"}}));
    EXPECT_EQ(escaped.text.find("<script>alert"), std::string::npos);
    EXPECT_NE(escaped.text.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_EQ(escaped.text.find("\"><b>"), std::string::npos);

    // The redirect already has a query, so the error is joined with "&" and "state=7" is kept. The
    // ticked friend is ignored on cancel.
    Answer cancel = sendDialog(A, {B}, "http://127.0.0.1:9/cb?state=7", "cancel");
    EXPECT_EQ(cancel.status, 302);
    EXPECT_EQ(
        cancel.location,
        "http://127.0.0.1:9/cb?state=7&error_code=4201&error_message=User%20canceled%20the%20Dialog%20flow");
    Answer none = sendDialog(A, {});
    EXPECT_EQ(none.status, 200) << "nobody ticked: the page again";
    EXPECT_NE(none.text.find("Choose at least one friend."), std::string::npos);
    // One bad recipient refuses the whole send; B does not get a request on its own.
    EXPECT_EQ(sendDialog(A, {B, "9999"}).status, 400) << "someone not among the friends";
    EXPECT_EQ(sendDialog(A, {A}).status, 400) << "oneself";
    EXPECT_EQ(sendDialog("9999", {B}).status, 400) << "no such sender";
    EXPECT_EQ(sendDialog(A, {B}, "http://example.com/").status, 400);
    EXPECT_EQ(sendDialog(A, {B, B}).location.find("to%5B1%5D"), std::string::npos) << "a friend ticked twice";
    // Of all the sends above only the last was kept, and the friend ticked twice in it has a
    // single row. Cancelled, empty and refused sends store nothing.
    EXPECT_EQ(sql("SELECT COUNT(*) FROM fb_requests"), "1|");
}

TEST_F(Facebook, LikesCheckListsThePageOnlyWhenLiked) {
    startFacebook();
    Answer liked = graph("GET", std::string("me/likes/") + PAGE, login(A));
    EXPECT_EQ(liked.status, 200);
    ASSERT_EQ(liked.body["data"].size(), 1u);
    EXPECT_EQ(liked.body["data"][0]["id"], PAGE);
    EXPECT_EQ(liked.body["data"][0]["name"], "Moravel");
    // Not liking the page is an empty list and not an error, so the caller has to look at the list
    // and not at the status.
    EXPECT_EQ(graph("GET", std::string("me/likes/") + PAGE, login(B)).body, (json{{"data", json::array()}}));
    EXPECT_EQ(graph("GET", "me/likes/3003", login(A)).body, (json{{"data", json::array()}}));
    // Without a page id all the user's likes are listed, and A has one.
    EXPECT_EQ(graph("GET", "me/likes", login(A)).body["data"].size(), 1u);
}

TEST_F(Facebook, PicturesRedirectToPicturesTheServerHas) {
    startFacebook();
    const std::string host = "http://127.0.0.1:" + std::to_string(srv->port());
    const std::string token = login(A);
    struct Case {
        const char* name;
        std::string path, token, location;
    };
    // No token still gets a picture when the path names a user, only not that user's own. A wrong
    // token is an error instead, as GraphCallsWithoutAValidTokenGetError190 shows.
    const Case cases[] = {
        {"a friend's picture", std::string(B) + "/picture?width=100&height=100", token,
         host + "/fbcdn/1002.jpg"},
        {"one's own", "me/picture", token, host + "/fbcdn/1001.jpg"},
        {"without a token, a silhouette", std::string(A) + "/picture", "", host + "/fbcdn/silhouette.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Answer a = graph("GET", c.path, c.token);
        EXPECT_EQ(a.status, 302);
        EXPECT_EQ(a.location, c.location);
        // Follows the redirect by hand: the client is already tied to this host, so only the path
        // after it is requested. This proves that the address leads to a real picture.
        auto picture = client->Get(c.location.substr(host.size()).c_str());
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->status, 200);
        EXPECT_EQ(picture->get_header_value("Content-Type"), "image/jpeg");
    }
    // redirect=0 asks for the address as JSON in place of a redirect.
    Answer data = graph("GET", std::string(C) + "/picture?redirect=0", token);
    EXPECT_EQ(data.body["data"]["url"], host + "/fbcdn/1003.jpg");
    EXPECT_EQ(errorCode(graph("GET", "4242/picture", token)), 803);
    // "me" has no meaning without a token, so there is no silhouette to fall back on as there is
    // for an id in the path.
    EXPECT_EQ(errorCode(graph("GET", "me/picture", "")), 190) << "no one to show without a token";
}

TEST_F(Facebook, CampaignWithoutFacebookServesNone) {
    // Starts without a facebook section, so the paths themselves are absent: 404, not the 400 that
    // a missing token gets when Facebook is on.
    startServer();
    EXPECT_EQ(client->Get("/graph/me")->status, 404);
    EXPECT_EQ(client->Get("/www/device")->status, 404);
}

TEST(FacebookConfig, BadSectionsAreRefusedWithTheReason) {
    struct Case {
        const char* name;
        json section;
        const char* reason;
    };
    auto users = facebookSection()["users"];
    // Changes fields of the first user only and leaves the others valid, so the reason for the
    // refusal must be the change.
    auto withUser = [&](json change) {
        json u = users;
        u[0].update(change);
        return json{{"users", u}};
    };
    // Each reason is a part of the expected message, enough to show that the section failed for
    // the right cause and not merely failed.
    const Case cases[] = {
        {"no users", {{"users", json::array()}}, "users must be a non-empty list"},
        {"an id that is not digits", withUser({{"id", "abc"}}), "id of 1 to 20 digits"},
        {"a user twice", {{"users", {users[0], users[0]}}}, "listed twice"},
        {"no name", withUser({{"name", ""}}), "needs a name"},
        {"a name the member sync would refuse", withUser({{"name", "Tab\tName"}}), "needs a name"},
        {"a birthday not as Facebook writes it", withUser({{"birthday", "1990-05-14"}}), "birthday"},
        {"a like that is no page id", withUser({{"likes", {"moravel"}}}), "likes"},
        {"login_as not a user", {{"users", users}, {"login_as", "77"}}, "login_as"},
        {"an unknown ending", {{"users", users}, {"device_login", {{"ending", "never"}}}}, "ending"},
        {"no polls", {{"users", users}, {"device_login", {{"polls", 0}}}}, "polls"},
        {"a day-long interval", {{"users", users}, {"device_login", {{"interval", 86400}}}}, "interval"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(server::parseCampaign(campaignWith(c.section), error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    std::string error;
    // The control: the unchanged section is accepted, so the refusals above come from what each
    // case altered.
    auto ok = server::parseCampaign(campaignWith(facebookSection()), error);
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(ok->facebook->login_as, A) << "the first user by default";
}

TEST(FacebookConfig, TheServerNeedsTheAppsClientTokenToPlayFacebook) {
    std::string error;
    auto campaign = server::parseCampaign(campaignWith(facebookSection()), error);
    ASSERT_TRUE(campaign) << error;
    // The empty last setting is the client token. The campaign itself is valid, so the refusal
    // must come when the server starts, and its message has to name the missing setting.
    server::CampaignServer srv({KEY, FORCE, 0, APP_ID, ""}, *campaign,
                               ":memory:", {.log = [](const std::string&) {}});
    EXPECT_FALSE(srv.start(0, error));
    EXPECT_NE(error.find("fb_client_token"), std::string::npos) << error;
}

} // namespace
