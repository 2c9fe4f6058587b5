// How the development server holds its port and its workers: a second server on a port in use fails
// at start, clients that trickle their requests byte by byte neither hold a worker for ever nor
// keep others waiting, and the log's time counts a request's wait for a handler. Real sockets on loopback;
// the bounds only keep a broken server from hanging the suite.
#include "ServerHarness.h"
#include "support/LoopbackSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

using namespace server_testing;
using testing_support::connectTo;
using testing_support::readAnswer;
using testing_support::sendAll;
using testing_support::statusOf;
using Clock = std::chrono::steady_clock;

namespace {

// True once the server has closed the connection (an error answer may come first).
bool closedByServer(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    char buf[512];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0) return true;
        if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
    }
}

const std::string SLOW_REQUEST = "POST /statusmobile.php HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                 "Content-Type: application/x-www-form-urlencoded\r\n"
                                 "Content-Length: 20\r\n\r\nforce=123&device=22";

class Listening : public ServerHarness {};

} // namespace

TEST_F(Listening, ASecondServerOnAPortInUseFailsAtStartAndSaysSo) {
    startServer();
    std::string error;
    auto campaign = server::parseCampaign(TEST_CAMPAIGN, error);
    ASSERT_TRUE(campaign) << error;
    server::CampaignServer second({KEY, FORCE, 0}, *campaign, (dir / "second.db").string(),
                                  {.log = [](const std::string&) {}});
    EXPECT_FALSE(second.start(srv->port(), error));
    EXPECT_NE(error.find("127.0.0.1:" + std::to_string(srv->port()) + ": the port is in use"),
              std::string::npos)
        << error;
    // The first one still answers every request itself.
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(ok("statusmobile.php", {{"force", FORCE}, {"device", "22"}}));
}

TEST_F(Listening, NormalRequestsAreServedWhile32ClientsTrickleTheirs) {
    startServer(TEST_CAMPAIGN, [](server::ServerOptions& o) {
        const server::ServerOptions defaults;
        o.workers = defaults.workers;
        o.requestDeadlineMs = defaults.requestDeadlineMs;
    });
    std::vector<int> slow;
    for (int i = 0; i < 32; ++i) {
        int fd = connectTo(srv->port());
        ASSERT_GE(fd, 0);
        slow.push_back(fd);
    }
    // One header byte per client every 100 ms, until the normal requests are done.
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        for (std::size_t at = 0; !done && at < SLOW_REQUEST.size(); ++at) {
            for (int fd : slow)
                ::send(fd, &SLOW_REQUEST[at], 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // every slow client holds a worker now
    client->set_read_timeout(5, 0);
    const auto t0 = Clock::now();
    int answered = 0;
    for (int i = 0; i < 20; ++i)
        answered += ok("statusmobile.php", {{"force", FORCE}, {"device", "22"}});
    const auto took = Clock::now() - t0;
    done = true;
    trickle.join();
    for (int fd : slow)
        ::close(fd);
    EXPECT_EQ(answered, 20);
    EXPECT_LT(took, std::chrono::seconds(3));
}

TEST_F(Listening, ATricklingClientIsCutOffAtItsRequestsDeadline) {
    startServer(TEST_CAMPAIGN, [](server::ServerOptions& o) { o.requestDeadlineMs = 500; });
    int fd = connectTo(srv->port());
    ASSERT_GE(fd, 0);
    const auto t0 = Clock::now();
    bool cut = false;
    // A byte every 50 ms: each read is quick, but the whole head would take over four seconds.
    for (std::size_t at = 0; at < SLOW_REQUEST.size() && !cut; ++at) {
        ::send(fd, &SLOW_REQUEST[at], 1, MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        cut = closedByServer(fd);
    }
    const auto took = Clock::now() - t0;
    ::close(fd);
    EXPECT_TRUE(cut);
    EXPECT_GE(took, std::chrono::milliseconds(450));
    EXPECT_LT(took, std::chrono::milliseconds(2500));
    // A client that sends its request at once is served as ever.
    EXPECT_TRUE(ok("statusmobile.php", {{"force", FORCE}, {"device", "22"}}));
}

namespace {

// As many descriptors as the hard limit allows, for the crowd tests: each connection costs the
// test process two (its end and the in-process server's).
int raiseOpenFiles() {
    rlimit r{};
    ::getrlimit(RLIMIT_NOFILE, &r);
    r.rlim_cur = r.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &r);
    ::getrlimit(RLIMIT_NOFILE, &r);
    return static_cast<int>(std::min<rlim_t>(r.rlim_cur, 1 << 20));
}

} // namespace

TEST_F(Listening, ABodyIsLimitedWhateverItsFraming) {
    startServer();
    const std::string form = "force=123&device=22";
    // Within the limit, chunked is served like any other body.
    {
        int fd = connectTo(srv->port());
        ASSERT_GE(fd, 0);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", form.size());
        ASSERT_TRUE(sendAll(fd, "POST /statusmobile.php HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Content-Type: application/x-www-form-urlencoded\r\n"
                                "Transfer-Encoding: chunked\r\n\r\n" +
                                    std::string(size) + form + "\r\n0\r\n\r\n"));
        const std::string answer = readAnswer(fd, 3000);
        ::close(fd);
        EXPECT_EQ(statusOf(answer), 200) << answer;
        EXPECT_NE(answer.find("\"status\":\"true\""), std::string::npos) << answer;
    }
    // Over it, with no type at all: refused while it comes, long before the 64 MiB the client offers.
    {
        int fd = connectTo(srv->port());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendAll(fd, "POST /statusmobile.php HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Transfer-Encoding: chunked\r\n\r\n"));
        const std::string chunk = "4000\r\n" + std::string(0x4000, 'a') + "\r\n";
        std::size_t sent = 0;
        pollfd p{fd, POLLIN, 0};
        while (sent < (64u << 20) && ::poll(&p, 1, 0) == 0 && sendAll(fd, chunk))
            sent += chunk.size();
        const std::string answer = readAnswer(fd, 3000);
        ::close(fd);
        EXPECT_EQ(statusOf(answer), 413) << answer.substr(0, 200);
        // What the two sockets' buffers hold and the little the server reads to drop is all it takes.
        EXPECT_LT(sent, 16u << 20);
    }
    // A Content-Length over the limit is answered from the head alone, without waiting for a body.
    {
        int fd = connectTo(srv->port());
        ASSERT_GE(fd, 0);
        const auto t0 = Clock::now();
        ASSERT_TRUE(sendAll(fd, "POST /register.php HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Content-Type: application/x-www-form-urlencoded\r\n"
                                "Content-Length: 100000000\r\n\r\n"));
        const std::string answer = readAnswer(fd, 3000);
        const auto took = Clock::now() - t0;
        ::close(fd);
        EXPECT_EQ(statusOf(answer), 413) << answer;
        EXPECT_LT(took, std::chrono::milliseconds(1000));
    }
    // The server answers on as before.
    EXPECT_TRUE(ok("statusmobile.php", {{"force", FORCE}, {"device", "22"}}));
}

TEST_F(Listening, OverlappingRangesGetNoAnswerBiggerThanTheFile) {
    startServer();
    auto whole = client->Get("/uploads/howtoplay.png");
    ASSERT_TRUE(whole);
    ASSERT_EQ(whole->status, 200);
    std::string ranges = "bytes=0-";
    for (int i = 0; i < 1500; ++i)
        ranges += ",0-";
    for (const std::string& range : {std::string("bytes=0-9,5-20"), ranges}) {
        auto res = client->Get("/uploads/howtoplay.png", {{"Range", range}});
        ASSERT_TRUE(res) << range.substr(0, 20);
        EXPECT_TRUE(res->status == 200 || res->status == 206) << res->status;
        EXPECT_LE(res->body.size(), whole->body.size());
        EXPECT_EQ(res->get_header_value("Content-Type").find("multipart"), std::string::npos);
    }
}

TEST_F(Listening, ARequestPastItsDeadlineIsAnswered408AndLogged) {
    startServer(TEST_CAMPAIGN, [](server::ServerOptions& o) { o.requestDeadlineMs = 400; });
    struct Case {
        const char* what;
        std::string sent;
        std::string logged;
    } cases[] = {
        {"a head that stops", "POST /statusmobile.php HTTP/1.1\r\nHost: 127.", "POST /statusmobile.php 408 "},
        {"a body that stops", SLOW_REQUEST.substr(0, SLOW_REQUEST.size() - 5), "POST /statusmobile.php 408 "},
        {"a picture's head", "GET /uploads/howtoplay.png HTTP/1.1\r\n", "GET /uploads/howtoplay.png 408 "},
    };
    for (const Case& c : cases) {
        int fd = connectTo(srv->port());
        ASSERT_GE(fd, 0);
        const auto t0 = Clock::now();
        ASSERT_TRUE(sendAll(fd, c.sent));
        const std::string answer = readAnswer(fd, 3000);
        const auto took = Clock::now() - t0;
        ::close(fd);
        EXPECT_EQ(statusOf(answer), 408) << c.what << ": " << answer;
        EXPECT_GE(took, std::chrono::milliseconds(350)) << c.what;
        EXPECT_LT(took, std::chrono::milliseconds(2000)) << c.what;
        bool found = false;
        for (const std::string& line : logs())
            found = found || line.rfind(c.logged, 0) == 0;
        EXPECT_TRUE(found) << c.what << ": no log line starting " << c.logged << " in "
                           << ::testing::PrintToString(logs());
    }
}

TEST_F(Listening, ACrowdOfIdleAndTricklingClientsLeavesOthersServedAtOnce) {
    startServer(TEST_CAMPAIGN, [](server::ServerOptions& o) {
        const server::ServerOptions defaults;
        o.workers = defaults.workers;
        o.requestDeadlineMs = defaults.requestDeadlineMs;
    });
    const int files = raiseOpenFiles();
    const int idleCount = std::min(5000, (files - 400) / 2);
    ASSERT_GE(idleCount, 500) << "the open-file limit leaves room for too few connections";
    std::vector<int> idle, slow;
    for (int i = 0; i < idleCount; ++i) {
        int fd = connectTo(srv->port());
        ASSERT_GE(fd, 0) << "connection " << i;
        idle.push_back(fd);
    }
    for (int i = 0; i < 64; ++i) {
        int fd = connectTo(srv->port());
        ASSERT_GE(fd, 0);
        slow.push_back(fd);
    }
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        for (std::size_t at = 0; !done && at < SLOW_REQUEST.size(); ++at) {
            for (int fd : slow)
                ::send(fd, &SLOW_REQUEST[at], 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    client->set_read_timeout(5, 0);
    client->set_connection_timeout(5, 0);
    Clock::duration slowest{};
    int answered = 0;
    for (int i = 0; i < 20; ++i) {
        const auto t0 = Clock::now();
        answered += ok("statusmobile.php", {{"force", FORCE}, {"device", "22"}});
        slowest = std::max(slowest, Clock::now() - t0);
    }
    done = true;
    trickle.join();
    for (int fd : idle)
        ::close(fd);
    for (int fd : slow)
        ::close(fd);
    EXPECT_EQ(answered, 20);
    EXPECT_LT(slowest, std::chrono::milliseconds(500)) << idleCount << " idle connections";
}

TEST_F(Listening, TheLoggedTimeCountsTheWaitForAHandler) {
    // One handler: a registration held in its clock call keeps the next request waiting in the queue.
    std::mutex m;
    std::condition_variable changed;
    bool holding = false, release = false, holdNext = false;
    startServer(TEST_CAMPAIGN, [&](server::ServerOptions& o) {
        o.handlers = 1;
        // On PostgreSQL checkgame is answered on its loop, which waits for no handler.
        o.loopReads = false;
        o.clock = [&] {
            std::unique_lock lock(m);
            if (std::exchange(holdNext, false)) {
                holding = true;
                changed.notify_all();
                changed.wait_for(lock, std::chrono::seconds(5), [&] { return release; });
            }
            return clock.load();
        };
    });
    {
        std::lock_guard lock(m);
        holdNext = true;
    }
    std::thread held([&] { registerMember("heldmember"); });
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return holding; }));
    }
    int fd = connectTo(srv->port());
    ASSERT_GE(fd, 0);
    const std::string body = "fbid=waiting&device=22";
    ASSERT_TRUE(sendAll(fd, "POST /checkgame.php HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                            "application/x-www-form-urlencoded\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    {
        std::lock_guard lock(m);
        release = true;
        changed.notify_all();
    }
    EXPECT_EQ(statusOf(readAnswer(fd, 5000)), 200);
    ::close(fd);
    held.join();
    double loggedMs = -1;
    const std::string start = "POST /checkgame.php 200 fbid=waiting ";
    for (int i = 0; i < 100 && loggedMs < 0; ++i) {
        for (const std::string& line : logs())
            if (line.rfind(start, 0) == 0) loggedMs = std::atof(line.c_str() + start.size());
        if (loggedMs < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(loggedMs, 0) << ::testing::PrintToString(logs());
    EXPECT_GE(loggedMs, 250.0) << "its 300 ms in the handler queue are not in the log line";
}
