// Four servers on one database, as a campaign runs them behind a balancer: the rules hold because
// the database keeps them, whichever server a request reaches and however the requests interleave.
#include "ServerHarness.h"

#include "server/Store.h"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <csignal>
#include <ctime>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

namespace {

using namespace server_testing;

// The fixture runs four servers inside the test process on one dbFile(): the harness's srv and
// three more in others. All share the clock, the pictures folder and the settings, so a request
// should get the same treatment on each. A test fires racing requests through together(), which
// spreads them over ports, then reads the outcome straight from the database with scalar(). The
// harness's own helpers, such as ticket() and report(), talk to srv alone.
class SharedDatabase : public ServerHarness {
  protected:
    static constexpr int SERVERS = 4;

    void SetUp() override {
        ServerHarness::SetUp();
        // An ASSERT inside startServer() only returns from startServer(). Without this wrapper
        // SetUp would go on after a failed start and use srv when it may still be null.
        ASSERT_NO_FATAL_FAILURE(startServer());
        std::string error;
        auto campaign = server::parseCampaign(TEST_CAMPAIGN, error);
        ASSERT_TRUE(campaign) << error;
        ports.push_back(srv->port());
        for (int i = 1; i < SERVERS; ++i) {
            server::ServerOptions options;
            options.picturesDir = (dir / "pictures").string();
            // The servers' threads read the harness's atomic clock through this, so one store to
            // clock moves the time of all four servers together.
            options.clock = [this] { return clock.load(); };
            // These three servers drop their log lines, so logs() shows what the first server
            // wrote and nothing from the others.
            options.log = [](const std::string&) {};
            options.workers = 4;
            others.push_back(std::make_unique<server::CampaignServer>(
                server::ServerSettings{KEY, FORCE, 0, APP_ID, CLIENT_TOKEN}, *campaign, dbFile(), options));
            // Port 0 lets the system choose a free port, so port() is asked for only after the
            // start.
            ASSERT_TRUE(others.back()->start(0, error)) << error;
            ports.push_back(others.back()->port());
        }
    }
    void TearDown() override {
        // The extra servers must be gone before the harness drops the database and deletes the
        // folder they work on.
        others.clear();
        ServerHarness::TearDown();
    }

    // Sends each of perServer forms to every server at once, every request on a thread of its own
    // released together; the answers' texts ("" for no answer), server by server.
    std::vector<std::string> together(const std::string& endpoint, const std::function<Fields(int)>& form,
                                      int perServer) {
        // form(i) gets the request's index over all servers, from 0 to n - 1, not an index per
        // server. With perServer 6, n is 24 and request 5 goes to ports[1], as do 1, 9, 13, 17 and
        // 21.
        const int n = SERVERS * perServer;
        std::vector<std::string> answers(static_cast<std::size_t>(n));
        // The barrier opens when all n threads have arrived. Its count must equal the number of
        // threads started below, or the joins would wait forever.
        std::barrier start(n);
        std::vector<std::thread> threads;
        for (int i = 0; i < n; ++i)
            threads.emplace_back([&, i] {
                httplib::Client c("127.0.0.1", ports[static_cast<std::size_t>(i % SERVERS)]);
                const std::string b = body(form(i));
                // The client and the form's text are built before the wait, so that after the
                // release nothing but the sending is left and the requests really overlap.
                start.arrive_and_wait();
                auto res = c.Post(("/" + endpoint).c_str(), b, "application/x-www-form-urlencoded");
                // Each thread writes only its own element of a vector that keeps its size, so no
                // lock is needed. An answer with another status leaves its element empty, which
                // unanswered() then counts.
                if (res && res->status == 200) answers[static_cast<std::size_t>(i)] = res->body;
            });
        for (auto& t : threads)
            t.join();
        return answers;
    }

    // Counts answers, not occurrences: an answer that holds the needle twice still adds one.
    static int count(const std::vector<std::string>& answers, const std::string& needle) {
        int n = 0;
        for (const std::string& a : answers)
            n += a.find(needle) != std::string::npos;
        return n;
    }
    // Requests that got no answer, or one that was not 200.
    static int unanswered(const std::vector<std::string>& answers) {
        return static_cast<int>(std::count(answers.begin(), answers.end(), std::string()));
    }
    // Gives "?" unless the query yields exactly one row of one column. A failed query or an empty
    // table therefore cannot pass for a number in the comparisons below.
    std::string scalar(const std::string& sql) {
        auto rows = dbRows(sql);
        return rows.size() == 1 && rows[0].size() == 1 ? rows[0][0] : "?";
    }

    // ports[0] is srv's port and ports[i] belongs to others[i - 1].
    std::vector<std::unique_ptr<server::CampaignServer>> others;
    std::vector<int> ports;
};

TEST_F(SharedDatabase, PlaysNeverGoBelowZeroWhenFourServersTakePlaysForOneMember) {
    ASSERT_TRUE(registerMember("7001"));
    // Rounds on one member, each with the plays set anew: the last play among forty requests, some
    // plays for many more requests, and as many plays as requests.
    struct Case {
        int plays, perServer;
    };
    // Every case expects min(plays, requests) grants: 1 of 40, 23 of 40, 0 of 16, 12 of 12 and 40
    // of 40. The runs and tickets are not cleared between cases, so the expected total grows as 1,
    // 24, 24, 36 and 76.
    const Case cases[] = {{1, 10}, {23, 10}, {0, 4}, {12, 3}, {40, 10}};
    int runs = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.plays) + " plays for " + std::to_string(SERVERS * c.perServer));
        // The plays are set outright rather than added, so a case does not depend on what the one
        // before left. The expected 1 is the number of rows changed, which proves the member
        // exists.
        ASSERT_EQ(
            dbExec("UPDATE members SET plays_left = " + std::to_string(c.plays) + " WHERE fbid = '7001'"), 1);
        auto answers = together(
            "playgame.php",
            [](int) {
                return Fields{{"fbid", "7001"},   {"command", "1"},  {"team_id", "t1"},
                              {"player_id", "0"}, {"week_id", "w1"}, {"device", "22"}};
            },
            c.perServer);
        const int granted = std::min(c.plays, SERVERS * c.perServer);
        runs += granted;
        EXPECT_EQ(count(answers, "\"status\":\"true\""), granted);
        EXPECT_EQ(unanswered(answers), 0) << "every request is answered 200, the refused ones too";
        EXPECT_EQ(scalar("SELECT plays_left FROM members WHERE fbid = '7001'"),
                  std::to_string(c.plays - granted));
        // A play taken is a run made, one for one: none lost, none made without its play.
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM runs WHERE fbid = '7001'"), std::to_string(runs));
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM tickets"), std::to_string(runs));
        // Each new run closed the one before: one ticket is open, the last one's.
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM tickets WHERE closed_at IS NULL"), runs ? "1" : "0");
    }
    ASSERT_EQ(dbExec("UPDATE members SET plays_left = 0 WHERE fbid = '7001'"), 1);
    EXPECT_FALSE(ticket("7001", 1));
}

TEST_F(SharedDatabase, ATicketTakesOneReportWhicheverServersItReaches) {
    ASSERT_TRUE(registerMember("7002"));
    ASSERT_TRUE(ticket("7002", 1));
    // The same report everywhere (a replay) and other signed reports for the same ticket.
    const Report same = signedReport("7002", 1, stageWorth(1500), clock.load());
    // Of the 24 requests, the 12 odd ones carry the identical report and the 12 even ones a report
    // of their own. Request 0 is worth 100 points and request 22 is worth 320, each signed for a
    // different second. No even request reaches 1500, so the stored total tells later whether the
    // shared report won.
    auto answers = together(
        "mobilescore.php",
        [&](int i) {
            return i % 2 ? same.fields()
                         : signedReport("7002", 1, stageWorth(100 + 10 * i), clock.load() + i).fields();
        },
        6);
    EXPECT_EQ(count(answers, "\"status\":\"true\""), 1);
    EXPECT_EQ(unanswered(answers), 0) << "every request is answered 200, the losers' refused";
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM reports"), "1");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM report_signatures"), "1");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM week_scores"), "1");
    // Both reads need a table of exactly one row, which the counts above have checked. The week's
    // score must come from the same report that took the ticket, not from one that lost.
    EXPECT_EQ(scalar("SELECT total FROM reports"), scalar("SELECT total FROM week_scores"));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM tickets WHERE closed_at IS NULL"), "0");
    // The accepted report is not taken again on the next ticket either.
    ASSERT_TRUE(ticket("7002", 1));
    const std::string accepted = scalar("SELECT total FROM reports");
    // The replay is tried only if the shared report was the winner. If an even request won, the
    // 1500 report was never stored, and sending it now would be its first acceptance rather than a
    // repeat.
    if (accepted == "1500") {
        EXPECT_FALSE(report(same));
    }
}

TEST_F(SharedDatabase, AnAcceptedReportIsNeverTakenAgainWhileFreshOnesRaceForTheNextTicket) {
    ASSERT_TRUE(registerMember("7006"));
    // Each ticket for stage 1 takes a play and this test opens five, one here and one per round,
    // while the campaign gives only three.
    grantPlays("7006", 10);
    ASSERT_TRUE(ticket("7006", 1));
    const Report first = signedReport("7006", 1, stageWorth(1500), clock.load());
    ASSERT_TRUE(report(first));
    // Round after round a new ticket, and at once on every server: copies of every report accepted so
    // far, and fresh reports, one of which takes the ticket.
    std::vector<Report> accepted = {first};
    // The numbers keep all fresh reports apart. Round 1 signs for the seconds 1 to 12 before the
    // clock, round 2 for 13 to 24 and round 4 for 37 to 48, so no time comes twice and none is the
    // first report's. The scores run from 210 at most 310 in round 1 up to 910 in round 4, which
    // leaves the first report's 1500 the best throughout.
    for (int round = 1; round <= 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(ticket("7006", 1));
        std::vector<Report> fresh;
        for (int i = 0; i < SERVERS * 3; ++i)
            fresh.push_back(signedReport("7006", 1, stageWorth(200 * round + 10 * i),
                                         clock.load() - 1 - 12 * (round - 1) - i));
        auto answers = together(
            "mobilescore.php",
            [&](int i) {
                // Request i uses entry i / 2 of its list, so the even requests send each of the 12
                // fresh reports once. The odd ones go round the accepted list: 12 copies of one
                // report in round 1, three copies of each of four in round 4. The threads may read
                // accepted without a lock because it grows only after together() has joined them.
                return i % 2 ? accepted[static_cast<std::size_t>(i / 2) % accepted.size()].fields()
                             : fresh[static_cast<std::size_t>(i / 2)].fields();
            },
            6);
        EXPECT_EQ(unanswered(answers), 0) << "every request is answered 200, the copies refused";
        int won = 0;
        for (std::size_t i = 0; i < answers.size(); ++i) {
            // The answers keep the order of the requests, so the index alone tells which report an
            // answer belongs to, by the same parity and halving as in the form above.
            if (answers[i].find("\"status\":\"true\"") == std::string::npos) continue;
            EXPECT_EQ(i % 2, 0u) << "a copy of an accepted report was taken again";
            // The winner joins the accepted list, so the following rounds send copies of it as
            // well.
            if (i % 2 == 0) accepted.push_back(fresh[i / 2]), ++won;
        }
        EXPECT_EQ(won, 1);
        // One report was taken before the rounds and one in each, so three are stored after round
        // 2. The distinct ticket ids below must match too, since two reports on one ticket would
        // leave the plain count unable to show it.
        const std::string reports = std::to_string(round + 1);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM reports"), reports);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM report_signatures"), reports);
        EXPECT_EQ(scalar("SELECT COUNT(DISTINCT ticket_id) FROM reports"), reports);
        // The week's score is the best run's, whichever report won the race.
        EXPECT_EQ(scalar("SELECT total FROM week_scores WHERE fbid = '7006'"),
                  scalar("SELECT MAX(total) FROM reports"));
    }
}

TEST_F(SharedDatabase, ServersClaimingReplaysTogetherNeverTakeTheSameOne) {
    // The test calls the stores directly instead of posting forms. Each is opened separately on
    // the same database, as separate servers would do it.
    std::vector<std::unique_ptr<server::Store>> stores;
    for (int i = 0; i < SERVERS; ++i) {
        std::string error;
        stores.push_back(server::Store::open(dbFile(), error));
        ASSERT_TRUE(stores.back()) << error;
    }
    server::Store& first = *stores[0];
    const std::int64_t now = clock.load();
    constexpr int REPLAYS = 24;
    // The steps must come in this order for each member: a ticket needs a member, a report needs
    // an open ticket, and a replay is matched to its report by the same sault and detailhash pair
    // that acceptReport() was given. A member per replay leaves 24 independent replays to claim.
    for (int m = 0; m < REPLAYS; ++m) {
        const std::string fbid = "75" + std::to_string(m);
        ASSERT_TRUE(first.registerMember(fbid, "Kai", "Dee", "0812345678", now, 3));
        ASSERT_EQ(first.openTicket(fbid, 1, "w1", now), server::TicketOutcome::Granted);
        const Report r = signedReport(fbid, 1, stageWorth(100 + m), now);
        ASSERT_EQ(first.acceptReport(fbid, 1, 100 + m, r.detail, {r.sault, r.detailhash}, now),
                  server::ReportOutcome::Accepted);
        ASSERT_EQ(
            first.storeReplay(fbid, 1, {r.sault, r.detailhash}, {"seed", "00", "area", "b1"}, "b1", now),
            server::ReplayOutcome::Stored);
    }
    std::mutex m;
    std::vector<std::int64_t> claimed;
    std::atomic<int> failed{0};
    {
        // Sixteen threads share four stores, four threads to each, so claims collide inside one
        // store as well as between stores.
        std::barrier start(SERVERS * 4);
        std::vector<std::thread> threads;
        for (int i = 0; i < SERVERS * 4; ++i)
            threads.emplace_back([&, i] {
                server::Store& mine = *stores[static_cast<std::size_t>(i % SERVERS)];
                start.arrive_and_wait();
                // Each thread claims until nothing is left. The result has two levels: an empty
                // outer value is a failed claim and is counted, while an empty inner value means
                // there was no replay to claim. Either ends the thread.
                for (;;) {
                    auto p = mine.claimReplay(now);
                    if (!p) ++failed;
                    if (!p || !*p) return;
                    // The lock is taken after the claim and guards only the list. Held any earlier
                    // it would make the claims take turns, and the test would no longer race them.
                    std::lock_guard lock(m);
                    claimed.push_back((*p)->reportId);
                }
            });
        for (auto& t : threads)
            t.join();
    }
    EXPECT_EQ(failed.load(), 0);
    // A set keeps one of each id, so equal sizes mean no id was claimed twice. Together with the
    // count of 24 below, this shows that every replay was claimed exactly once.
    EXPECT_EQ(std::set<std::int64_t>(claimed.begin(), claimed.end()).size(), claimed.size())
        << "a replay claimed twice";
    EXPECT_EQ(claimed.size(), static_cast<std::size_t>(REPLAYS));
}

// Replays for one report posted at once, while the worker judges the one that stands: every post
// is stored, queued or refused by the rules (never a failure), the tries keep their bound, and no
// queued try is left behind a verdict that will never make way for it.
TEST_F(SharedDatabase, ReplaysPostedTogetherForOneReportKeepTheirBoundAndNoneIsStranded) {
    std::vector<std::unique_ptr<server::Store>> stores;
    for (int i = 0; i < SERVERS; ++i) {
        std::string error;
        stores.push_back(server::Store::open(dbFile(), error));
        ASSERT_TRUE(stores.back()) << error;
    }
    const std::int64_t now = clock.load();
    constexpr int REPORTS = 12;
    constexpr int POSTS = SERVERS * 3;
    for (int m = 0; m < REPORTS; ++m) {
        const std::string fbid = "76" + std::to_string(m);
        server::Store& first = *stores[0];
        ASSERT_TRUE(first.registerMember(fbid, "Kai", "Dee", "0812345678", now, 3));
        ASSERT_EQ(first.openTicket(fbid, 1, "w1", now), server::TicketOutcome::Granted);
        const Report r = signedReport(fbid, 1, stageWorth(100 + m), now);
        ASSERT_EQ(first.acceptReport(fbid, 1, 100 + m, r.detail, {r.sault, r.detailhash}, now),
                  server::ReportOutcome::Accepted);
        // Odd reports have a replay standing already, judged mismatched while the posts arrive.
        const bool judged = m % 2 == 1;
        if (judged) {
            // The standing replay carries "ff", while the posts below carry "00" to "0b", so it
            // differs from every one of them.
            ASSERT_EQ(
                first.storeReplay(fbid, 1, {r.sault, r.detailhash}, {"seed", "ff", "area", "b1"}, "b1", now),
                server::ReplayOutcome::Stored);
        }
        // An element that stays empty marks a post that failed, as distinct from one refused by
        // the rules, which still has an outcome.
        std::vector<std::optional<server::ReplayOutcome>> outcomes(POSTS);
        std::atomic<int> verdictFailed{0};
        {
            // The extra place is for the verdict thread. It arrives at the barrier even when there
            // is nothing to judge and returns only afterwards, because the posts would otherwise
            // wait forever.
            std::barrier start(POSTS + 1);
            std::vector<std::thread> threads;
            for (int i = 0; i < POSTS; ++i)
                threads.emplace_back([&, i] {
                    server::Store& mine = *stores[static_cast<std::size_t>(i % SERVERS)];
                    char changes[8];
                    std::snprintf(changes, sizeof changes, "%02x", i);
                    start.arrive_and_wait();
                    outcomes[static_cast<std::size_t>(i)] = mine.storeReplay(
                        fbid, 1, {r.sault, r.detailhash}, {"seed", changes, "area", "b1"}, "b1", now);
                });
            threads.emplace_back([&] {
                start.arrive_and_wait();
                if (!judged) return;
                auto p = stores[1]->claimReplay(now);
                if (!p || !*p) {
                    // Failures are counted and checked after the join, since an ASSERT in this
                    // thread would end the lambda and not the test.
                    ++verdictFailed;
                    return;
                }
                if (!stores[1]->recordVerdict((*p)->reportId, {server::Verdict::Mismatched, "differs", 0},
                                              now))
                    ++verdictFailed;
            });
            for (auto& t : threads)
                t.join();
        }
        EXPECT_EQ(verdictFailed.load(), 0) << fbid;
        int stored = 0;
        for (const auto& o : outcomes) {
            ASSERT_TRUE(o) << fbid << ": a post failed";
            // A post that was queued has used up a try just like one that was stored. The
            // remaining outcomes are refusals and add nothing.
            stored += *o == server::ReplayOutcome::Stored || *o == server::ReplayOutcome::Waiting;
        }
        const std::string report =
            scalar("SELECT report_id FROM report_signatures WHERE fbid = '" + fbid + "'");
        // The judged report's first replay was a try of its own.
        EXPECT_EQ(stored, server::MAX_REPLAY_TRIES - (judged ? 1 : 0)) << fbid;
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM replay_tries WHERE report_id = " + report),
                  std::to_string(server::MAX_REPLAY_TRIES))
            << fbid;
        // A queued try is legitimate only while the standing replay is still pending. The join
        // looks for a queued try whose standing replay already has its verdict, which is what a
        // post slipping in beside recordVerdict() could leave.
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM replay_tries rt JOIN stage_replays sr ON sr.report_id = "
                         "rt.report_id WHERE rt.waiting = 1 AND sr.verdict <> 'pending' AND rt.report_id = " +
                         report),
                  "0")
            << fbid << ": a try waits behind a verdict already recorded";
    }
}

TEST_F(SharedDatabase, InvitationsAreCreditedOnceAcrossServers) {
    ASSERT_TRUE(registerMember("7003"));
    // The dialog's friends come through the development Facebook; here straight into four stores
    // on the database: five friends, one play each, at most two, sent again and again.
    std::vector<std::unique_ptr<server::Store>> stores;
    for (int i = 0; i < SERVERS; ++i) {
        std::string error;
        stores.push_back(server::Store::open(dbFile(), error));
        ASSERT_TRUE(stores.back()) << error;
    }
    std::atomic<std::int64_t> granted{0};
    std::atomic<int> failed{0};
    {
        std::barrier start(SERVERS * 5);
        std::vector<std::thread> threads;
        for (int i = 0; i < SERVERS * 5; ++i)
            threads.emplace_back([&, i] {
                // The two lists overlap and run in opposite directions, so calls that work through
                // them at the same moment meet the same friends in opposite order. A call that
                // gives up over such a meeting shows in failed.
                const std::vector<std::string> friends =
                    i % 2 ? std::vector<std::string>{"f1", "f2", "f3", "f4", "f5"}
                          : std::vector<std::string>{"f5", "f4", "f3"};
                start.arrive_and_wait();
                auto g = stores[static_cast<std::size_t>(i % SERVERS)]->recordInvitations(
                    "7003", friends, clock.load(), 3, 1, 2);
                // An empty result is a failure, while a grant of 0 is an ordinary answer for a
                // call that came after the cap was reached or brought no new friend.
                g ? granted += *g : ++failed;
            });
        for (auto& t : threads)
            t.join();
    }
    EXPECT_EQ(failed.load(), 0);
    // Five new friends at one play each would give 5, but the cap allows 2, so the member ends
    // with 3 + 2 = 5 plays. All five invitations are still recorded, paid for or not.
    EXPECT_EQ(granted.load(), 2);
    EXPECT_EQ(scalar("SELECT plays_left FROM members WHERE fbid = '7003'"), "5");
    EXPECT_EQ(scalar("SELECT invitation_plays FROM members WHERE fbid = '7003'"), "2");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM invitations WHERE fbid = '7003'"), "5");

    // Friends of their own in every request: nothing but the cap stands between them, so each grant
    // must see the grants committed before it.
    ASSERT_TRUE(registerMember("7007"));
    granted = 0;
    {
        std::barrier start(SERVERS * 5);
        std::vector<std::thread> threads;
        for (int i = 0; i < SERVERS * 5; ++i)
            threads.emplace_back([&, i] {
                // Twenty calls with two friends each name 40 different people, so no call can be
                // turned down for a friend already counted. The expected row count SERVERS * 10 is
                // that same 40.
                const std::vector<std::string> friends = {"g" + std::to_string(i), "h" + std::to_string(i)};
                start.arrive_and_wait();
                auto g = stores[static_cast<std::size_t>(i % SERVERS)]->recordInvitations(
                    "7007", friends, clock.load(), 3, 1, 2);
                g ? granted += *g : ++failed;
            });
        for (auto& t : threads)
            t.join();
    }
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(granted.load(), 2);
    EXPECT_EQ(scalar("SELECT invitation_plays FROM members WHERE fbid = '7007'"), "2");
    EXPECT_EQ(scalar("SELECT plays_left FROM members WHERE fbid = '7007'"), "5");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM invitations WHERE fbid = '7007'"), std::to_string(SERVERS * 10));

    // A friend's request id reported to every server at once credits its sender once.
    auto updates = together(
        "updateinvitefriend.php",
        [](int) {
            return Fields{{"fbid", "7004"},
                          {"friendid", "7005"},
                          {"status", "1"},
                          {"full_request_id", "880001_7005"},
                          {"device", "22"}};
        },
        5);
    // All 20 requests carry the same form: one is credited and the other 19 are answered as
    // repeats.
    EXPECT_EQ(count(updates, "Y"), 1);
    EXPECT_EQ(count(updates, "N"), 19);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM friend_requests"), "1");
}

} // namespace

namespace {

using namespace server_testing;

// Unlike the fixture above, this one starts no server by itself. Each test starts one when it
// needs it, and startError() tries a further start on the same database, giving the error text or
// "" on success. That server ends with the call, so it never outlives the check.
class Storage : public ServerHarness {
  protected:
    std::string startError() {
        std::string error;
        auto campaign = server::parseCampaign(TEST_CAMPAIGN, error);
        server::CampaignServer again({KEY, FORCE, 0, APP_ID, CLIENT_TOKEN}, *campaign, dbFile(),
                                     {.picturesDir = (dir / "pictures").string()});
        return again.start(0, error) ? std::string() : error;
    }
};

TEST_F(Storage, ADatabaseOfANewerServerIsRefusedAtStart) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_TRUE(registerMember("6001"));
    // The server is stopped before its tables are inspected and altered. Its database stays, since
    // only TearDown removes it.
    srv.reset();
    EXPECT_EQ(dbRows("SELECT store, version FROM schema_version ORDER BY store"),
              (std::vector<std::vector<std::string>>{{"campaign", "4"}}))
        << "no Facebook of ours, no Facebook tables";
    EXPECT_EQ(startError(), "") << "the same version opens again";
    // Raises the stored version one above the 4 this server writes, as a newer server would have
    // left it.
    ASSERT_EQ(dbExec("UPDATE schema_version SET version = 5 WHERE store = 'campaign'"), 1);
    const std::string error = startError();
    EXPECT_NE(error.find("campaign tables are at version 5, newer than this server's 4"), std::string::npos)
        << error;
    // Refused, it changed nothing.
    EXPECT_EQ(dbRows("SELECT version FROM schema_version WHERE store = 'campaign'"),
              (std::vector<std::vector<std::string>>{{"5"}}));
}

TEST_F(Storage, AReadOnlyPostgresDatabaseIsFoundAtStart) {
    if (!onPostgres()) GTEST_SKIP() << "a read-only SQLite file is ServerBinary's case";
    // PostgreSQL applies this setting to sessions opened afterwards, so it covers the server
    // started next. The maintenance connection belongs to another database and stays writable,
    // which TearDown needs to drop this one.
    maintenance->exec("ALTER DATABASE " + postgresDb + " SET default_transaction_read_only = on");
    const std::string error = startError();
    EXPECT_NE(error.find("read-only transaction"), std::string::npos) << error;
    EXPECT_EQ(error.find("password"), std::string::npos) << error;
}

TEST_F(Storage, AServerReconnectsAfterItsPostgresConnectionsAreCut) {
    if (!onPostgres()) GTEST_SKIP() << "an SQLite file has no connection to lose";
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_TRUE(registerMember("6002"));
    ASSERT_TRUE(ticket("6002", 1));
    // As a database restart does: every session of the server's database ends at once.
    const auto cut = maintenance->rows(
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + postgresDb + "'");
    // At least one session must have been cut, or the requests below would prove nothing about
    // reconnecting.
    EXPECT_GE(cut.size(), 1u);
    // The first request after the cut has to succeed without the test sending it again. The score
    // of 1200 and the 2 plays left of 3 then show that the work from before the cut is still
    // there.
    EXPECT_TRUE(reportScore("6002", 1, 1200));
    EXPECT_EQ(checkgame("6002")["count"], "2");
    EXPECT_EQ(ranking("6002")["myrank"]["pinball_point"], 1200);

    // While the database takes no one, requests are told so at once and store nothing;
    // once it is back the server carries on by itself.
    maintenance->exec("ALTER DATABASE " + postgresDb + " ALLOW_CONNECTIONS false");
    // New connections are barred first and the open ones cut second. The other way round, the
    // server could reconnect between the two statements.
    maintenance->rows("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" +
                      postgresDb + "'");
    for (int i = 0; i < 3; ++i) {
        // Posts through the client directly, because the test needs the status and a header, while
        // post() hands back only a JSON body and expects status 200.
        auto res = client->Post("/playgame.php",
                                body({{"fbid", "6002"},
                                      {"command", "1"},
                                      {"team_id", "t1"},
                                      {"player_id", "0"},
                                      {"week_id", "w1"},
                                      {"device", "22"}}),
                                "application/x-www-form-urlencoded");
        ASSERT_TRUE(res) << "an answer, not a hang";
        EXPECT_EQ(res->status, 503) << "unavailable, and the request may come again";
        EXPECT_EQ(res->get_header_value("Retry-After"), "2");
    }
    maintenance->exec("ALTER DATABASE " + postgresDb + " ALLOW_CONNECTIONS true");
    // Still 2 plays: none of the three requests answered 503 took one. The ticket after it brings
    // the count to 1.
    EXPECT_EQ(checkgame("6002")["count"], "2");
    EXPECT_TRUE(ticket("6002", 1));
    EXPECT_EQ(checkgame("6002")["count"], "1");
}

TEST_F(Storage, AServerKilledUnderLoadLosesNothingItAnswered) {
    const std::string campaignFile = (dir / "campaign.json").string();
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // server process is started.
    std::ofstream(campaignFile) << TEST_CAMPAIGN;
    std::vector<std::string> args = {
        TIDEWELL_SERVER_BINARY,     "--port", "0", "--db", dbFile(), "--campaign", campaignFile, "--pictures",
        (dir / "pictures").string()};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change or go away before the spawn.
    for (std::string& a : args)
        argv.push_back(a.data());
    // posix_spawn finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's error output goes into the pipe, where the test reads the port the server chose
    // for --port 0.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The test closes its own copy of the write end. While it stayed open, read() could never
    // report the end of the output if the server died early.
    close(fds[1]);
    std::string err;
    std::smatch m;
    const std::regex listening("listening on http://127\\.0\\.0\\.1:([0-9]+)/");
    // Waits up to 200 rounds of 50 ms, about ten seconds for a silent server. The text is gathered
    // in err and searched whole, so a line that arrives in two pieces is still found.
    for (int rounds = 0; rounds < 200 && !std::regex_search(err, m, listening); ++rounds) {
        pollfd p{fds[0], POLLIN, 0};
        char buf[512];
        if (poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        err.append(buf, static_cast<std::size_t>(n));
    }
    // Searches once more because the loop may have ended on its limit or at the end of the output.
    // The matches in m point into err, so err must stay unchanged until the port is read from
    // m[1].
    if (!std::regex_search(err, m, listening)) {
        // FAIL returns from the test, so the child is killed and reaped and the pipe closed before
        // it.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        close(fds[0]);
        FAIL() << err;
    }
    const int port = std::stoi(m[1]);

    // Eight members playing stages as fast as the server answers, a ticket and its report each time,
    // until it dies mid-request.
    constexpr int MEMBERS = 8;
    // The 3 plays the campaign gives at registration plus those granted below, so many that no
    // member runs out during the load.
    constexpr std::int64_t PLAYS = 3 + 100000;
    httplib::Client c("127.0.0.1", port);
    for (int i = 0; i < MEMBERS; ++i) {
        const std::string id = "66" + std::to_string(i);
        auto res = c.Post("/register.php",
                          body({{"fbid", id},
                                {"firstname", "Kai"},
                                {"lastname", "Dee"},
                                {"phone", "0812345678"},
                                {"device", "22"}}),
                          "application/x-www-form-urlencoded");
        ASSERT_TRUE(res && res->body.find("\"status\":\"true\"") != std::string::npos);
        grantPlays(id, 100000);
    }
    std::atomic<bool> stop{false};
    std::vector<std::int64_t> answered(MEMBERS, 0), reported(MEMBERS, 0);
    // The server is a process of its own and cannot see the harness's clock, so the reports are
    // signed for the real time.
    const std::int64_t started = std::time(nullptr);
    // The binary signs with the shipped settings' key.
    std::string settingsError;
    const auto shipped = server::loadServerSettings(TIDEWELL_SOURCE_DIR "/config/dev.json", settingsError);
    ASSERT_TRUE(shipped) << settingsError;
    const std::string key = shipped->KEYMD5;
    auto accepted = [](const httplib::Result& res) {
        return res && res->status == 200 && res->body.find("\"status\":\"true\"") != std::string::npos;
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < MEMBERS; ++i)
        threads.emplace_back([&, i] {
            httplib::Client mine("127.0.0.1", port);
            const std::string fbid = "66" + std::to_string(i);
            const std::string b = body({{"fbid", fbid},
                                        {"command", "1"},
                                        {"team_id", "t1"},
                                        {"player_id", "0"},
                                        {"week_id", "w1"},
                                        {"device", "22"}});
            // The signing time repeats every 200 turns, but the score then rises by 10. Turn 0
            // reports 10 points for started - 100, turn 199 reports 10 for started + 99, and turn
            // 200 reports 20 for started - 100. The sault may return, but never with the same
            // detail.
            for (int seq = 0; !stop; ++seq) {
                auto res = mine.Post("/playgame.php", b, "application/x-www-form-urlencoded");
                if (!res) break;
                if (!accepted(res)) continue;
                // Counted only once the answer has arrived, so the tally is a lower bound for what
                // the database must hold.
                ++answered[static_cast<std::size_t>(i)];
                // A sault and score of its own each time: never a replay of an earlier report.
                const Report r =
                    signedReport(fbid, 1, stageWorth(10 * (1 + seq / 200)), started - 100 + seq % 200, key);
                res = mine.Post("/mobilescore.php", body(r.fields()), "application/x-www-form-urlencoded");
                if (!res) break;
                if (accepted(res)) ++reported[static_cast<std::size_t>(i)];
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // SIGKILL cannot be caught, so the server gets no chance to finish or flush anything. The stop
    // flag is set only afterwards, so the threads are still sending when the server dies.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    stop = true;
    for (auto& t : threads)
        t.join();
    close(fds[0]);

    std::int64_t total = 0, totalReports = 0;
    for (int i = 0; i < MEMBERS; ++i) {
        const std::string id = "66" + std::to_string(i);
        const auto rows =
            dbRows("SELECT plays_left, (SELECT COUNT(*) FROM runs r WHERE r.fbid = m.fbid), "
                   "(SELECT COUNT(*) FROM reports p JOIN tickets t ON t.id = p.ticket_id JOIN runs "
                   "r ON r.id = t.run_id WHERE r.fbid = m.fbid) FROM members m WHERE fbid = '" +
                   id + "'");
        ASSERT_EQ(rows.size(), 1u);
        const std::int64_t left = std::stoll(rows[0][0]), runs = std::stoll(rows[0][1]),
                           reports = std::stoll(rows[0][2]);
        const std::int64_t got = answered[static_cast<std::size_t>(i)],
                           sent = reported[static_cast<std::size_t>(i)];
        // Every answered play and report is stored; at most the one in flight was stored without its
        // answer, and none is half-stored (a play taken without its run).
        EXPECT_GE(runs, got) << id;
        // Each member has one thread that sends one request at a time, so at most one play can
        // have been stored without its answer being counted.
        EXPECT_LE(runs, got + 1) << id;
        // Plays left and runs made must add up to 100003 for every member, whatever moment the
        // kill hit. A play taken without its run would make the sum smaller.
        EXPECT_EQ(left + runs, PLAYS) << id;
        EXPECT_GE(reports, sent) << id;
        EXPECT_LE(reports, sent + 1) << id;
        total += got;
        totalReports += sent;
    }
    // More than eight in all, so the checks above did not pass merely because hardly anything had
    // been answered.
    EXPECT_GT(totalReports, MEMBERS) << "reports were answered before the kill";
    EXPECT_GT(total, MEMBERS) << "the server answered under load before it was killed";
}

} // namespace
