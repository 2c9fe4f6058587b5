// Scores a prize can trust: the game, in-process on the virtual clock, plays whole runs against a
// real development server with replay_proof on; the server's replay worker plays every stored
// replay again with the game's simulation and judges it against its report.
#include "ServerHarness.h"

#include "support/Fixture.h"

#include "app/appData.h"
#include "main/startup.h"
#include "play/inputLog.h"
#include "play/scoreReport.h"
#include "play/stage.h"
#include "play/stageSimulation.h"
#include "server/ReplayWorker.h"
#include "server/StageReplayer.h"
#include "server/Store.h"

#include "platform/core/Objects.h"
#include "platform/core/Runtime.h"

#include <chrono>
#include <random>
#include <set>
#include <thread>

using namespace server_testing;
using server::ReportVerdictLine;
using server::Verdict;

namespace {

// The test campaign, its ranking counting verified reports only.
std::string verifiedCampaign() {
    std::string c = TEST_CAMPAIGN;
    c.insert(c.find('{') + 1, R"( "ranking_counts": "verified",)");
    return c;
}

// A finger with a person's reactions, from what the screen shows: a ball coming into a pair of
// flippers' reach is answered REACTION_MS ± 40 ms later by pressing that half for HOLD_MS; one
// answer in ten is missed.
class HumanHands {
  public:
    static constexpr double REACTION_MS = 150, HOLD_MS = 200;
    explicit HumanHands(uint64_t seed) : rng_(seed) {}

    void frame() {
        const json st = play::stage::state();
        const double now = platform::rt().now();
        if (!st.is_object() || st["playing"] != true) {
            for (int side = 0; side < 2; ++side)
                lift(side);
            return;
        }
        const app::AppData& a = app::appData();
        std::array<bool, 2> near{};
        for (const json& b : st["balls"]) {
            const float dx = b["x"].get<float>() - float(a.xCo), dy = b["y"].get<float>() - float(a.yCo);
            const bool lower = dy > 92 && dy < 135 && std::abs(dx) < 56;
            const bool upper = dy > -70 && dy < 8 && std::abs(dx) > 30 && std::abs(dx) < 95;
            if (lower || upper) near[dx >= 0 ? 1 : 0] = true;
        }
        for (int side = 0; side < 2; ++side) {
            Side& s = sides_[size_t(side)];
            if (near[size_t(side)] && !s.near && s.pressAt < 0 && !s.down && rng_() % 10 != 0)
                s.pressAt = now + REACTION_MS - 40 + double(rng_() % 81);
            s.near = near[size_t(side)];
            if (s.pressAt >= 0 && now >= s.pressAt) {
                s.pressAt = -1;
                s.down = true;
                s.releaseAt = now + HOLD_MS;
                platform::rt().touch(platform::Phase::Began, 60 + side, zone(side));
                ++presses;
            } else if (s.down && now >= s.releaseAt) {
                lift(side);
            }
        }
    }
    int presses = 0;

  private:
    struct Side {
        bool near = false, down = false;
        double pressAt = -1, releaseAt = 0;
    };
    static platform::Vec2 zone(int side) {
        auto z = platform::findShown(side == 1 ? "button1" : "button2");
        return z ? z->contentCenter() : platform::Vec2{};
    }
    void lift(int side) {
        Side& s = sides_[size_t(side)];
        s.pressAt = -1;
        if (!s.down) return;
        s.down = false;
        platform::rt().touch(platform::Phase::Ended, 60 + side, zone(side));
    }
    std::mt19937_64 rng_;
    std::array<Side, 2> sides_{};
};

enum class Player { Bot, Human };

class ReplayProof : public ServerHarness {
  protected:
    void TearDown() override {
        play::stage::setBot(false);
        game.reset();
        ServerHarness::TearDown();
    }

    // The server's own worker stays off while a game runs in this process (one platform runtime
    // at a time); settle() plays the replays once the game is gone.
    // Its seeds are fixed, so a run plays the same every time.
    void start(const std::string& campaign = TEST_CAMPAIGN) {
        startServer(campaign, [this](server::ServerOptions& o) {
            o.replayWorkers = 0;
            o.seeds = [this] { return nextSeed++; };
        });
    }
    std::atomic<std::uint64_t> nextSeed{20261226};

    // A fresh game against this server, for a registered member with club t1, the boot check done.
    void bootGame(const std::string& fbid) {
        ASSERT_TRUE(registerMember(fbid));
        ASSERT_TRUE(ok("selectteam.php", {{"fbid", fbid}, {"id_team", "t1"}, {"device", "22"}}));
        auto o = testing_support::headlessOptions();
        o.assetDir = TIDEWELL_BUILD_DIR;
        o.seed = std::hash<std::string>{}(fbid);
        game = std::make_unique<platform::Runtime>(o);
        platform::rt().epochClock = [this] { return clock.load(); };
        app::Settings s;
        std::string error;
        ASSERT_TRUE(app::loadSettings(TIDEWELL_SOURCE_DIR "/config/dev.json", s, error)) << error;
        s.HOST = "http://127.0.0.1:" + std::to_string(srv->port()) + "/";
        s.KEYMD5 = KEY;
        s.force = FORCE;
        s.replay_proof = true;
        tidewell::start(platform::rt(), s);
        for (int k = 0; k < 10; ++k) {
            platform::rt().pollIo(3000);
            platform::rt().step(1000.0 / 60);
        }
        app::AppData& a = app::appData();
        a.user_id = fbid;
        a.teamId = "t1";
        a.current_week = "w1";
    }

    // One run from stage 1 to the game-over screen, by the bot or by human-like hands; the game is
    // gone afterwards. The stage reports it sent.
    int playRun(const std::string& fbid, Player player) {
        bootGame(fbid);
        if (::testing::Test::HasFatalFailure()) return 0;
        play::stage::setBot(player == Player::Bot);
        HumanHands hands(std::hash<std::string>{}(fbid));
        platform::rt().scenes().gotoScene("game");
        platform::rt().settle();
        int stages = 0;
        std::string last = "game";
        for (long k = 0; k < 60 * 150; ++k) {
            platform::rt().pollIo(3000);
            if (player == Player::Human) hands.frame();
            platform::rt().step(1000.0 / 60);
            const std::string& scene = platform::rt().scenes().current();
            if (scene != last && scene.starts_with("game") && scene != "gameover") ++stages;
            last = scene;
            if (scene == "gameover") break;
        }
        EXPECT_EQ(last, "gameover");
        for (int k = 0; k < 30; ++k) {
            platform::rt().pollIo(3000);
            platform::rt().step(1000.0 / 60);
        }
        if (player == Player::Human) {
            EXPECT_GT(hands.presses, 10);
        }
        play::stage::setBot(false);
        game.reset();
        return stages + 1;
    }

    // Plays every waiting replay with a worker of the test's own, until none waits.
    void settle() {
        std::string error;
        auto store = server::Store::open(dbFile(), error);
        ASSERT_TRUE(store) << error;
        server::ReplayWorker worker(
            *store, [this] { return clock.load(); },
            [this](const std::string& line) {
                std::lock_guard lock(logMutex);
                logLines.push_back(line);
            });
        worker.start(5);
        for (int k = 0; k < 6000 && !dbRows("SELECT 1 FROM stage_replays WHERE verdict = 'pending'").empty();
             ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        worker.stop();
        EXPECT_TRUE(dbRows("SELECT 1 FROM stage_replays WHERE verdict = 'pending'").empty());
    }

    std::vector<ReportVerdictLine> verdicts(const std::string& fbid) {
        std::string error;
        auto store = server::Store::open(dbFile(), error);
        EXPECT_TRUE(store) << error;
        if (!store) return {};
        auto lines = store->memberVerdicts(fbid);
        EXPECT_TRUE(lines);
        return lines.value_or(std::vector<ReportVerdictLine>{});
    }

    // A ticket's answer: granted, with the seed the server gave.
    std::string ticketSeed(const std::string& fbid, int stage) {
        json j = post("playgame.php", {{"fbid", fbid},
                                       {"command", std::to_string(stage)},
                                       {"team_id", "t1"},
                                       {"player_id", "0"},
                                       {"week_id", "w1"},
                                       {"device", "22"}});
        EXPECT_EQ(j.value("status", ""), "true");
        return j.value("seed", "");
    }

    static Fields replayFields(const Report& r, const std::string& seed, const std::string& changesHex,
                               const std::string& area = "320x570",
                               const std::string& build = play::simulationBuild()) {
        return {{"fbid", r.fbid}, {"command", r.command},  {"sault", r.sault}, {"detailhash", r.detailhash},
                {"seed", seed},   {"changes", changesHex}, {"area", area},     {"build", build},
                {"device", "22"}};
    }

    // A stage played on seed by presses every `every` steps, as the game would report it and post its
    // replay: the report signed over the detail the simulation gives, and the changes in hex.
    static std::pair<Report, std::string> playedStage(const std::string& fbid, const std::string& seed,
                                                      std::int64_t time, uint32_t every = 150) {
        std::vector<play::FlipperChange> changes;
        for (uint32_t t = 30; t + 20 < 30 * 120; t += every)
            for (bool right : {false, true})
                changes.insert(changes.end(), {{t, right, true}, {t + 18, right, false}});
        const std::string hex = play::hexText(play::encodeChanges(changes));
        std::string error;
        auto replayer = server::StageReplayer::create(error);
        EXPECT_TRUE(replayer) << error;
        if (!replayer) return {};
        auto played = replayer->play(
            {1, std::stoull(seed), play::encodeChanges(changes), "320x570", play::simulationBuild()}, error);
        EXPECT_TRUE(played) << error;
        if (!played) return {};
        Report r;
        r.fbid = fbid;
        r.command = "1";
        r.total = std::to_string(played->total);
        r.detail = played->detail;
        r.sault = server::sha512Hex(std::to_string(time) + KEY);
        r.detailhash = server::sha512Hex(r.detail + r.sault + KEY);
        return {r, hex};
    }
    std::string verdictOf(const Report& r) {
        std::string error;
        auto store = server::Store::open(dbFile(), error);
        EXPECT_TRUE(store) << error;
        auto line = store ? store->reportVerdict(r.fbid, {r.sault, r.detailhash}) : std::nullopt;
        EXPECT_TRUE(line && line->found);
        return line && line->found ? server::verdictText(line->verdict) : "";
    }
    std::string lastLog() {
        const auto lines = logs();
        return lines.empty() ? std::string() : lines.back();
    }

    std::unique_ptr<platform::Runtime> game;
};

} // namespace

// Honest play is verified: a whole run of the bot and one of a player with a person's reactions
// and misses, every stage they reached, each report with its replay.
TEST_F(ReplayProof, HonestRunsOfTheBotAndOfAHumanLikePlayerAreAllVerified) {
    start();
    const struct {
        const char* fbid;
        Player player;
    } runs[] = {{"2001", Player::Bot}, {"2002", Player::Human}};
    for (const auto& r : runs) {
        SCOPED_TRACE(r.fbid);
        int stages = playRun(r.fbid, r.player);
        ASSERT_FALSE(HasFatalFailure());
        // The bot plays again (within the member's three plays) until a run of its reaches stage 2.
        for (int run = 1; r.player == Player::Bot && run < 3 && int(verdicts(r.fbid).size()) == run; ++run) {
            stages += playRun(r.fbid, r.player);
            ASSERT_FALSE(HasFatalFailure());
        }
        settle();
        const auto lines = verdicts(r.fbid);
        ASSERT_EQ(int(lines.size()), stages);
        for (const ReportVerdictLine& l : lines) {
            SCOPED_TRACE(testing::Message() << "stage " << l.stage << ", " << l.total << " points");
            EXPECT_EQ(l.verdict, Verdict::Verified) << l.reason << " at tick " << l.firstTick;
            EXPECT_EQ(l.firstTick, -1);
        }
    }
    // The bot's runs reached stage 2 at least: more than one table was judged.
    std::set<int> tables;
    for (const ReportVerdictLine& l : verdicts("2001"))
        tables.insert(l.stage);
    EXPECT_GE(tables.size(), 2u);
}

// A top score forged with the real key: its report is signed and consistent, so the server accepts
// it, but its replay does not give that stage. It is marked mismatched with where and why, stays in
// the ranking that counts every report, and is out of the one that counts verified reports only.
TEST_F(ReplayProof, AForgedTopScoreIsMismatchedAndOutOfTheVerifiedRanking) {
    start();
    playRun("3001", Player::Bot);
    ASSERT_FALSE(HasFatalFailure());

    ASSERT_TRUE(registerMember("3002"));
    ASSERT_TRUE(ok("selectteam.php", {{"fbid", "3002"}, {"id_team", "t1"}, {"device", "22"}}));
    const std::string seed = ticketSeed("3002", 1);
    ASSERT_FALSE(seed.empty());
    const Report forged = signedReport("3002", 1, stageWorth(49990), clock.load());
    ASSERT_TRUE(report(forged));
    // Any log will do; a few presses of both halves.
    const std::string changes = play::hexText(play::encodeChanges(
        {{100, false, true}, {130, false, false}, {400, true, true}, {450, true, false}}));
    ASSERT_TRUE(ok("stagereplay.php", replayFields(forged, seed, changes)));
    settle();

    std::string error;
    auto store = server::Store::open(dbFile(), error);
    ASSERT_TRUE(store) << error;
    const auto line = store->reportVerdict("3002", {forged.sault, forged.detailhash});
    ASSERT_TRUE(line && line->found);
    EXPECT_EQ(line->verdict, Verdict::Mismatched);
    EXPECT_EQ(line->total, 49990);
    EXPECT_GE(line->firstTick, 0);
    EXPECT_LT(line->firstTick, 30 * 120);
    EXPECT_FALSE(line->reason.empty());
    for (const ReportVerdictLine& l : verdicts("3001"))
        EXPECT_EQ(l.verdict, Verdict::Verified) << l.reason;

    // Counting every report, the forgery leads; counting verified ones, it is not there at all.
    json all = ranking("3001");
    ASSERT_EQ(all["rank"].size(), 2u);
    EXPECT_EQ(all["rank"][0]["fbid"], "3002");
    store.reset();
    srv.reset();
    start(verifiedCampaign());
    json verified = ranking("3002");
    EXPECT_EQ(verified["alluser"], 1);
    ASSERT_EQ(verified["rank"].size(), 1u);
    EXPECT_EQ(verified["rank"][0]["fbid"], "3001");
    EXPECT_EQ(verified["rank"][0]["rank"], 1);
    EXPECT_EQ(verified["myrank"], json::object());
}

// A replay is tied to an accepted report of its member and stage and counts once; what cannot be a
// stage is refused with its reason; a replay made on another seed than its ticket's, or by another
// build, is kept and judged mismatched at once; a report with no replay shows as missing.
TEST_F(ReplayProof, ReplaysAreTiedToTheirReportsAndBadOnesAreRefusedOrMismatched) {
    start();
    for (const char* fbid : {"4001", "4002", "4003"}) {
        ASSERT_TRUE(registerMember(fbid));
        ASSERT_TRUE(ok("selectteam.php", {{"fbid", fbid}, {"id_team", "t1"}, {"device", "22"}}));
    }
    const std::string seed = ticketSeed("4001", 1);
    ASSERT_FALSE(seed.empty());
    const Report rep = signedReport("4001", 1, stageWorth(500), clock.load());
    ASSERT_TRUE(report(rep));
    const std::string log = play::hexText(play::encodeChanges({{10, true, true}, {40, true, false}}));

    Report otherStage = rep;
    otherStage.command = "2";
    Report otherMember = rep;
    otherMember.fbid = "4002";
    Report unknown = rep;
    unknown.sault = std::string(128, 'a');
    const struct {
        const char* name;
        Fields fields;
        const char* why;
    } refused[] = {
        {"no such report", replayFields(unknown, seed, log), "no such report"},
        {"another stage", replayFields(otherStage, seed, log), "no such report"},
        {"another member", replayFields(otherMember, seed, log), "no such report"},
        {"odd hex", replayFields(rep, seed, log + "a"), "changes: not hex"},
        {"not hex", replayFields(rep, seed, "zz"), "changes: not hex"},
        {"cut change", replayFields(rep, seed, "85"), "changes: the last change is cut short"},
        {"longer than a stage", replayFields(rep, seed, std::string(2 * server::MAX_REPLAY_BYTES + 2, '0')),
         "changes"},
        {"seed not a number", replayFields(rep, "12x", log), "seed"},
        {"seed past 2^64", replayFields(rep, "18446744073709551616", log), "seed"},
        {"unknown area", replayFields(rep, seed, log, "100x100"), "area"},
        {"build with a quote", replayFields(rep, seed, log, "320x570", "ab'1"), "build"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const size_t before = logs().size();
        EXPECT_FALSE(ok("stagereplay.php", c.fields));
        const auto lines = logs();
        ASSERT_GT(lines.size(), before);
        EXPECT_NE(lines.back().find(c.why), std::string::npos) << lines.back();
    }
    EXPECT_TRUE(dbRows("SELECT 1 FROM stage_replays").empty());

    EXPECT_TRUE(ok("stagereplay.php", replayFields(rep, seed, log)));
    EXPECT_FALSE(ok("stagereplay.php", replayFields(rep, seed, log)));
    EXPECT_NE(logs().back().find("the report has this replay already"), std::string::npos);

    // Another seed than the ticket's, and another build: judged at once, without playing.
    const struct {
        const char* fbid;
        bool ownSeed;
        const char* build;
        const char* why;
    } judgedAtOnce[] = {
        {"4002", false, nullptr, "the seed is not the one its ticket gave"},
        {"4003", true, "0123abcd", "recorded by build 0123abcd"},
    };
    std::string error;
    auto store = server::Store::open(dbFile(), error);
    ASSERT_TRUE(store) << error;
    for (const auto& c : judgedAtOnce) {
        SCOPED_TRACE(c.fbid);
        const std::string given = ticketSeed(c.fbid, 1);
        const Report r = signedReport(c.fbid, 1, stageWorth(300), clock.load());
        ASSERT_TRUE(report(r));
        const std::string s = c.ownSeed ? given : std::to_string(std::stoull(given) ^ 1);
        ASSERT_TRUE(ok("stagereplay.php",
                       replayFields(r, s, log, "320x570", c.build ? c.build : play::simulationBuild())));
        const auto line = store->reportVerdict(c.fbid, {r.sault, r.detailhash});
        ASSERT_TRUE(line && line->found);
        EXPECT_EQ(line->verdict, Verdict::Mismatched);
        EXPECT_EQ(line->firstTick, 0);
        EXPECT_NE(line->reason.find(c.why), std::string::npos) << line->reason;
    }

    // The first report waits for the worker; a second report of 4001 never got a replay.
    ASSERT_TRUE(ticket("4001", 1));
    const Report without = signedReport("4001", 1, stageWorth(200), clock.load() + 1);
    ASSERT_TRUE(report(without));
    auto lines = store->memberVerdicts("4001");
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 2u);
    EXPECT_EQ((*lines)[0].verdict, Verdict::Missing);
    EXPECT_EQ((*lines)[0].total, 200);
    EXPECT_EQ((*lines)[1].verdict, Verdict::Pending);
    const auto none = store->reportVerdict("4001", {std::string(128, 'b'), rep.detailhash});
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->found);
}

// The server's own worker, on in a process without a game: a stored replay is judged in the
// background without anyone asking, and the ticket's seed differs from ticket to ticket.
TEST_F(ReplayProof, TheServersWorkerJudgesStoredReplaysInTheBackground) {
    startServer(TEST_CAMPAIGN, [](server::ServerOptions& o) {
        o.replayWorkers = 1;
        o.replayPollMs = 50;
    });
    ASSERT_TRUE(registerMember("5001"));
    ASSERT_TRUE(ok("selectteam.php", {{"fbid", "5001"}, {"id_team", "t1"}, {"device", "22"}}));
    const std::string seed = ticketSeed("5001", 1);
    const Report rep = signedReport("5001", 1, stageWorth(1000), clock.load());
    ASSERT_TRUE(report(rep));
    EXPECT_NE(ticketSeed("5001", 1), seed);
    ASSERT_TRUE(ok("stagereplay.php", replayFields(rep, seed, "")));
    std::vector<std::vector<std::string>> rows;
    for (int k = 0; k < 1000; ++k) {
        rows = dbRows("SELECT verdict, first_tick FROM stage_replays");
        if (!rows.empty() && rows[0][0] != "pending") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(rows.size(), 1u);
    // A stage never flipped does not score a goal in its first second.
    EXPECT_EQ(rows[0][0], "mismatched");
    EXPECT_EQ(rows[0][1], "0");
}

// A database of the first version opens: it gains the console's and the replay's tables, its
// version goes up, and what it held stays.
TEST_F(ReplayProof, ADatabaseOfTheLastVersionGainsTheReplayTablesAndKeepsWhatItHeld) {
    start();
    ASSERT_TRUE(registerMember("7001"));
    srv.reset();
    ASSERT_EQ(dbExec("UPDATE schema_version SET version = 1 WHERE store = 'campaign'"), 1);
    dbExec("DROP TABLE replay_tries");
    dbExec("DROP TABLE stage_replays");
    dbExec("DROP TABLE ticket_seeds");
    for (const char* table : {"blocked_members", "report_refusals", "campaign_settings"})
        dbExec(std::string("DROP TABLE ") + table);
    start();
    EXPECT_EQ(dbRows("SELECT version FROM schema_version WHERE store = 'campaign'"),
              (std::vector<std::vector<std::string>>{{"4"}}));
    EXPECT_EQ(dbRows("SELECT COUNT(*) FROM replay_tries"), (std::vector<std::vector<std::string>>{{"0"}}));
    EXPECT_EQ(dbRows("SELECT COUNT(*) FROM report_refusals"), (std::vector<std::vector<std::string>>{{"0"}}));
    EXPECT_EQ(dbRows("SELECT COUNT(*) FROM stage_replays"), (std::vector<std::vector<std::string>>{{"0"}}));
    EXPECT_EQ(dbRows("SELECT fbid FROM registrations"), (std::vector<std::vector<std::string>>{{"7001"}}));
    EXPECT_FALSE(ticketSeed("7001", 1).empty());
}

// Whoever saw a report can post a replay for it before the game does. A replay posted first no
// longer decides the verdict: one judged without playing (another seed) stands only until a replay
// to play comes; a played one that is mismatched gives way to the next, also one that came while it
// waited; and once the game's own replay is verified, nothing posted later changes that.
TEST_F(ReplayProof, AReplayPostedFirstBySomeoneElseDoesNotDecideTheVerdict) {
    start();
    enum class First { OtherSeed, PlayedAndJudged, PlayedStillWaiting };
    const struct {
        const char* name;
        const char* fbid;
        First first;
    } cases[] = {
        {"a replay on another seed", "8001", First::OtherSeed},
        {"a played forgery judged before the game's comes", "8002", First::PlayedAndJudged},
        {"a played forgery still waiting when the game's comes", "8003", First::PlayedStillWaiting},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(registerMember(c.fbid));
        ASSERT_TRUE(ok("selectteam.php", {{"fbid", c.fbid}, {"id_team", "t1"}, {"device", "22"}}));
        const std::string seed = ticketSeed(c.fbid, 1);
        const auto [honest, changes] = playedStage(c.fbid, seed, clock.load());
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(report(honest));
        const std::string forgedChanges = playedStage(c.fbid, seed, clock.load(), 97).second;
        const std::string forgedSeed =
            c.first == First::OtherSeed ? std::to_string(std::stoull(seed) ^ 1) : seed;
        ASSERT_TRUE(ok("stagereplay.php", replayFields(honest, forgedSeed, forgedChanges)));
        if (c.first == First::PlayedAndJudged) {
            settle();
            EXPECT_EQ(verdictOf(honest), "mismatched");
        } else {
            EXPECT_EQ(verdictOf(honest), c.first == First::OtherSeed ? "mismatched" : "pending");
        }
        EXPECT_TRUE(ok("stagereplay.php", replayFields(honest, seed, changes))) << lastLog();
        settle();
        EXPECT_EQ(verdictOf(honest), "verified");

        // Verified is final: neither a played forgery nor one on another seed changes it.
        for (const std::string& s : {seed, std::to_string(std::stoull(seed) ^ 1)}) {
            EXPECT_FALSE(ok("stagereplay.php", replayFields(honest, s, forgedChanges)));
            EXPECT_NE(lastLog().find("the report's replay is verified"), std::string::npos) << lastLog();
        }
        settle();
        EXPECT_EQ(verdictOf(honest), "verified");
    }
}

// Replays of one report that must be played are bounded: past MAX_REPLAY_TRIES the next is refused
// and the worker played no more than that; one judged without playing never takes the place of one
// to play; the same replay twice counts once.
TEST_F(ReplayProof, TheWorkerPlaysABoundedNumberOfReplaysPerReport) {
    start();
    ASSERT_TRUE(registerMember("8101"));
    ASSERT_TRUE(ok("selectteam.php", {{"fbid", "8101"}, {"id_team", "t1"}, {"device", "22"}}));
    const std::string seed = ticketSeed("8101", 1);
    const auto [honest, changes] = playedStage("8101", seed, clock.load());
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(report(honest));
    std::vector<std::string> forgeries;
    for (uint32_t every = 101; forgeries.size() < server::MAX_REPLAY_TRIES + 1; every += 7)
        forgeries.push_back(playedStage("8101", seed, clock.load(), every).second);
    const struct {
        const char* name;
        Fields fields;
        bool stored;
        const char* why;
    } posts[] = {
        {"the first forgery", replayFields(honest, seed, forgeries[0]), true, ""},
        {"it again", replayFields(honest, seed, forgeries[0]), false, "the report has this replay already"},
        {"one on another seed", replayFields(honest, std::to_string(std::stoull(seed) ^ 1), forgeries[1]),
         false, "the report has a replay already"},
        {"the second forgery", replayFields(honest, seed, forgeries[1]), true, ""},
        {"the third forgery", replayFields(honest, seed, forgeries[2]), true, ""},
        {"a fourth", replayFields(honest, seed, forgeries[3]), false, "replays played or waiting"},
        {"the game's own, too late", replayFields(honest, seed, changes), false, "replays played or waiting"},
    };
    for (const auto& p : posts) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(ok("stagereplay.php", p.fields), p.stored) << lastLog();
        if (!p.stored) {
            EXPECT_NE(lastLog().find(p.why), std::string::npos) << lastLog();
        }
    }
    settle();
    EXPECT_EQ(verdictOf(honest), "mismatched");
    std::size_t played = 0;
    for (const std::string& line : logs())
        if (line.starts_with("replay of report ")) ++played;
    EXPECT_EQ(played, server::MAX_REPLAY_TRIES);
}
