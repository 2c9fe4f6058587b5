// Requests per second the development campaign server answers from 32 concurrent loopback
// clients: the cheap play check (checkgame.php) and the signed stage report (mobilescore.php), whose
// every request goes through the sault window, the SHA-512 over the detail, the detail's rules and
// a write transaction.
#include "BenchMain.h"

#include "server/CampaignServer.h"
#include "server/Digest.h"
#include "server/ScoreReport.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr const char* KEY = "0123456789abcdef0123456789abcdef";
constexpr int CLIENTS = 32;
const int REPORTS_PER_CLIENT = bench::pick(300, 5);

const char* CAMPAIGN = R"({"version":1,"current_week":"1","plays_per_member":100000,
  "weeks":[{"id_week":"1","name_week":"W1"}],"clubs":[{"id_team":"1","name_team":"A","rank_team":"1"}]})";

// One server for the whole program, on a database file as the binary would use; removed at exit.
// TIDEWELL_BENCH_DB=postgresql://… measures the server on that (empty) PostgreSQL database instead.
struct BenchServer {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("tidewell-server-bench-" + std::to_string(getpid()));
    std::unique_ptr<server::CampaignServer> srv;

    BenchServer() {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        std::string error;
        auto campaign = server::parseCampaign(CAMPAIGN, error);
        server::ServerOptions options;
        options.log = [](const std::string&) {};
        options.workers = CLIENTS + 8;
        const char* db = std::getenv("TIDEWELL_BENCH_DB");
        if (campaign) {
            srv = std::make_unique<server::CampaignServer>(server::ServerSettings{KEY, "123", 0}, *campaign,
                                                           db && *db ? db : (dir / "bench.db").string(),
                                                           options);
            if (!srv->start(0, error)) srv.reset();
        }
        if (!srv) {
            std::fprintf(stderr, "server_bench: %s\n", error.c_str());
            std::exit(1);
        }
    }
    ~BenchServer() {
        srv.reset();
        std::filesystem::remove_all(dir);
    }
};

server::CampaignServer& campaignServer() {
    static BenchServer bench;
    return *bench.srv;
}

std::unique_ptr<httplib::Client> client() {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", campaignServer().port());
    c->set_keep_alive(true);
    c->set_tcp_nodelay(true);
    return c;
}

// true for an answer with status "true"; anything else is said on standard error once per call.
bool post(httplib::Client& c, const char* endpoint, const std::string& body) {
    auto res = c.Post(endpoint, body, "application/x-www-form-urlencoded");
    if (!res) {
        std::fprintf(stderr, "%s: %s\n", endpoint, httplib::to_string(res.error()).c_str());
        return false;
    }
    if (res->status != 200 || res->body.find("\"status\":\"true\"") == std::string::npos) {
        std::fprintf(stderr, "%s: %d %s\n", endpoint, res->status, res->body.c_str());
        return false;
    }
    return true;
}

std::string encode(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c))
            out += static_cast<char>(c);
        else
            out += '%', out += hex[c >> 4], out += hex[c & 15];
    }
    return out;
}

std::string registerBody(const std::string& fbid) {
    return "fbid=" + fbid + "&firstname=Bench&lastname=Client&phone=0812345678&device=22";
}

// A typical stage: two dozen hits of every kind and a few drops, signed as the game signs it.
std::string reportBody(const std::string& fbid) {
    static const std::string detail =
        "[[30,29,27,26,25,22,21,20,18,16,15,12,11,9,7,5],[28,24,19,14,10,6],[23,17,8],[13,4],[26],[20],"
        "[16,6,3,2,1,1],[25,12,3],0]";
    static const std::string total = std::to_string(*server::detailPoints(detail));
    auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    const std::string sault = server::sha512Hex(std::to_string(now.count()) + KEY);
    const std::string hash = server::sha512Hex(detail + sault + KEY);
    return "fbid=" + fbid + "&command=1&total=" + total + "&detail=" + encode(detail) +
           "&detailhash=" + hash + "&sault=" + sault + "&device=22";
}

void BM_checkgame(benchmark::State& state) {
    auto c = client();
    const std::string fbid = "check" + std::to_string(state.thread_index());
    if (!post(*c, "/register.php", registerBody(fbid))) state.SkipWithError("register.php refused");
    const std::string body = "fbid=" + fbid + "&device=22";
    for (auto _ : state)
        if (!post(*c, "/checkgame.php", body)) state.SkipWithError("checkgame.php refused");
    state.SetItemsProcessed(state.iterations());
}

void BM_mobilescore(benchmark::State& state) {
    // Each report needs a ticket of its own: one member per report, ticketed before the clock starts.
    static std::atomic<int> round{0};
    const int r = round.fetch_add(1);
    auto c = client();
    std::vector<std::string> reports;
    for (int i = 0; i < REPORTS_PER_CLIENT; ++i) {
        std::string fbid = "r" + std::to_string(r) + "m" + std::to_string(i);
        if (!post(*c, "/register.php", registerBody(fbid)) ||
            !post(*c, "/playgame.php",
                  "fbid=" + fbid + "&command=1&team_id=1&player_id=0&week_id=1&device=22")) {
            state.SkipWithError("setup refused");
            break;
        }
        reports.push_back(reportBody(fbid));
    }
    std::size_t next = 0;
    for (auto _ : state) {
        if (next >= reports.size() || !post(*c, "/mobilescore.php", reports[next++]))
            state.SkipWithError("mobilescore.php refused");
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_checkgame)->Threads(CLIENTS)->UseRealTime()->MinTime(bench::pick(2.0, 0.05));
BENCHMARK(BM_mobilescore)->Threads(CLIENTS)->UseRealTime()->Iterations(REPORTS_PER_CLIENT);

int main(int argc, char** argv) {
    return bench::runAll(argc, argv);
}
