// Tickets, signed stage reports and the weekly ranking, against a real server on a loopback port.
#include "ServerHarness.h"

#include "server/Store.h"

#include <functional>

using namespace server_testing;

namespace {

class Reports : public ServerHarness {
  protected:
    void SetUp() override {
        ServerHarness::SetUp();
        startServer();
    }
    // A registered member with a club, as the game leaves one before stage 1.
    void member(const std::string& fbid) {
        ASSERT_TRUE(registerMember(fbid));
        ASSERT_TRUE(ok("selectteam.php", {{"fbid", fbid}, {"id_team", "t1"}, {"device", "22"}}));
    }
    json myLine(const std::string& fbid) { return ranking(fbid)["myrank"]; }
};

TEST_F(Reports, SignedReportIsAcceptedAndRanks) {
    member("1001");
    ASSERT_TRUE(ticket("1001", 1));
    EXPECT_TRUE(reportScore("1001", 1, 2520));

    json r = ranking("1001");
    EXPECT_EQ(r["status"], "true");
    EXPECT_EQ(r["alluser"], 1);
    EXPECT_EQ(r["pageall"], 1);
    ASSERT_EQ(r["rank"].size(), 1u);
    EXPECT_EQ(r["rank"][0]["fbid"], "1001");
    EXPECT_EQ(r["rank"][0]["rank"], 1);
    EXPECT_EQ(r["rank"][0]["pinball_point"], 2520);
    EXPECT_EQ(r["rank"][0]["name"], "สมชาย ใจดี"); // no Facebook profile: the registered name
    EXPECT_EQ(r["myrank"], r["rank"][0]);
}

TEST_F(Reports, LargestStageReportFitsAndIsAccepted) {
    // About as many hits as a frantic stage can hold: its encoded form is several KiB.
    StageRecord big;
    for (int i = 0; i < 400; ++i)
        big.lists[0].push_back(30 - i * 29 / 400);
    for (int i = 0; i < 120; ++i)
        big.lists[1].push_back(30 - i * 29 / 120);
    for (int i = 0; i < 80; ++i)
        big.drops.push_back(30 - i * 29 / 80);
    member("1001");
    ASSERT_TRUE(ticket("1001", 1));
    Report rep = signedReport("1001", 1, big, clock.load());
    EXPECT_GT(body(rep.fields()).size(), 3072u);
    EXPECT_TRUE(report(rep));
    EXPECT_EQ(myLine("1001")["pinball_point"], big.points());
}

TEST_F(Reports, TamperedReportIsRefusedAndChangesNothing) {
    const StageRecord stage = stageWorth(2500);
    const std::int64_t now = START_TIME;
    auto flipLast = [](std::string s) {
        s.back() = s.back() == '0' ? '1' : '0';
        return s;
    };
    struct Case {
        const char* name;
        std::function<Report()> make;
    } cases[] = {
        {"total changed",
         [&] {
             Report r = signedReport("1001", 1, stage, now);
             r.total = "2510";
             return r;
         }},
        {"total with a leading zero",
         [&] {
             Report r = signedReport("1001", 1, stage, now);
             r.total = "02500";
             return r;
         }},
        {"total with a sign",
         [&] {
             Report r = signedReport("1001", 1, stage, now);
             r.total = "+2500";
             return r;
         }},
        {"detail changed",
         [&] {
             Report r = signedReport("1001", 1, stage, now);
             StageRecord other = stage;
             other.drops = {19, 9};
             r.detail = other.detail();
             return r;
         }},
        {"sault changed",
         [&] {
             Report r = signedReport("1001", 1, stage, now);
             r.sault = flipLast(r.sault);
             return r;
         }},
        {"detailhash changed",
         [&] {
             Report r = signedReport("1001", 1, stage, now);
             r.detailhash = flipLast(r.detailhash);
             return r;
         }},
        {"digests in upper case",
         [&] {
             Report r = signedReport("1001", 1, stage, now);
             for (char& c : r.sault)
                 c = static_cast<char>(std::toupper(c));
             return r;
         }},
        {"signed with another key",
         [&] { return signedReport("1001", 1, stage, now, "ffffffffffffffffffffffffffffffff"); }},
        {"sault an hour old", [&] { return signedReport("1001", 1, stage, now - 3600); }},
        {"sault 301 seconds old", [&] { return signedReport("1001", 1, stage, now - 301); }},
        {"sault 301 seconds ahead", [&] { return signedReport("1001", 1, stage, now + 301); }},
        {"another member's report", [&] { return signedReport("1002", 1, stage, now); }},
        {"another stage than the ticket", [&] { return signedReport("1001", 2, stage, now); }},
        // Signed properly, but the detail does not add up.
        {"consistency value not 0",
         [&] {
             Report r = signedReport("1001", 1, stage, now);
             r.detail = r.detail.substr(0, r.detail.size() - 2) + "1020]";
             r.detailhash = server::sha512Hex(r.detail + r.sault + KEY);
             return r;
         }},
        {"counter disagrees with its list",
         [&] {
             Report r = signedReport("1001", 1, stage, now);
             std::string counters = "[0,0,0,1,2,2]";
             std::size_t at = r.detail.find("[0,0,0,1,2,2]");
             EXPECT_NE(at, std::string::npos) << r.detail;
             r.detail.replace(at, counters.size(), "[0,0,0,1,2,3]");
             r.detailhash = server::sha512Hex(r.detail + r.sault + KEY);
             return r;
         }},
        {"time stamp past 30",
         [&] {
             StageRecord s = stage;
             s.lists[5][0] = 31;
             return signedReport("1001", 1, s, now);
         }},
    };
    member("1001");
    member("1002");
    ASSERT_TRUE(ticket("1001", 1));
    const std::string before = snapshot();
    for (const Case& c : cases) {
        EXPECT_FALSE(report(c.make())) << c.name;
        EXPECT_EQ(snapshot(), before) << c.name;
    }
    EXPECT_FALSE(myLine("1001").contains("fbid"));

    // The ticket stayed open through the refusals: the genuine report still counts, within its life.
    clock = START_TIME + server::TICKET_LIFETIME;
    EXPECT_TRUE(report(signedReport("1001", 1, stage, now)));
    EXPECT_EQ(myLine("1001")["pinball_point"], 2500);
}

// The signature covers neither member, stage nor ticket: a report accepted once must not count again
// in another run or as another stage.
TEST_F(Reports, ReplayedReportsAreRefusedAndStoreNothing) {
    struct Case {
        const char* name;
        // Readies the member for the replay (tickets and reports of its own); the replay is then sent
        // at the clock this leaves.
        std::function<void(const std::string& fbid)> before;
        std::string replayAs; // "" for the member who had it accepted
        int stage;
    } cases[] = {
        {"again in a new run", [this](const std::string& fbid) { ASSERT_TRUE(ticket(fbid, 1)); }, "", 1},
        {"as stage 2",
         [this](const std::string& fbid) {
             ASSERT_TRUE(ticket(fbid, 2)); // the original scored 2500: stage 2 is earned
         },
         "", 2},
        {"as stage 3",
         [this](const std::string& fbid) {
             ASSERT_TRUE(ticket(fbid, 2));
             ASSERT_TRUE(reportScore(fbid, 2, 3000));
             ASSERT_TRUE(ticket(fbid, 3));
         },
         "", 3},
        {"again in a new run, minutes later",
         [this](const std::string& fbid) {
             clock += 240;
             ASSERT_TRUE(ticket(fbid, 1));
         },
         "", 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string fbid = "40" + std::to_string(n++);
        member(fbid);
        member("9999");
        ASSERT_TRUE(ticket(fbid, 1));
        const Report original = signedReport(fbid, 1, stageWorth(2500), clock.load());
        ASSERT_TRUE(report(original));
        c.before(fbid);
        Report replay = original;
        replay.fbid = c.replayAs.empty() ? fbid : c.replayAs;
        replay.command = std::to_string(c.stage);
        const std::string stored = snapshot();
        EXPECT_FALSE(report(replay));
        EXPECT_EQ(snapshot(), stored);
        // The ticket it aimed at is still open for a genuine report.
        EXPECT_TRUE(report(signedReport(replay.fbid, c.stage, stageWorth(1230), clock.load())));
        clock = START_TIME;
    }
}

// A ticket lives for a stage and a minute by the server's clock; the game's own clock, which signs the
// sault, may be off by minutes either way and still scores.
TEST_F(Reports, ATicketExpiresByTheServersClockWhateverThePhonesSays) {
    struct Case {
        std::int64_t arrivesAfterTicket; // server seconds
        std::int64_t phoneClockOffset;   // the game's clock minus the server's
        bool ok;
    } cases[] = {
        {33, 0, true},
        {server::TICKET_LIFETIME, 0, true},
        {server::TICKET_LIFETIME + 1, 0, false},
        {600, 0, false},
        {33, -40, true},  // a phone 40 s slow signs "before" its ticket
        {33, -290, true}, // as far as the signature window allows
        {33, 120, true},
        {server::TICKET_LIFETIME + 1, -60, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.arrivesAfterTicket) + " s after the ticket, phone clock " +
                     std::to_string(c.phoneClockOffset));
        const std::string fbid = "50" + std::to_string(n++);
        member(fbid);
        ASSERT_TRUE(ticket(fbid, 1));
        clock += c.arrivesAfterTicket;
        const std::string stored = snapshot();
        EXPECT_EQ(report(signedReport(fbid, 1, stageWorth(700), clock.load() + c.phoneClockOffset)), c.ok);
        if (!c.ok) {
            EXPECT_EQ(snapshot(), stored);
        }
        clock = START_TIME;
    }
}

TEST_F(Reports, TwoMembersReportingTheSameStageInTheSameSecondAreBothAccepted) {
    // Same second, same hits: the same sault and the same detail hash, but two genuine reports.
    member("6001");
    member("6002");
    ASSERT_TRUE(ticket("6001", 1));
    ASSERT_TRUE(ticket("6002", 1));
    clock += 33;
    const StageRecord same = stageWorth(0);
    const Report a = signedReport("6001", 1, same, clock.load());
    const Report b = signedReport("6002", 1, same, clock.load());
    ASSERT_EQ(a.detailhash, b.detailhash);
    EXPECT_TRUE(report(a));
    EXPECT_TRUE(report(b));
    EXPECT_EQ(ranking("6001")["alluser"], 2);
}

TEST_F(Reports, TicketRules) {
    struct Step {
        char kind; // 'T' ticket for stage, 'R' report of score for stage
        int stage;
        std::int64_t score;
        bool ok;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"stage 2 without a stage 1", {{'T', 2, 0, false}, {'T', 3, 0, false}}},
        {"stage 2 after a stage 1 below 2000", {{'T', 1, 0, true}, {'R', 1, 1990, true}, {'T', 2, 0, false}}},
        {"stage 2 after exactly 2000", {{'T', 1, 0, true}, {'R', 1, 2000, true}, {'T', 2, 0, true}}},
        {"stage 2 before the stage 1 report",
         {{'T', 1, 0, true}, {'T', 2, 0, false}, {'R', 1, 2500, true}, {'T', 2, 0, true}}},
        {"stage 3 after a stage 2 below 3000",
         {{'T', 1, 0, true},
          {'R', 1, 2000, true},
          {'T', 2, 0, true},
          {'R', 2, 2990, true},
          {'T', 3, 0, false}}},
        {"a whole run, then nothing more in it",
         {{'T', 1, 0, true},
          {'R', 1, 2000, true},
          {'T', 2, 0, true},
          {'R', 2, 3000, true},
          {'T', 3, 0, true},
          {'R', 3, 0, true},
          {'T', 3, 0, false},
          {'T', 2, 0, false}}},
        {"one stage 2 ticket per passed stage 1",
         {{'T', 1, 0, true}, {'R', 1, 2500, true}, {'T', 2, 0, true}, {'T', 2, 0, false}}},
        {"a new run forfeits the earned stage",
         {{'T', 1, 0, true}, {'R', 1, 2500, true}, {'T', 1, 0, true}, {'T', 2, 0, false}}},
        {"a report needs a ticket", {{'R', 1, 100, false}}},
        {"one report per ticket", {{'T', 1, 0, true}, {'R', 1, 100, true}, {'R', 1, 100, false}}},
        {"a report for another stage than the ticket",
         {{'T', 1, 0, true}, {'R', 2, 100, false}, {'R', 1, 100, true}}},
        {"a new stage 1 ticket closes the old one",
         {{'T', 1, 0, true}, {'T', 1, 0, true}, {'R', 1, 100, true}, {'R', 1, 100, false}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string fbid = "20" + std::to_string(n++);
        member(fbid);
        int i = 0;
        for (const Step& s : c.steps) {
            bool got = s.kind == 'T' ? ticket(fbid, s.stage) : reportScore(fbid, s.stage, s.score);
            EXPECT_EQ(got, s.ok) << c.name << ", step " << i;
            ++i;
        }
    }
}

TEST_F(Reports, TicketsNeedRegistrationPlaysAndTheCurrentWeek) {
    // Not registered: no play, whatever else is in order.
    ASSERT_TRUE(ok("selectteam.php", {{"fbid", "3001"}, {"id_team", "t1"}, {"device", "22"}}));
    EXPECT_EQ(checkgame("3001")["status"], "false");
    EXPECT_FALSE(ticket("3001", 1));

    ASSERT_TRUE(registerMember("3001"));
    EXPECT_EQ(checkgame("3001"), (json{{"status", "true"}, {"count", "3"}}));
    EXPECT_FALSE(ticket("3001", 1, "w2")) << "a ticket for a week that is not the current one";
    EXPECT_EQ(checkgame("3001")["count"], "3");

    // Each stage 1 uses a play; the stages it earns do not.
    ASSERT_TRUE(ticket("3001", 1));
    ASSERT_TRUE(reportScore("3001", 1, 2000));
    ASSERT_TRUE(ticket("3001", 2));
    EXPECT_EQ(checkgame("3001")["count"], "2");
    ASSERT_TRUE(ticket("3001", 1));
    EXPECT_EQ(checkgame("3001")["count"], "1");
    ASSERT_TRUE(ticket("3001", 1));
    EXPECT_EQ(checkgame("3001"), (json{{"status", "false"}, {"count", "0"}}));
    EXPECT_FALSE(ticket("3001", 1));

    // Friends named in a post bring nothing by themselves: only those a dialog of ours carried do
    // (the Facebook side's tests), so a forged list of ids is answered but credits no play.
    EXPECT_EQ(post("addinvitefriend.php", {{"fbid", "3001"}, {"request_ids", "f1,f2,f3"}, {"device", "22"}}),
              (json{{"status", "true"}, {"plays_added", "0"}}));
    EXPECT_EQ(checkgame("3001"), (json{{"status", "false"}, {"count", "0"}}));
}

TEST_F(Reports, RankingPagesByFiveAndMyrankIsTheMembersOwnLine) {
    // Twelve players 100 .. 1200, and one who has not played this week.
    for (int i = 1; i <= 12; ++i) {
        member("40" + std::to_string(10 + i));
        playRun("40" + std::to_string(10 + i), {i * 100});
    }
    member("4999");

    json p1 = ranking("4017");
    EXPECT_EQ(p1["alluser"], 12);
    EXPECT_EQ(p1["pageall"], 3);
    ASSERT_EQ(p1["rank"].size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(p1["rank"][i]["rank"], i + 1);
        EXPECT_EQ(p1["rank"][i]["fbid"], "40" + std::to_string(22 - i));
        EXPECT_EQ(p1["rank"][i]["pinball_point"], (12 - i) * 100);
    }
    EXPECT_EQ(p1["myrank"],
              (json{{"fbid", "4017"}, {"rank", 6}, {"name", "สมชาย ใจดี"}, {"pinball_point", 700}}));
    EXPECT_EQ(ranking("4017", "w1", 2)["rank"][0], p1["myrank"]) << "page 2 starts with rank 6";
    EXPECT_EQ(ranking("4017", "w1", 2)["myrank"], p1["myrank"]) << "myrank does not depend on the page";

    json p3 = ranking("4999", "w1", 3);
    ASSERT_EQ(p3["rank"].size(), 2u);
    EXPECT_EQ(p3["rank"][1]["rank"], 12);
    EXPECT_EQ(p3["rank"][1]["fbid"], "4011");
    EXPECT_EQ(p3["myrank"], json::object()) << "no place this week, no fbid";
    EXPECT_EQ(ranking("4999", "w1", 4)["rank"], json::array());

    json other = ranking("4017", "w2");
    EXPECT_EQ(other["alluser"], 0);
    EXPECT_EQ(other["pageall"], 1);
    EXPECT_EQ(other["rank"], json::array());
    EXPECT_FALSE(ranking("4017", "w9").value("status", "") == "true") << "an unknown week";

    // Equal totals: who got there first ranks first.
    member("4100");
    playRun("4100", {1200});
    EXPECT_EQ(ranking("4100")["myrank"]["rank"], 2);
    EXPECT_EQ(ranking("4100")["rank"][0]["fbid"], "4022");
    EXPECT_EQ(ranking("4100")["rank"][1]["fbid"], "4100");
}

TEST_F(Reports, BestRunOfTheWeekCounts) {
    member("5001");
    auto card = [&] { return result("5001")["result"][0]; };

    playRun("5001", {2500, 3500, 100});
    EXPECT_EQ(myLine("5001")["pinball_point"], 6100);

    playRun("5001", {5000}); // a run that stops after stage 1 but is worse than the best
    EXPECT_EQ(myLine("5001")["pinball_point"], 6100);
    EXPECT_EQ(card()["stage1"], 2500);
    EXPECT_EQ(card()["stage2"], 3500);
    EXPECT_EQ(card()["stage3"], 100);

    grantPlays("5001", 2);
    playRun("5001", {2000, 4000, 1000});
    EXPECT_EQ(myLine("5001")["pinball_point"], 7000);
    EXPECT_EQ(result("5001"), (json{{"status", "true"},
                                    {"result",
                                     {{{"stage1", 2000},
                                       {"stage2", 4000},
                                       {"stage3", 1000},
                                       {"team_point", 7},
                                       {"player_point", 7000},
                                       {"total_point", 7007}}}}}));

    playRun("5001", {9000}); // a one-stage run can beat a whole one
    EXPECT_EQ(myLine("5001")["pinball_point"], 9000);
    EXPECT_EQ(card()["stage2"], 0);
    EXPECT_EQ(ranking("5001")["alluser"], 1) << "one line per member and week";

    EXPECT_EQ(result("5001", "w2")["status"], "false") << "no score that week";
    EXPECT_EQ(result("5999")["status"], "false");
}

TEST_F(Reports, LogNamesTheMemberButNeverTheKeyOrASault) {
    member("6001");
    ASSERT_TRUE(ticket("6001", 1));
    Report good = signedReport("6001", 1, stageWorth(300), clock.load());
    Report forged = signedReport("6001", 1, stageWorth(300), clock.load(), "another key");
    EXPECT_FALSE(report(forged));
    EXPECT_TRUE(report(good));
    bool sawReport = false;
    for (const std::string& line : logs()) {
        EXPECT_EQ(line.find(KEY), std::string::npos) << line;
        EXPECT_EQ(line.find(good.sault.substr(0, 32)), std::string::npos) << line;
        EXPECT_EQ(line.find(forged.sault.substr(0, 32)), std::string::npos) << line;
        if (line.rfind("POST /mobilescore.php 200 fbid=6001 ", 0) == 0) sawReport = true;
    }
    EXPECT_TRUE(sawReport);
}

} // namespace
