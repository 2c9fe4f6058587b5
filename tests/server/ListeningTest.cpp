// How the development server holds its port and its workers: a second server on a port in use fails
// at start, and clients that trickle their requests byte by byte neither hold a worker for ever nor
// keep others waiting. Real sockets on loopback; the bounds only keep a broken server from hanging
// the suite.
#include "ServerHarness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

using namespace server_testing;
using Clock = std::chrono::steady_clock;

namespace {

int connectTo(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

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
