// The listener on its own, with handlers the tests control: a slow handler holds up no other
// connection, a full handler queue is told 503 at once, stopping waits for the handler in hand only,
// and the router's plain paths and patterns keep the first route added. Real sockets on loopback;
// the bounds only keep a broken front from hanging the suite.
#include "server/Http.h"
#include "server/LineLog.h"
#include "server/Waiting.h"
#include "support/LoopbackSocket.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using testing_support::connectTo;
using testing_support::readAnswer;
using testing_support::sendAll;
using testing_support::statusOf;
using namespace std::chrono_literals;

namespace {

std::string get(const std::string& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// A gate the slow handlers wait at until the test opens it (or 5 s pass, so a broken front cannot
// hang the suite); it counts who arrived and who got through on time.
class Gate {
  public:
    // In a handler: true when the gate was opened, false when the wait ran out.
    bool pass() {
        std::unique_lock lock(m_);
        ++arrived_;
        changed_.notify_all();
        return changed_.wait_for(lock, 5s, [this] { return open_; });
    }
    void open() {
        std::lock_guard lock(m_);
        open_ = true;
        changed_.notify_all();
    }
    // In the test: waits until n handlers are at the gate; false after 5 s.
    bool awaitArrivals(int n) {
        std::unique_lock lock(m_);
        return changed_.wait_for(lock, 5s, [&] { return arrived_ >= n; });
    }
    int arrived() {
        std::lock_guard lock(m_);
        return arrived_;
    }

  private:
    std::mutex m_;
    std::condition_variable changed_;
    int arrived_ = 0;
    bool open_ = false;
};

// A front on one loop thread whose "/slow" waits at the gate and whose other paths answer at once.
struct GatedFront {
    Gate gate;
    std::atomic<int> onTime{0}, late{0}, served{0};
    std::mutex refusedMutex;
    std::vector<std::string> refused;
    server::HttpFront front;

    // "/wait" waits at the gate as a handler waits on the database: it says so (server/Waiting.h).
    explicit GatedFront(int handlerThreads, std::size_t queue = 64, int retryAfter = 1,
                        int threadsAtMost = 256)
        : front([&] {
              server::HttpFrontOptions o;
              o.threads = 1;
              o.keepAliveMs = 10000;
              o.handlerThreads = handlerThreads;
              o.handlerThreadsAtMost = threadsAtMost;
              o.handlerQueue = queue;
              o.retryAfterSeconds = retryAfter;
              o.serve = [this](const server::HttpRequest& req, server::HttpResponse& res) {
                  if (req.path == "/slow") ++(gate.pass() ? onTime : late);
                  if (req.path == "/wait") {
                      const server::Waiting onTheDatabase;
                      ++(gate.pass() ? onTime : late);
                  }
                  ++served;
                  res.setContent(req.path.substr(1), "text/plain");
              };
              o.refused = [this](const server::HttpRequest& req, const server::HttpResponse& res,
                                 std::chrono::steady_clock::time_point, const std::string& why) {
                  std::lock_guard lock(refusedMutex);
                  refused.push_back(req.path + " " + std::to_string(res.status) + " " + why);
              };
              return o;
          }()) {}

    int port() {
        std::string error;
        if (!front.port()) {
            EXPECT_TRUE(front.start(0, error)) << error;
        }
        return front.port();
    }
};

} // namespace

TEST(Front, ASlowHandlerHoldsUpNoOtherConnection) {
    GatedFront f(2);
    const int port = f.port();
    int slow = connectTo(port), quick = connectTo(port);
    ASSERT_GE(slow, 0);
    ASSERT_GE(quick, 0);
    ASSERT_TRUE(sendAll(slow, get("/slow")));
    ASSERT_TRUE(f.gate.awaitArrivals(1));
    // The only loop thread is free while the slow handler waits: the other connection is answered.
    ASSERT_TRUE(sendAll(quick, get("/quick")));
    const std::string quickAnswer = readAnswer(quick, 3000);
    EXPECT_EQ(statusOf(quickAnswer), 200) << quickAnswer;
    EXPECT_NE(quickAnswer.find("\r\n\r\nquick"), std::string::npos) << quickAnswer;
    f.gate.open();
    const std::string slowAnswer = readAnswer(slow, 6000);
    EXPECT_EQ(statusOf(slowAnswer), 200) << slowAnswer;
    EXPECT_EQ(f.onTime.load(), 1) << "the slow handler ran out of time: the quick answer waited for it";
    ::close(slow);
    ::close(quick);
}

TEST(Front, PastAFullQueueARequestIsAnswered503AtOnceWithRetryAfter) {
    GatedFront f(1, 1, 7);
    const int port = f.port();
    int inHand = connectTo(port);
    ASSERT_GE(inHand, 0);
    ASSERT_TRUE(sendAll(inHand, get("/slow")));
    ASSERT_TRUE(f.gate.awaitArrivals(1));
    // One handler thread, busy, and room for one request: of the next two, one waits and one is refused.
    int second = connectTo(port), third = connectTo(port);
    ASSERT_GE(second, 0);
    ASSERT_GE(third, 0);
    ASSERT_TRUE(sendAll(second, get("/second")));
    ASSERT_TRUE(sendAll(third, get("/third")));
    std::map<int, std::string> early;
    for (int fd : {second, third}) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) > 0) early[fd] = readAnswer(fd, 1000);
    }
    ASSERT_EQ(early.size(), 1u) << "exactly one of the two is answered while the handler is busy";
    const int refusedFd = early.begin()->first, waitingFd = refusedFd == second ? third : second;
    const std::string refusal = early.begin()->second;
    EXPECT_EQ(statusOf(refusal), 503) << refusal;
    EXPECT_NE(refusal.find("Retry-After: 7\r\n"), std::string::npos) << refusal;
    {
        std::lock_guard lock(f.refusedMutex);
        ASSERT_EQ(f.refused.size(), 1u);
        EXPECT_NE(f.refused[0].find(" 503 handler queue full"), std::string::npos) << f.refused[0];
    }
    f.gate.open();
    EXPECT_EQ(statusOf(readAnswer(inHand, 6000)), 200);
    EXPECT_EQ(statusOf(readAnswer(waitingFd, 3000)), 200);
    // The refused handler never ran, and its connection is served again once there is room.
    EXPECT_EQ(f.served.load(), 2);
    ASSERT_TRUE(sendAll(refusedFd, get("/again")));
    EXPECT_EQ(statusOf(readAnswer(refusedFd, 3000)), 200);
    for (int fd : {inHand, second, third})
        ::close(fd);
}

TEST(Front, HandlersWaitingOnTheDatabaseLeaveTheirPlaceUpToTheThreadsAtMost) {
    struct Case {
        int running, atMost;
        std::size_t queue;
        int atTheGate, refused; // of 8 requests sent
    };
    const Case cases[] = {
        {1, 4, 2, 4, 2},  // four threads wait, two requests queue behind them, the rest are told 503
        {2, 16, 4, 8, 0}, // every request is in a handler at once
        {1, 1, 3, 1, 4},  // one thread in all: a wait frees nothing
    };
    constexpr int SENT = 8;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "running " << c.running << ", at most " << c.atMost);
        GatedFront f(c.running, c.queue, 1, c.atMost);
        const int port = f.port();
        std::vector<int> fds;
        for (int i = 0; i < SENT; ++i) {
            fds.push_back(connectTo(port));
            ASSERT_GE(fds.back(), 0);
            ASSERT_TRUE(sendAll(fds.back(), get("/wait")));
            // Each waiting handler at the gate before the next request, so the counts do not race.
            if (i < c.atTheGate) {
                ASSERT_TRUE(f.gate.awaitArrivals(i + 1)) << "request " << i + 1 << " got no handler";
            }
        }
        // A refusal comes at once; the others wait at the gate or in the queue.
        std::this_thread::sleep_for(300ms);
        std::set<int> refused;
        for (int fd : fds) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 0) > 0) {
                const std::string answer = readAnswer(fd, 1000);
                EXPECT_EQ(statusOf(answer), 503) << answer;
                refused.insert(fd);
            }
        }
        EXPECT_EQ(f.gate.arrived(), c.atTheGate);
        EXPECT_EQ(static_cast<int>(refused.size()), c.refused);
        f.gate.open();
        int answered = 0;
        for (int fd : fds)
            if (!refused.count(fd)) answered += statusOf(readAnswer(fd, 3000)) == 200;
        EXPECT_EQ(answered, SENT - c.refused) << "the queued requests are served once the gate opens";
        EXPECT_EQ(f.late.load(), 0);
        for (int fd : fds)
            ::close(fd);
    }
}

TEST(Front, StoppingLetsTheHandlerInHandFinishAndDropsTheWaitingOnes) {
    GatedFront f(1, 8);
    const int port = f.port();
    std::vector<int> fds;
    for (int i = 0; i < 4; ++i) {
        fds.push_back(connectTo(port));
        ASSERT_GE(fds.back(), 0);
        ASSERT_TRUE(sendAll(fds.back(), get("/slow")));
        if (i == 0) {
            ASSERT_TRUE(f.gate.awaitArrivals(1));
        }
    }
    std::this_thread::sleep_for(100ms); // the other three reach the queue
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        f.front.stop();
        stopped = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(stopped) << "stop() returned with a handler still running";
    f.gate.open();
    stopper.join();
    EXPECT_EQ(f.gate.arrived(), 1) << "a request still waiting for a handler ran after stop()";
    EXPECT_EQ(f.onTime.load(), 1);
    for (int fd : fds)
        ::close(fd);
}

TEST(Router, PlainPathsAndPatternsKeepTheFirstRouteAdded) {
    struct Route {
        const char* method;
        const char* pattern;
    };
    const std::vector<Route> routes = {
        {"POST", "/checkgame\\.php"},  // 0: plain, an escaped dot
        {"POST", "/check.*"},          // 1: a pattern after it
        {"GET", "/uploads/.*"},        // 2: a pattern before a plain path it covers
        {"GET", "/uploads/a\\.png"},   // 3: never reached
        {"POST", "/checkgame\\.php"},  // 4: the same path again, never reached
        {"GET", "/page\\d"},           // 5: "\d" is a class, not a "d"
        {"DELETE", "/checkgame\\.php"} // 6: another method
    };
    server::HttpRouter router;
    std::vector<int> hit;
    for (std::size_t i = 0; i < routes.size(); ++i)
        router.add(routes[i].method, routes[i].pattern,
                   [i, &hit](const server::HttpRequest&, server::HttpResponse&) { hit.push_back(int(i)); });
    struct Case {
        const char* method;
        const char* path;
        int route; // -1: none
    } cases[] = {
        {"POST", "/checkgame.php", 0},   {"POST", "/checkgameXphp", 1}, {"POST", "/checkplay.php", 1},
        {"GET", "/uploads/a.png", 2},    {"GET", "/page7", 5},          {"GET", "/paged", -1},
        {"DELETE", "/checkgame.php", 6}, {"GET", "/checkgame.php", -1}, {"POST", "/checkgame.php/", 1},
        {"POST", "/other", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        hit.clear();
        const server::HttpHandler* h = router.find(c.method, c.path);
        if (c.route < 0) {
            EXPECT_EQ(h, nullptr);
            continue;
        }
        ASSERT_NE(h, nullptr);
        server::HttpRequest req;
        server::HttpResponse res;
        (*h)(req, res);
        EXPECT_EQ(hit, std::vector<int>{c.route});
    }
}

TEST(LineLog, EveryLineFromManyThreadsIsWrittenWholeAndInOrder) {
    struct Case {
        const char* what;
        std::size_t backlog;
        bool readFromStart;
    } cases[] = {
        // The writers are held back over and over by a backlog of four lines.
        {"a backlog of four", 4, true},
        // Nobody reads the pipe until the log goes: nearly every line still waits at its destructor.
        {"lines waiting at the end", 1 << 16, false},
    };
    constexpr int THREADS = 8, LINES = 3000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        std::FILE* out = ::fdopen(fds[1], "w");
        ASSERT_NE(out, nullptr);
        std::string text;
        std::thread reader;
        auto startReading = [&] {
            reader = std::thread([&] {
                char buf[65536];
                for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
                    text.append(buf, static_cast<std::size_t>(n));
            });
        };
        if (c.readFromStart) startReading();
        {
            server::LineLog log(out, c.backlog);
            std::vector<std::thread> writers;
            for (int t = 0; t < THREADS; ++t)
                writers.emplace_back([&log, t] {
                    for (int i = 0; i < LINES; ++i)
                        log.write("POST /checkgame.php 200 fbid=t" + std::to_string(t) + " " +
                                  std::to_string(i));
                });
            for (std::thread& w : writers)
                w.join();
            if (!c.readFromStart) startReading();
        }
        std::fclose(out);
        reader.join();
        ::close(fds[0]);
        std::vector<int> next(THREADS, 0);
        int lines = 0, bad = 0;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find('\n', at);
            const std::string line = text.substr(at, end == std::string::npos ? end : end - at);
            at = end == std::string::npos ? text.size() : end + 1;
            int t = -1, i = -1;
            char extra = 0;
            if (end == std::string::npos ||
                std::sscanf(line.c_str(), "POST /checkgame.php 200 fbid=t%d %d%c", &t, &i, &extra) != 2 ||
                t < 0 || t >= THREADS || i != next[t])
                ++bad;
            else
                ++next[t];
            ++lines;
        }
        EXPECT_EQ(lines, THREADS * LINES);
        EXPECT_EQ(bad, 0);
    }
}
