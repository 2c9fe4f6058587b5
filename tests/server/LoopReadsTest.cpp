// checkgame and checkplay on PostgreSQL are read by the loop thread that received them, on a
// pipelined connection of its own: the same answers and log lines as a handler gives, every read
// answered with its own member's rows however many are in flight, and a server that stops with reads
// in flight stops. On SQLite the loops take none of them.
#include "ServerHarness.h"

#include <chrono>
#include <future>
#include <regex>
#include <thread>

namespace {

using namespace server_testing;

class LoopReads : public ServerHarness {
  protected:
    // Until a read goes through a loop's own connection, which connects beside the server's start.
    void awaitLoopReads() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (srv->loopReads() == 0 && std::chrono::steady_clock::now() < until) {
            checkgame("warmup");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_GT(srv->loopReads(), 0u) << "no loop took a read";
    }

    // The members table locked by a transaction of the test's own: every read of a member waits, so
    // the reads sent meanwhile are all in flight at once.
    struct MembersHeld {
        explicit MembersHeld(const std::string& url) {
            std::string error;
            EXPECT_TRUE(db.connect(url, false, error)) << error;
            db.exec("BEGIN");
            db.exec("LOCK TABLE members IN ACCESS EXCLUSIVE MODE");
        }
        void release() {
            if (std::exchange(held, false)) db.exec("ROLLBACK");
        }
        ~MembersHeld() { release(); }
        server::Database db;
        bool held = true;
    };

    // The log line without its elapsed time.
    static std::string timeless(const std::string& line) {
        static const std::regex elapsed(" [0-9]+\\.[0-9]ms");
        return std::regex_replace(line, elapsed, " ~ms", std::regex_constants::format_first_only);
    }
};

TEST_F(LoopReads, AnswersAndLogLinesAreTheHandlersOnes) {
    struct Request {
        const char* what;
        const char* endpoint;
        std::string body;
    };
    const std::vector<Request> requests = {
        {"a registered member", "checkgame.php", body({{"fbid", "100"}, {"device", "22"}})},
        {"an unknown member", "checkgame.php", body({{"fbid", "101"}, {"device", "22"}})},
        {"a member not registered", "checkgame.php", body({{"fbid", "102"}, {"device", "22"}})},
        {"no plays left", "checkgame.php", body({{"fbid", "103"}, {"device", "22"}})},
        {"a bad fbid", "checkgame.php", body({{"fbid", "10'3"}, {"device", "22"}})},
        {"no device", "checkgame.php", body({{"fbid", "100"}})},
        {"not a form", "checkgame.php", "fbid=%zz&device=22"},
        {"checkplay of a registered member", "checkplay.php", body({{"fbid", "100"}, {"device", "22"}})},
        {"checkplay of an unknown member", "checkplay.php", body({{"fbid", "101"}, {"device", "22"}})},
        {"checkplay with a bad fbid", "checkplay.php", body({{"fbid", "a b"}, {"device", "22"}})},
    };
    const std::string opened = TEST_CAMPAIGN;
    std::string closed = opened;
    closed.replace(closed.find("\"active\": true"), 14, "\"active\": false");
    struct Answer {
        int status = 0;
        std::string retryAfter, body, log;
    };
    bool membersMade = false;
    for (const std::string* campaign : {&opened, &std::as_const(closed)}) {
        const bool open = campaign != &closed;
        SCOPED_TRACE(open ? "campaign open" : "campaign closed");
        std::vector<Answer> byHandlers, byLoops;
        for (const bool loops : {false, true}) {
            srv.reset();
            ASSERT_NO_FATAL_FAILURE(
                startServer(*campaign, [loops](server::ServerOptions& o) { o.loopReads = loops; }));
            if (!std::exchange(membersMade, true)) {
                ASSERT_TRUE(registerMember("100"));
                ASSERT_TRUE(registerMember("103"));
                ASSERT_EQ(dbExec("INSERT INTO members(fbid, plays_left, created_at) VALUES ('102', 3, 0)"),
                          1);
                ASSERT_EQ(dbExec("UPDATE members SET plays_left = 0 WHERE fbid = '103'"), 1);
            }
            if (loops && onPostgres()) {
                ASSERT_NO_FATAL_FAILURE(awaitLoopReads());
            }
            std::vector<Answer>& answers = loops ? byLoops : byHandlers;
            for (const Request& r : requests) {
                SCOPED_TRACE(r.what);
                // Each is sent until a loop answers it: a read made while the loop's connection was
                // not up yet went to a handler.
                for (int attempt = 0; attempt < 50; ++attempt) {
                    const std::uint64_t before = srv->loopReads();
                    auto res = client->Post(("/" + std::string(r.endpoint)).c_str(), r.body,
                                            "application/x-www-form-urlencoded");
                    ASSERT_TRUE(res);
                    const auto lines = logs();
                    ASSERT_FALSE(lines.empty());
                    Answer a{res->status, res->get_header_value("Retry-After"), res->body,
                             timeless(lines.back())};
                    if (!loops || !onPostgres() || srv->loopReads() > before || attempt == 49) {
                        if (loops && onPostgres()) {
                            EXPECT_GT(srv->loopReads(), before) << "never on a loop";
                        }
                        answers.push_back(a);
                        break;
                    }
                }
            }
            if (!onPostgres()) {
                EXPECT_EQ(srv->loopReads(), 0u) << "an SQLite read on a loop";
            }
        }
        ASSERT_EQ(byHandlers.size(), requests.size());
        ASSERT_EQ(byLoops.size(), requests.size());
        for (std::size_t i = 0; i < requests.size(); ++i) {
            SCOPED_TRACE(requests[i].what);
            EXPECT_EQ(byLoops[i].status, byHandlers[i].status);
            EXPECT_EQ(byLoops[i].retryAfter, byHandlers[i].retryAfter);
            EXPECT_EQ(byLoops[i].body, byHandlers[i].body);
            EXPECT_EQ(byLoops[i].log, byHandlers[i].log);
        }
        // The handlers' answers are the endpoints' own, so the comparison is worth something.
        EXPECT_EQ(byHandlers[0].body,
                  open ? R"({"count":"3","status":"true"})" : R"({"count":"3","status":"false"})");
        EXPECT_NE(byHandlers[2].log.find(open ? "refused: not registered" : "refused: campaign closed"),
                  std::string::npos)
            << byHandlers[2].log;
    }
}

// Many reads in flight on one loop's connection at once, each answered with its own member's count:
// the answers come back in the order the reads went out, and a mix-up would give a player another's
// plays.
TEST_F(LoopReads, ReadsInFlightTogetherOnOneLoopEachGetTheirOwnMember) {
    if (!onPostgres()) GTEST_SKIP() << "the loops read on PostgreSQL only";
    ASSERT_NO_FATAL_FAILURE(startServer(TEST_CAMPAIGN, [](server::ServerOptions& o) { o.workers = 1; }));
    constexpr int MEMBERS = 24;
    auto fbid = [](int i) { return "5" + std::to_string(100 + i); };
    for (int i = 0; i < MEMBERS; ++i) {
        ASSERT_TRUE(registerMember(fbid(i)));
        if (i > 0) grantPlays(fbid(i), i);
    }
    ASSERT_NO_FATAL_FAILURE(awaitLoopReads());
    // Each member's client asks rounds times and keeps the first answer that is not its own.
    std::vector<std::string> wrong(MEMBERS);
    auto ask = [&](int rounds) {
        std::fill(wrong.begin(), wrong.end(), "");
        std::vector<std::thread> threads;
        for (int i = 0; i < MEMBERS; ++i)
            threads.emplace_back([&, i, rounds] {
                httplib::Client mine("127.0.0.1", srv->port());
                mine.set_read_timeout(30, 0);
                const std::string want = R"({"count":")" + std::to_string(3 + i) + R"(","status":"true"})";
                for (int r = 0; r < rounds; ++r) {
                    auto res = mine.Post("/checkgame.php", body({{"fbid", fbid(i)}, {"device", "22"}}),
                                         "application/x-www-form-urlencoded");
                    if (!res || res->body != want) {
                        wrong[static_cast<std::size_t>(i)] = res ? res->body : "no answer";
                        return;
                    }
                }
            });
        return threads;
    };
    {
        // Every member's read waits behind the lock, so all of them are in flight together.
        const std::uint64_t before = srv->loopReads();
        MembersHeld held(dbFile());
        auto threads = ask(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        held.release();
        for (auto& t : threads)
            t.join();
        for (int i = 0; i < MEMBERS; ++i)
            EXPECT_EQ(wrong[static_cast<std::size_t>(i)], "") << fbid(i);
        EXPECT_EQ(srv->loopReads() - before, static_cast<std::uint64_t>(MEMBERS)) << "some went to a handler";
    }
    {
        // And under a steady load, reads joining a connection whose earlier reads are still out.
        auto threads = ask(40);
        for (auto& t : threads)
            t.join();
        for (int i = 0; i < MEMBERS; ++i)
            EXPECT_EQ(wrong[static_cast<std::size_t>(i)], "") << fbid(i);
    }
}

// The loops' reads in flight when the server stops are dropped with their connections; the stop
// neither waits for the database nor touches what it has freed.
TEST_F(LoopReads, TheServerStopsWithReadsInFlight) {
    if (!onPostgres()) GTEST_SKIP() << "the loops read on PostgreSQL only";
    ASSERT_NO_FATAL_FAILURE(startServer(TEST_CAMPAIGN, [](server::ServerOptions& o) { o.workers = 2; }));
    ASSERT_TRUE(registerMember("600"));
    ASSERT_NO_FATAL_FAILURE(awaitLoopReads());
    const std::uint64_t before = srv->loopReads();
    MembersHeld held(dbFile());
    std::vector<std::thread> clients;
    for (int i = 0; i < 8; ++i)
        clients.emplace_back([port = srv->port()] {
            httplib::Client mine("127.0.0.1", port);
            mine.set_read_timeout(30, 0);
            mine.Post("/checkgame.php", body({{"fbid", "600"}, {"device", "22"}}),
                      "application/x-www-form-urlencoded");
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto stopped = std::async(std::launch::async, [this] { srv->stop(); });
    const bool done = stopped.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    held.release();
    stopped.wait();
    for (auto& t : clients)
        t.join();
    EXPECT_TRUE(done) << "the stop waited for the reads in flight";
    EXPECT_EQ(srv->loopReads(), before) << "a read was answered through the lock";
}

} // namespace
