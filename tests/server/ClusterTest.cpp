// The campaign as it is deployed: instances of the server binary on one PostgreSQL database behind
// nginx, started and stopped by scripts/cluster.sh. Which instance served a request is read from
// their logs; what nginx holds back or never replays is seen from the instances' side.
#include "ClusterSupport.h"
#include "ServerHarness.h"

#include "support/LoopbackHttp.h"
#include "support/LoopbackSocket.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace server_testing;
using testing_support::connectTo;
using testing_support::sendAll;

using cluster_testing::nginxInstalled;
using cluster_testing::readFile;

// Sockets on this machine whose local port is port, established, with bytes the process has not
// read yet (what a stopped instance holds).
int unreadConnections(int port) {
    int found = 0;
    // The kernel lists IPv4 and IPv6 sockets in separate tables, and the instance's connection may
    // be in either. A table that can't be opened adds nothing.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        // Skips the line of column headings.
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream f(line);
            std::string slot, local, remote, state, queues;
            f >> slot >> local >> remote >> state >> queues;
            // Addresses and queues are both pairs split by a colon, in hexadecimal: a local
            // address ending in ":1F90" is port 8080.
            const std::size_t colon = local.rfind(':'), q = queues.find(':');
            if (colon == std::string::npos || q == std::string::npos) continue;
            // State 01 is an established connection, so the listening socket on the same port
            // isn't counted.
            if (std::stoi(local.substr(colon + 1), nullptr, 16) != port || state != "01") continue;
            // The queue field is send:receive. "00000000:000000A5" means 165 bytes received but
            // not yet read, and adds one to the count whatever the amount.
            found += std::stoul(queues.substr(q + 1), nullptr, 16) > 0;
        }
    }
    return found;
}

// true once every thread of the process is stopped (waits up to 10 s).
bool stopped(pid_t pid) {
    for (int tries = 0; tries < 1000; ++tries) {
        // Starts afresh at each try, since a single thread still running means looking at all of
        // them again 10 ms later.
        bool all = true;
        for (const auto& task :
             std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
            const std::string stat = readFile(task.path() / "stat");
            // The command name stands in parentheses and may itself hold spaces or parentheses, so
            // the last ')' is the reliable mark. The state letter is two characters after it.
            const std::size_t close = stat.rfind(')');
            // A stat file that is empty or cut off counts as not stopped, which leads to another
            // try. T is a stop by signal, t a stop by a tracer.
            all = all && close != std::string::npos && close + 2 < stat.size() &&
                  (stat[close + 2] == 'T' || stat[close + 2] == 't');
        }
        if (all) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Gives each test a cluster of its own and sends its requests through nginx. Which instance
// answered is worked out from the growth of the logs, so the helpers that ask this first wait for
// the logs to come to rest.
class Cluster : public ::testing::Test {
  protected:
    // The test that kills an instance picks the other one as "1 or 2", and the tests of hopping
    // expect neighbouring requests on different instances. Both need reworking if this changes.
    static constexpr int INSTANCES = 2;

    void SetUp() override {
        // A skip in SetUp still runs TearDown, which then finds started false and dir empty and
        // does nothing.
        if (!nginxInstalled())
            GTEST_SKIP()
                << "skipped: nginx is not installed, and only scripts/setup.sh (run by ./run-tests.sh) "
                   "installs it";
        // Short: the cluster's PostgreSQL socket lives under it.
        dir = std::filesystem::temp_directory_path() / ("twc-" + std::to_string(::getpid()));
        // The process id keeps test processes running side by side apart. Ids are reused, so
        // remains of an earlier run may be there.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        // Starts from the development settings and puts in the test constants; force, appId and
        // the client token are the values the tests send.
        json settings = json::parse(readFile(TIDEWELL_SOURCE_DIR "/config/dev.json"));
        settings["KEYMD5"] = KEY;
        settings["force"] = FORCE;
        settings["appId"] = APP_ID;
        settings["fb_client_token"] = CLIENT_TOKEN;
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the script reads it.
        std::ofstream(dir.string() + ".settings.json") << settings.dump();
        json campaign = json::parse(TEST_CAMPAIGN);
        // A login is approved at the second poll. The login test ends up as user 1001, who then
        // sends the dialog's request to 1002.
        campaign["facebook"] = {
            {"users",
             {{{"id", "1001"}, {"name", "Somchai Jaidee"}}, {{"id", "1002"}, {"name", "Anan Wongsa"}}}},
            {"device_login", {{"polls", 2}}}};
        std::ofstream(dir.string() + ".campaign.json") << campaign.dump();

        // Output and errors go to separate files: the first must hold nothing but the address, the
        // second explains a failed start.
        const std::string command =
            "bash " TIDEWELL_SOURCE_DIR "/scripts/cluster.sh start " + dir.string() + " " +
            std::to_string(INSTANCES) + " --workers 2 --server " TIDEWELL_SERVER_BINARY " --settings " +
            dir.string() + ".settings.json --campaign " + dir.string() + ".campaign.json --pictures " +
            dir.string() + ".pictures >" + dir.string() + ".out 2>" + dir.string() + ".err";
        // Recorded before the assertion, because TearDown stops the cluster only when this is
        // true.
        started = std::system(command.c_str()) == 0;
        ASSERT_TRUE(started) << readFile(dir.string() + ".err");
        url = readFile(dir.string() + ".out");
        std::smatch m;
        ASSERT_TRUE(std::regex_match(url, m, std::regex("http://127\\.0\\.0\\.1:([0-9]+)/\n"))) << url;
        // The match points into url, so the port must be read before the next line changes that
        // string. Dropping the newline leaves the final slash, which lets tests append
        // "www/device".
        port = std::stoi(m[1]);
        url.pop_back();
        client = std::make_unique<httplib::Client>("127.0.0.1", port);
        client->set_keep_alive(true);
        client->set_tcp_nodelay(true);
        client->set_read_timeout(30, 0);
        // Called for its side effect: it notes the lines written at startup, so that the first
        // request of a test shows up as growth by one.
        lastServer();
    }

    void TearDown() override {
        client.reset();
        if (started)
            std::system(("bash " TIDEWELL_SOURCE_DIR "/scripts/cluster.sh stop " + dir.string()).c_str());
        // After a failure the logs and settings stay on disk for inspection.
        if (!dir.empty() && !HasFailure()) {
            // Removing a symbolic link leaves its target in place, so the target is read and
            // removed while the link still exists.
            if (std::filesystem::is_symlink(dir))
                std::filesystem::remove_all(std::filesystem::read_symlink(dir));
            std::filesystem::remove_all(dir);
            for (const char* extra : {".settings.json", ".campaign.json", ".out", ".err"})
                std::filesystem::remove(dir.string() + extra);
            std::filesystem::remove_all(dir.string() + ".pictures");
        }
    }

    std::vector<std::string> instanceLog(int i) {
        std::vector<std::string> lines;
        std::istringstream in(readFile(dir / ("server-" + std::to_string(i) + ".log")));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    std::size_t logLines() {
        std::size_t n = 0;
        for (int i = 1; i <= INSTANCES; ++i)
            n += instanceLog(i).size();
        return n;
    }
    // The instances write their logs in batches (within 20 ms of a line): wait until the logs hold
    // more than `before` lines, or 3 s, and then until they stop growing for 100 ms.
    void settle(std::size_t before = 0) {
        using namespace std::chrono;
        // With before = 12 the first loop ends at 13 lines or after 3 s, without reporting which.
        // With the default 0, the lines from startup are enough to end it.
        const auto give_up = steady_clock::now() + seconds(3);
        std::size_t n = logLines();
        while (n <= before && steady_clock::now() < give_up) {
            std::this_thread::sleep_for(milliseconds(5));
            n = logLines();
        }
        for (auto still = steady_clock::now(); steady_clock::now() - still < milliseconds(100);) {
            std::this_thread::sleep_for(milliseconds(10));
            // Growth restarts the 100 ms of quiet, so lines from a batch still being written are
            // counted too. This second wait has no deadline of its own.
            if (const std::size_t now = logLines(); now != n) n = now, still = steady_clock::now();
        }
    }
    // The instances (1…) whose log has a line matching pattern.
    std::vector<int> servedBy(const std::string& pattern) {
        settle();
        // An instance is entered once for each matching line, so the size of the result is the
        // number of matching requests and the tests can check for exactly one.
        std::vector<int> who;
        const std::regex re(pattern);
        for (int i = 1; i <= INSTANCES; ++i)
            for (const std::string& line : instanceLog(i))
                if (std::regex_search(line, re)) who.push_back(i);
        return who;
    }
    // The instance whose log grew by one line since the last call (0 when not exactly one did).
    int lastServer() {
        // The first call finds no entries in seen, and the map supplies 0 for them.
        std::size_t before = 0;
        for (int i = 1; i <= INSTANCES; ++i)
            before += seen[i];
        // Waits for more lines than were counted last time. A call without a new request since
        // then costs the full 3 s and returns 0.
        settle(before);
        int who = 0, grown = 0;
        for (int i = 1; i <= INSTANCES; ++i) {
            const std::size_t n = instanceLog(i).size();
            // Going from {5, 9} to {5, 10} lines gives 2. Going to {6, 10} makes grown 2, so the
            // result is 0, as it is when two requests were sent between calls.
            if (n != seen[i]) who = i, grown += static_cast<int>(n - seen[i]);
            // Updated even when the answer is 0, so one unclear step doesn't spoil the next. Call
            // this after each request whose instance matters.
            seen[i] = n;
        }
        return grown == 1 ? who : 0;
    }
    pid_t pid(int i) { return std::stoi(readFile(dir / ("server-" + std::to_string(i) + ".pid"))); }
    // The port is taken from the instance's own startup line in its log; 0 means that no such line
    // was found.
    int instancePort(int i) {
        std::smatch m;
        const std::string log = readFile(dir / ("server-" + std::to_string(i) + ".log"));
        return std::regex_search(log, m, std::regex("listening on http://127\\.0\\.0\\.1:([0-9]+)/"))
                   ? std::stoi(m[1])
                   : 0;
    }

    // status, body
    std::pair<int, std::string> post(const std::string& target, const Fields& f) {
        auto res = client->Post(target.c_str(), body(f), "application/x-www-form-urlencoded");
        // Status 0 stands for no HTTP answer at all, such as a broken connection or a timeout.
        return res ? std::pair{res->status, res->body} : std::pair{0, std::string()};
    }
    json postJson(const std::string& target, const Fields& f) {
        auto [status, text] = post(target, f);
        EXPECT_EQ(status, 200) << target << ": " << text;
        // Parsing without exceptions turns a body that isn't JSON into a discarded value, so the
        // status check above still gets to report the text.
        return json::parse(text, nullptr, false);
    }
    bool ok(const std::string& endpoint, const Fields& f) {
        json j = postJson("/" + endpoint, f);
        // The answers carry the word "true" as text; a JSON boolean true counts as a failure here.
        return j.is_object() && j.value("status", json()) == "true";
    }
    static Fields ticketFields(const std::string& fbid, int stage) {
        return {{"fbid", fbid},    {"command", std::to_string(stage)},
                {"team_id", "t1"}, {"player_id", "0"},
                {"week_id", "w1"}, {"device", "22"}};
    }
    static std::int64_t now() {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

    // Empty until SetUp has passed the nginx check; TearDown relies on this.
    std::filesystem::path dir;
    bool started = false;
    int port = 0;
    std::string url;
    std::unique_ptr<httplib::Client> client;
    // Log lines per instance as of the latest lastServer() call.
    std::map<int, std::size_t> seen;
};

TEST_F(Cluster, AMembersRunHopsBetweenInstancesAndEveryStepHolds) {
    const std::string fbid = "8001";
    const Fields member = {{"fbid", fbid}, {"device", "22"}};
    struct Step {
        const char* endpoint;
        Fields fields;
    };
    // The order matters: the member is registered and has chosen team t1 before the tickets below
    // name that team.
    const std::vector<Step> steps = {
        {"statusmobile.php", {{"force", FORCE}, {"device", "22"}}},
        {"checkplay.php", member},
        {"register.php",
         {{"fbid", fbid},
          {"firstname", "สมชาย"},
          {"lastname", "ใจดี"},
          {"phone", "0812345678"},
          {"device", "22"}}},
        {"checkgame.php", member},
        {"listteam.php", member},
        {"selectteam.php", {{"fbid", fbid}, {"id_team", "t1"}, {"device", "22"}}},
    };
    std::vector<int> by; // the instance that served each request
    for (const Step& s : steps) {
        // The request and the reading of the logs alternate, since lastServer() can place one
        // request at a time.
        EXPECT_TRUE(ok(s.endpoint, s.fields)) << s.endpoint;
        by.push_back(lastServer());
    }
    const std::int64_t scores[] = {2500, 3500, 1200};
    for (int stage = 1; stage <= 3; ++stage) {
        SCOPED_TRACE("stage " + std::to_string(stage));
        ASSERT_TRUE(ok("playgame.php", ticketFields(fbid, stage)));
        const int ticketAt = lastServer();
        // The report refers to the ticket just issued by the other instance, so it can only be
        // accepted if the ticket is in the shared database.
        ASSERT_TRUE(
            ok("mobilescore.php", signedReport(fbid, stage, stageWorth(scores[stage - 1]), now()).fields()));
        const int reportAt = lastServer();
        EXPECT_NE(ticketAt, reportAt) << "the ticket and its report reach different instances";
        by.insert(by.end(), {ticketAt, reportAt});
    }
    json rank = postJson(
        "/ranking.php",
        {{"fbid", fbid}, {"week", "w1"}, {"current_page", "1"}, {"command", "22"}, {"device", "22"}});
    // The sum of the three stages: 2500 + 3500 + 1200 = 7200, though the reports were spread over
    // both instances.
    EXPECT_EQ(rank["myrank"].value("pinball_point", json()), 7200) << rank.dump();
    json card = postJson("/result.php", {{"fbid", fbid}, {"week_id", "w1"}, {"device", "22"}});
    ASSERT_TRUE(card["result"].is_array()) << card.dump();
    EXPECT_EQ(card["result"][0].value("stage2", json()), 3500) << card.dump();
    // A new member has three plays, and the three stages together use up one, which leaves "2".
    EXPECT_EQ(postJson("/checkgame.php", member).value("count", json()), "2");
    for (int i = 1; i <= INSTANCES; ++i)
        EXPECT_NE(std::count(by.begin(), by.end(), i), 0) << "instance " << i << " served part of the run";
    // by holds 6 + 3 * 2 = 12 entries, and a 0 among them would mean that lastServer() couldn't
    // name one instance. The ranking and result requests aren't included.
    EXPECT_EQ(std::count(by.begin(), by.end(), 0), 0) << "every request was logged by exactly one instance";
}

TEST_F(Cluster, AFacebookDeviceLoginAndDialogSpanInstances) {
    const std::string appToken = std::string(APP_ID) + "|" + CLIENT_TOKEN;
    json start = postJson("/graph/device/login", {{"access_token", appToken}, {"scope", "email"}});
    ASSERT_TRUE(start.contains("code")) << start.dump();
    // The page the player is sent to is nginx's, never an instance's own port.
    EXPECT_EQ(start.value("verification_uri", ""), url + "www/device");
    // Uses post() because the 400 is the expected answer here, while postJson() would report it as
    // a failure.
    auto first = post("/graph/device/login_status", {{"access_token", appToken}, {"code", start["code"]}});
    EXPECT_EQ(first.first, 400) << first.second << " (the campaign approves at the second poll)";
    json done = postJson("/graph/device/login_status", {{"access_token", appToken}, {"code", start["code"]}});
    const std::string token = done.value("access_token", "");
    ASSERT_FALSE(token.empty()) << done.dump();
    auto me = client->Get(("/graph/me?access_token=" + token).c_str());
    ASSERT_TRUE(me);
    EXPECT_NE(me->body.find("\"id\":\"1001\""), std::string::npos) << me->body;

    // The dialog's page from one instance, its form sent to another.
    const std::string redirect = "http://127.0.0.1:9/back";
    auto page = client->Get(("/www/dialog/apprequests?app_id=" + std::string(APP_ID) +
                             "&title=t&message=m&redirect_uri=" + encode(redirect))
                                .c_str());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200) << page->body;
    auto sent = client->Post("/www/dialog/apprequests",
                             body({{"app_id", APP_ID},
                                   {"title", "t"},
                                   {"message", "m"},
                                   {"redirect_uri", redirect},
                                   {"from", "1001"},
                                   {"to", "1002"},
                                   {"send", "1"}}),
                             "application/x-www-form-urlencoded");
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->status, 302) << sent->body;
    EXPECT_EQ(sent->get_header_value("Location").rfind(redirect + "?request=", 0), 0u)
        << sent->get_header_value("Location");

    // The space after "login" keeps the login_status lines out of this match.
    const auto begun = servedBy("POST /graph/device/login 200");
    const auto polled = servedBy("POST /graph/device/login_status 200");
    const auto pending = servedBy("POST /graph/device/login_status 400");
    const auto shown = servedBy("GET /www/dialog/apprequests 200");
    const auto sentBy = servedBy("POST /www/dialog/apprequests 302");
    // The sizes are asserted before the first elements are read below, which would be out of
    // bounds for an empty result.
    ASSERT_EQ(begun.size(), 1u);
    ASSERT_EQ(pending.size(), 1u);
    ASSERT_EQ(polled.size(), 1u);
    ASSERT_EQ(shown.size(), 1u);
    ASSERT_EQ(sentBy.size(), 1u);
    EXPECT_NE(begun[0], pending[0]) << "begun on one instance, polled on another";
    // The two polls got different answers from different instances, so the number of polls isn't
    // kept in one instance's memory.
    EXPECT_NE(pending[0], polled[0]) << "the second poll sees the first one's count";
    EXPECT_NE(shown[0], sentBy[0]);
}

TEST_F(Cluster, APostWhoseInstanceDiesUnansweredIsNotSentToAnother) {
    ASSERT_TRUE(ok("register.php", {{"fbid", "8002"},
                                    {"firstname", "A"},
                                    {"lastname", "B"},
                                    {"phone", "0812345678"},
                                    {"device", "22"}}));
    // Both instances stopped: the ticket's request waits, unread, at whichever one nginx chose.
    for (int i = 1; i <= INSTANCES; ++i)
        ASSERT_EQ(::kill(pid(i), SIGSTOP), 0);
    // A signal stops a busy process a moment later; the request must find it stopped already.
    for (int i = 1; i <= INSTANCES; ++i)
        ASSERT_TRUE(stopped(pid(i))) << "instance " << i << " did not stop";
    // The request can't be answered while both instances are stopped, so it waits on its own
    // thread with its own client while this one looks for the holder.
    auto answer = std::async(std::launch::async, [this] {
        httplib::Client own("127.0.0.1", port);
        own.set_read_timeout(30, 0);
        auto res =
            own.Post("/playgame.php", body(ticketFields("8002", 1)), "application/x-www-form-urlencoded");
        return res ? res->status : 0;
    });
    int holder = 0;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!holder && std::chrono::steady_clock::now() < giveUp) {
        // The kernel still completes connections and stores incoming bytes for a stopped process.
        // Unread bytes on an instance's port therefore show which one nginx chose.
        for (int i = 1; i <= INSTANCES; ++i)
            if (unreadConnections(instancePort(i)) > 0) holder = i;
        if (!holder) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Both instances are resumed before the test gives up, because the future's destructor waits
    // for the request to end.
    if (!holder) {
        for (int i = 1; i <= INSTANCES; ++i)
            ::kill(pid(i), SIGCONT);
        std::string sockets;
        for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
            std::istringstream in(readFile(table));
            for (std::string line; std::getline(in, line);)
                for (int i = 1; i <= INSTANCES; ++i) {
                    // The tables write ports as four uppercase hexadecimal digits: 8080 becomes
                    // ":1F90", five characters and the closing null.
                    char hex[8];
                    std::snprintf(hex, sizeof hex, ":%04X", instancePort(i));
                    if (line.find(hex) != std::string::npos) sockets += line + "\n";
                }
        }
        FAIL() << "the request reached no instance in 20 s; nginx says:\n"
               << readFile(dir / "nginx-error.log") << readFile(dir / "nginx-access.log") << "instance ports "
               << instancePort(1) << " " << instancePort(2) << "\n"
               << sockets;
    }
    // The holder is killed while still stopped, so it can't read the request first. The other is
    // then woken, so that it could take the request if nginx passed it on.
    const int other = holder == 1 ? 2 : 1;
    ::kill(pid(holder), SIGKILL);
    ::kill(pid(other), SIGCONT);

    // get() waits for the client thread, so the request is over before the logs are searched.
    EXPECT_EQ(answer.get(), 502) << "the client hears the instance failed";
    EXPECT_TRUE(servedBy("playgame\\.php").empty()) << "no instance took the ticket";
    // The play was not taken: the member still has all three.
    json left = postJson("/checkgame.php", {{"fbid", "8002"}, {"device", "22"}});
    // Answered by the surviving instance from the shared database: the lost ticket cost the member
    // nothing.
    EXPECT_EQ(left.value("count", json()), "3") << left.dump();
}

TEST_F(Cluster, ATricklingClientIsHeldByNginxUntilItsRequestIsWhole) {
    ASSERT_TRUE(ok("register.php", {{"fbid", "8003"},
                                    {"firstname", "A"},
                                    {"lastname", "B"},
                                    {"phone", "0812345678"},
                                    {"device", "22"}}));
    // 19 bytes at 650 ms apiece take 12.35 s, which is past the 10 s an instance allows.
    const std::string form = "fbid=8003&device=22";
    // A bare socket is needed because an HTTP client would send the form in one piece.
    int fd = connectTo(port);
    ASSERT_GE(fd, 0);
    // The headers go out whole and promise the full length, so the request stays incomplete until
    // the last byte. "Connection: close" lets the reading loop below end.
    ASSERT_TRUE(sendAll(fd, "POST /checkgame.php HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                            "application/x-www-form-urlencoded\r\nContent-Length: " +
                                std::to_string(form.size()) + "\r\nConnection: close\r\n\r\n"));
    // A byte a second, for longer than an instance gives a whole request (10 s).
    const auto startedAt = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < form.size(); ++i) {
        ASSERT_TRUE(sendAll(fd, form.substr(i, 1)));
        // Each wait is measured from the common start, so the time servedBy() spends on the logs
        // doesn't add up over the loop.
        std::this_thread::sleep_until(startedAt + std::chrono::milliseconds(650 * (i + 1)));
        // Left out after the last byte, when the request is whole and may rightly reach an
        // instance.
        if (i + 1 < form.size()) {
            ASSERT_TRUE(servedBy("checkgame\\.php").empty()) << "seen after " << i + 1 << " bytes";
        }
    }
    std::string answer;
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    // Reads until the other side closes, or until 10 s pass without data, so a missing answer
    // fails the checks below and doesn't hang the test.
    while (::poll(&p, 1, 10000) > 0) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        answer.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_NE(answer.find("\"status\":\"true\""), std::string::npos) << answer;
    // The single matching line shows that the whole form arrived, as the log names its fbid.
    EXPECT_EQ(servedBy("POST /checkgame\\.php 200 fbid=8003").size(), 1u);
    EXPECT_TRUE(servedBy(" 408 ").empty()) << "no instance timed a request out";
}

} // namespace
