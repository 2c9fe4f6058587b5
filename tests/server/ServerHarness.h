#pragma once
// A real campaign server on a loopback port for one test, with its own database, pictures folder and
// clock, and the small client the tests speak to it with. The database is an SQLite file, or, when
// TIDEWELL_TEST_POSTGRES names a cluster's maintenance database (scripts/postgres.sh start prints
// one), a PostgreSQL database of the test's own on that cluster.
#include "server/CampaignServer.h"
#include "server/Database.h"
#include "server/Digest.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace server_testing {

using nlohmann::json;
using Fields = std::vector<std::pair<std::string, std::string>>;

inline constexpr const char* KEY = "0123456789abcdef0123456789abcdef";
inline constexpr const char* FORCE = "123";
inline constexpr std::int64_t START_TIME = 1700000000;
inline constexpr const char* APP_ID = "1000000000000001";
inline constexpr const char* CLIENT_TOKEN = "0a1b2c3d4e5f60718293a4b5c6d7e8f9";

// Three plays each, one more per invited friend up to two; two weeks, two clubs, one winners week.
inline const char* TEST_CAMPAIGN = R"({
  "version": 1, "active": true, "current_week": "w1", "plays_per_member": 3,
  "invitation": {"plays_per_friend": 1, "max_plays": 2},
  "weeks": [{"id_week": "w1", "name_week": "สัปดาห์ที่ 1", "team_points": {"t1": 7}},
            {"id_week": "w2", "name_week": "Week 2"}],
  "clubs": [{"id_team": "t1", "name_team": "Tide", "rank_team": "1"},
            {"id_team": "t2", "name_team": "ไทเกอร์ส", "rank_team": "2"}],
  "winners": [{"number": "1", "picture": "uploads/winner/w1.png"}]
})";

// As an HTML form would: everything but unreserved characters becomes %XX.
inline std::string encode(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
            out += static_cast<char>(c);
        else
            out += '%', out += hex[c >> 4], out += hex[c & 15];
    }
    return out;
}

inline std::string body(const Fields& fields) {
    std::string b;
    for (const auto& [k, v] : fields)
        b += (b.empty() ? "" : "&") + encode(k) + "=" + encode(v);
    return b;
}

// One stage's hit record, as the game collects it: time stamps per scoring kind, and drops.
struct StageRecord {
    std::vector<int> lists[6];
    std::vector<int> drops;
    std::int64_t points() const {
        static constexpr std::int64_t P[6] = {10, 20, 50, 100, 200, 1000};
        std::int64_t p = 0;
        for (int k = 0; k < 6; ++k)
            p += static_cast<std::int64_t>(lists[k].size()) * P[k];
        return p;
    }
    std::string detail() const {
        auto list = [](const std::vector<int>& l) {
            std::string s = "[";
            for (std::size_t i = 0; i < l.size(); ++i)
                s += (i ? "," : "") + std::to_string(l[i]);
            return s + "]";
        };
        std::string d = "[";
        for (const auto& l : lists)
            d += list(l) + ",";
        std::vector<int> counters;
        for (const auto& l : lists)
            counters.push_back(static_cast<int>(l.size()));
        return d + list(counters) + "," + list(drops) + ",0]";
    }
};

// A plausible stage worth exactly score points (a multiple of 10): big hits first, stamps falling.
inline StageRecord stageWorth(std::int64_t score) {
    static constexpr std::int64_t P[6] = {10, 20, 50, 100, 200, 1000};
    StageRecord r;
    for (int k = 5; k >= 0; --k) {
        std::int64_t n = score / P[k];
        score -= n * P[k];
        for (std::int64_t i = 0; i < n; ++i)
            r.lists[k].push_back(static_cast<int>(30 - (i * 29) / std::max<std::int64_t>(n, 1)));
    }
    r.drops = {20, 9};
    return r;
}

struct Report {
    std::string fbid, command, total, detail, detailhash, sault;
    Fields fields() const {
        return {{"fbid", fbid},     {"command", command},       {"total", total},
                {"detail", detail}, {"detailhash", detailhash}, {"sault", sault},
                {"device", "22"}};
    }
};

inline Report signedReport(const std::string& fbid, int stage, const StageRecord& r, std::int64_t time,
                           const std::string& key = KEY) {
    Report rep;
    rep.fbid = fbid;
    rep.command = std::to_string(stage);
    rep.total = std::to_string(r.points());
    rep.detail = r.detail();
    rep.sault = server::sha512Hex(std::to_string(time) + key);
    rep.detailhash = server::sha512Hex(rep.detail + rep.sault + key);
    return rep;
}

class ServerHarness : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("tidewell-server-test-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "pictures");
        if (const std::string url = clusterUrl(); !url.empty()) {
            // postgresql:///postgres?host=… : the same cluster, a database named after this process.
            const std::size_t question = url.find('?');
            postgresDb = "tw_" + std::to_string(::getpid());
            postgresUrl =
                "postgresql:///" + postgresDb + (question == std::string::npos ? "" : url.substr(question));
            maintenance = std::make_unique<server::Database>();
            std::string error;
            ASSERT_TRUE(maintenance->connect(url, false, error)) << error;
            maintenance->exec("DROP DATABASE IF EXISTS " + postgresDb + " WITH (FORCE)");
            maintenance->exec("CREATE DATABASE " + postgresDb);
        }
    }
    void TearDown() override {
        srv.reset();
        if (maintenance) maintenance->exec("DROP DATABASE IF EXISTS " + postgresDb + " WITH (FORCE)");
        std::filesystem::remove_all(dir);
    }

    // The maintenance database of the cluster the test runs on; empty for SQLite.
    virtual std::string clusterUrl() const {
        const char* cluster = std::getenv("TIDEWELL_TEST_POSTGRES");
        return cluster ? cluster : "";
    }

    // tune may change the options (workers, deadlines) before the server starts.
    void startServer(const std::string& campaignText = TEST_CAMPAIGN,
                     const std::function<void(server::ServerOptions&)>& tune = {}) {
        std::string error;
        auto campaign = server::parseCampaign(campaignText, error);
        ASSERT_TRUE(campaign) << error;
        server::ServerSettings settings{KEY, FORCE, 0, APP_ID, CLIENT_TOKEN};
        server::ServerOptions options;
        options.picturesDir = (dir / "pictures").string();
        options.clock = [this] { return clock.load(); };
        options.log = [this](const std::string& line) {
            std::lock_guard lock(logMutex);
            logLines.push_back(line);
        };
        options.workers = 4;
        if (tune) tune(options);
        srv = std::make_unique<server::CampaignServer>(settings, *campaign, dbFile(), options);
        ASSERT_TRUE(srv->start(0, error)) << error;
        client = std::make_unique<httplib::Client>("127.0.0.1", srv->port());
    }
    // The SQLite file or the PostgreSQL URL the server keeps its state in.
    std::string dbFile() const { return postgresUrl.empty() ? (dir / "campaign.db").string() : postgresUrl; }
    bool onPostgres() const { return !postgresUrl.empty(); }

    // The test's own look into the server's database, as text ("NULL" for null).
    std::vector<std::vector<std::string>> dbRows(const std::string& sql) {
        server::Database db;
        std::string error;
        if (!db.connect(dbFile(), false, error)) {
            ADD_FAILURE() << error;
            return {};
        }
        try {
            return db.rows(sql);
        } catch (const server::DbError& e) {
            ADD_FAILURE() << sql << ": " << e.what();
            return {};
        }
    }
    // Rows the statement changed.
    std::int64_t dbExec(const std::string& sql) {
        server::Database db;
        std::string error;
        if (!db.connect(dbFile(), false, error)) {
            ADD_FAILURE() << error;
            return -1;
        }
        try {
            db.exec(sql);
            return db.changes();
        } catch (const server::DbError& e) {
            ADD_FAILURE() << sql << ": " << e.what();
            return -1;
        }
    }

    // The answer's text; "" with a failure when no answer arrived or its HTTP status was not wanted.
    std::string postRaw(const std::string& endpoint, const std::string& formBody, int wantStatus = 200) {
        auto res = client->Post(("/" + endpoint).c_str(), formBody, "application/x-www-form-urlencoded");
        if (!res) {
            ADD_FAILURE() << endpoint << ": no answer";
            return {};
        }
        EXPECT_EQ(res->status, wantStatus) << endpoint;
        return res->body;
    }
    std::string postText(const std::string& endpoint, const Fields& f) { return postRaw(endpoint, body(f)); }
    json post(const std::string& endpoint, const Fields& f) {
        json j = json::parse(postText(endpoint, f), nullptr, false);
        EXPECT_TRUE(j.is_object()) << endpoint << " answered no JSON object";
        return j;
    }
    bool ok(const std::string& endpoint, const Fields& f) {
        json j = post(endpoint, f);
        return j.is_object() && j.value("status", json()) == "true";
    }

    // --- the game's requests, with the fields in its order ---
    bool registerMember(const std::string& fbid, const std::string& first = "สมชาย",
                        const std::string& last = "ใจดี", const std::string& phone = "0812345678") {
        return ok(
            "register.php",
            {{"fbid", fbid}, {"firstname", first}, {"lastname", last}, {"phone", phone}, {"device", "22"}});
    }
    json checkgame(const std::string& fbid) {
        return post("checkgame.php", {{"fbid", fbid}, {"device", "22"}});
    }
    bool ticket(const std::string& fbid, int stage, const std::string& week = "w1") {
        return ok("playgame.php", {{"fbid", fbid},
                                   {"command", std::to_string(stage)},
                                   {"team_id", "t1"},
                                   {"player_id", "0"},
                                   {"week_id", week},
                                   {"device", "22"}});
    }
    bool report(const Report& r) { return ok("mobilescore.php", r.fields()); }
    bool reportScore(const std::string& fbid, int stage, std::int64_t score) {
        return report(signedReport(fbid, stage, stageWorth(score), clock.load()));
    }
    // Plays the stages of one run with these scores; every ticket and report must be accepted.
    void playRun(const std::string& fbid, std::vector<std::int64_t> scores) {
        for (std::size_t i = 0; i < scores.size(); ++i) {
            int stage = static_cast<int>(i) + 1;
            ASSERT_TRUE(ticket(fbid, stage)) << fbid << " stage " << stage;
            ASSERT_TRUE(reportScore(fbid, stage, scores[i])) << fbid << " stage " << stage;
        }
    }
    json ranking(const std::string& fbid, const std::string& week = "w1", int page = 1) {
        return post("ranking.php", {{"fbid", fbid},
                                    {"week", week},
                                    {"current_page", std::to_string(page)},
                                    {"command", "22"},
                                    {"device", "22"}});
    }
    json result(const std::string& fbid, const std::string& week = "w1") {
        return post("result.php", {{"fbid", fbid}, {"week_id", week}, {"device", "22"}});
    }

    // Every row of every table but the refusal log, so "nothing changed" can be checked whole. Rows are
    // sorted as text: PostgreSQL keeps no order of its own.
    std::string snapshot() {
        const char* tablesSql = onPostgres()
                                    ? "SELECT table_name FROM information_schema.tables WHERE "
                                      "table_schema = 'public' ORDER BY 1"
                                    : "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name";
        std::string out;
        const auto tables = dbRows(tablesSql);
        for (const auto& t : tables) {
            // The log of refused reports is written by every refusal, by design: what a refusal must
            // leave alone is the campaign's state.
            if (t[0] == "report_refusals") continue;
            out += "== " + t[0] + "\n";
            std::vector<std::string> lines;
            // Table names come from the database itself, not from a request.
            for (const auto& row : dbRows("SELECT * FROM \"" + t[0] + "\"")) {
                std::string line;
                for (const std::string& v : row)
                    line += v + "|";
                lines.push_back(line);
            }
            std::sort(lines.begin(), lines.end());
            for (const std::string& line : lines)
                out += line + "\n";
        }
        EXPECT_FALSE(tables.empty());
        return out;
    }

    // Plays an operator gives a member outright, for tests that need more runs than the campaign's.
    void grantPlays(const std::string& fbid, int plays) {
        const std::string sql = "UPDATE members SET plays_left = plays_left + " + std::to_string(plays) +
                                " WHERE fbid = '" + fbid + "'"; // the tests' own ids
        EXPECT_EQ(dbExec(sql), 1) << fbid << " is not a member yet";
    }

    std::vector<std::string> logs() {
        std::lock_guard lock(logMutex);
        return logLines;
    }

    std::filesystem::path dir;
    std::atomic<std::int64_t> clock{START_TIME};
    std::unique_ptr<server::CampaignServer> srv;
    std::unique_ptr<httplib::Client> client;
    std::mutex logMutex;
    std::vector<std::string> logLines;
    // Set when the test runs on PostgreSQL.
    std::string postgresDb, postgresUrl;
    std::unique_ptr<server::Database> maintenance;
};

} // namespace server_testing
