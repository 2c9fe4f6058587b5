// Requests per second the development campaign server answers from concurrent loopback clients on
// kept-alive connections: the cheap play check (checkgame.php, 32 and 256 clients, beside a trivial
// server on the same HTTP front answering a constant) and the signed stage report
// (mobilescore.php), whose every request goes through the sault window, the SHA-512 over the
// detail, the detail's rules and a write transaction answered once committed: on the SQLite file,
// and on a PostgreSQL cluster of the bench's own (scripts/postgres.sh; skipped without PostgreSQL).
// Beside them the store's own rate for checkgame.php's read, from one thread and from eight, without
// HTTP. TIDEWELL_BENCH_HANDLERS=N and TIDEWELL_BENCH_LOOPS=N give the servers N handler or loop
// threads instead of their defaults.
// The signed report also on tidewell-server processes side by side, 32 and 256 clients, in two
// rounds taken in turns: this build's binary and each one named in
// TIDEWELL_BENCH_BESIDE="name=/path/to/tidewell-server,…" (one built from an earlier commit, say),
// each on a fresh SQLite file of its own, with the machine's load average as the run began
// (TIDEWELL_BENCH_LOGS=DIR keeps their logs).
// Then what the front holds against: the server's peak memory while clients send huge chunked
// bodies or ask a picture for 1,500 overlapping ranges and read the answer slowly, and a normal
// client's latency among 10,000 idle connections and 160 clients trickling a byte a second.
#include "BenchMain.h"

#include "../tests/support/LoopbackSocket.h"

#include "server/CampaignServer.h"
#include "server/Digest.h"
#include "server/Http.h"
#include "server/LineLog.h"
#include "server/ScoreReport.h"
#include "server/Store.h"

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using testing_support::connectTo;
using testing_support::sendAll;

constexpr const char* KEY = "0123456789abcdef0123456789abcdef";
constexpr int CLIENTS = 32;
const int REPORTS_PER_CLIENT = bench::pick(300, 5);

const char* CAMPAIGN = R"({"version":1,"current_week":"1","plays_per_member":100000,
  "weeks":[{"id_week":"1","name_week":"W1"}],"clubs":[{"id_team":"1","name_team":"A","rank_team":"1"}]})";

// Handler and loop threads for both servers: TIDEWELL_BENCH_HANDLERS=N and TIDEWELL_BENCH_LOOPS=N,
// else the defaults.
int benchThreads(const char* name) {
    const char* n = std::getenv(name);
    return n && *n ? std::atoi(n) : 0;
}
int benchHandlers() {
    return benchThreads("TIDEWELL_BENCH_HANDLERS");
}
int benchLoops(int otherwise) {
    const int n = benchThreads("TIDEWELL_BENCH_LOOPS");
    return n > 0 ? n : otherwise;
}

server::LineLog& requestLog() {
    static std::FILE* sink = std::fopen("/dev/null", "w");
    static server::LineLog log(sink ? sink : stderr);
    return log;
}

// The log lines are made and written as the binary writes them, to /dev/null.
server::ServerOptions serverOptions() {
    server::ServerOptions options;
    server::LineLog& log = requestLog();
    options.log = [&log](const std::string& line) { log.write(line); };
    options.handlers = benchHandlers();
    options.workers = benchLoops(options.workers);
    return options;
}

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
        server::ServerOptions options = serverOptions();
        options.picturesDir = (dir / "pictures").string();
        // A picture as big as the campaign's largest (322 KB); what is in it does not matter here.
        std::filesystem::create_directories(dir / "pictures/uploads");
        std::ofstream(dir / "pictures/uploads/howtoplay.png", std::ios::binary)
            << std::string(322 * 1024, 'p');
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

// A second server on a PostgreSQL cluster of its own, started when first asked for; nullptr, with
// why, when PostgreSQL is not installed or the cluster does not start. Removed at exit.
struct PostgresBenchServer {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("tw-bench-pg-" + std::to_string(getpid()));
    std::unique_ptr<server::CampaignServer> srv;
    std::string why;

    PostgresBenchServer() {
        std::string url;
        if (FILE* p = ::popen(
                ("bash " TIDEWELL_SOURCE_DIR "/scripts/postgres.sh start " + dir.string() + " 2>&1").c_str(),
                "r")) {
            char buf[512];
            while (std::fgets(buf, sizeof buf, p))
                url += buf;
            ::pclose(p);
        }
        while (!url.empty() && url.back() == '\n')
            url.pop_back();
        if (!url.starts_with("postgresql://")) {
            why = "skipped: no PostgreSQL cluster (" + url + ")";
            return;
        }
        std::string error;
        auto campaign = server::parseCampaign(CAMPAIGN, error);
        srv = std::make_unique<server::CampaignServer>(server::ServerSettings{KEY, "123", 0}, *campaign, url,
                                                       serverOptions());
        if (!srv->start(0, error)) {
            srv.reset();
            why = "the server on PostgreSQL did not start: " + error;
        }
    }
    ~PostgresBenchServer() {
        srv.reset();
        std::system(
            ("bash " TIDEWELL_SOURCE_DIR "/scripts/postgres.sh stop " + dir.string() + " >/dev/null 2>&1")
                .c_str());
        std::filesystem::remove_all(dir);
    }
};

PostgresBenchServer& postgresServer() {
    static PostgresBenchServer bench;
    return bench;
}

// The same front with a handler that answers every request with checkgame.php's answer: the
// ceiling the campaign server's own work is measured against.
int trivialPort() {
    static server::HttpFront front([] {
        server::HttpFrontOptions o;
        o.handlerThreads = benchHandlers();
        o.threads = benchLoops(o.threads);
        o.serve = [](const server::HttpRequest&, server::HttpResponse& res) {
            res.setContent(R"({"status":"true","count":"99999"})", "application/json; charset=utf-8");
        };
        return o;
    }());
    static const int port = [] {
        std::string error;
        if (!front.start(0, error)) {
            std::fprintf(stderr, "server_bench: trivial server: %s\n", error.c_str());
            std::exit(1);
        }
        return front.port();
    }();
    return port;
}

std::unique_ptr<httplib::Client> client(int port = 0) {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", port ? port : campaignServer().port());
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

// The store's own rate for checkgame.php's one read, without HTTP: the ceiling the store sets.
void BM_storeMember(benchmark::State& state) {
    static std::unique_ptr<server::Store> store = [] {
        const auto file = std::filesystem::temp_directory_path() /
                          ("tidewell-store-bench-" + std::to_string(getpid()) + ".db");
        std::filesystem::remove(file);
        std::string error;
        auto s = server::Store::open(file.string(), error);
        if (!s) {
            std::fprintf(stderr, "server_bench: %s\n", error.c_str());
            std::exit(1);
        }
        std::atexit([] {
            std::filesystem::remove(std::filesystem::temp_directory_path() /
                                    ("tidewell-store-bench-" + std::to_string(getpid()) + ".db"));
        });
        for (int i = 0; i < 256; ++i)
            s->registerMember("store" + std::to_string(i), "Bench", "Client", "0812345678", 0, 100);
        return s;
    }();
    const std::string fbid = "store" + std::to_string(state.thread_index());
    for (auto _ : state)
        if (!store->member(fbid)) state.SkipWithError("member() failed");
    state.SetItemsProcessed(state.iterations());
}

void BM_trivial(benchmark::State& state) {
    auto c = client(trivialPort());
    const std::string body = "fbid=trivial&device=22";
    for (auto _ : state)
        if (!post(*c, "/checkgame.php", body)) state.SkipWithError("trivial server refused");
    state.SetItemsProcessed(state.iterations());
}

// Every answer's time of one run, from all its clients; the last client to finish reads the p99.
class Latencies {
  public:
    // By the first client, before the run's clock starts (no client of the run has finished yet).
    void begin(const benchmark::State& state) {
        if (state.thread_index() != 0) return;
        std::lock_guard lock(mutex_);
        all_.clear();
        finished_ = 0;
    }
    // By each client once its loop is over.
    void end(benchmark::State& state, const std::vector<double>& mine) {
        std::lock_guard lock(mutex_);
        all_.insert(all_.end(), mine.begin(), mine.end());
        if (++finished_ < state.threads() || all_.empty()) return;
        std::sort(all_.begin(), all_.end());
        // Counters are summed over the clients: only the last one carries it.
        state.counters["p99_ms"] = all_[std::min(all_.size() - 1, all_.size() * 99 / 100)];
    }

  private:
    std::mutex mutex_;
    std::vector<double> all_;
    int finished_ = 0;
};

double loadAverage() {
    double load = 0;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = 0;
        std::fclose(f);
    }
    return load;
}

// Each report needs a ticket of its own: one member per report, ticketed before the clock starts.
void mobilescoreOn(benchmark::State& state, int port, int reportsPerClient = REPORTS_PER_CLIENT) {
    static std::atomic<int> round{0};
    static Latencies latencies;
    const int r = round.fetch_add(1);
    latencies.begin(state);
    if (state.thread_index() == 0) state.counters["load1"] = loadAverage();
    auto c = client(port);
    std::vector<std::string> reports;
    for (int i = 0; i < reportsPerClient; ++i) {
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
    std::vector<double> times;
    times.reserve(reports.size());
    for (auto _ : state) {
        const auto sent = std::chrono::steady_clock::now();
        if (next >= reports.size() || !post(*c, "/mobilescore.php", reports[next++]))
            state.SkipWithError("mobilescore.php refused");
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
    }
    latencies.end(state, times);
    state.SetItemsProcessed(state.iterations());
}

// A tidewell-server process on a fresh SQLite file, its log in its folder; stopped and removed at exit.
class ServerProcess {
  public:
    ServerProcess(std::string name, std::string binary)
        : name_(std::move(name)), binary_(std::move(binary)) {}
    ~ServerProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        // TIDEWELL_BENCH_LOGS=DIR keeps each server's log there, as NAME.log.
        if (const char* keep = std::getenv("TIDEWELL_BENCH_LOGS"); keep && *keep && !dir_.empty()) {
            std::error_code ignored;
            std::filesystem::copy_file(dir_ / "server.log", std::filesystem::path(keep) / (name_ + ".log"),
                                       std::filesystem::copy_options::overwrite_existing, ignored);
        }
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    const std::string& name() const { return name_; }

    // The port it listens on, started when first asked (by every client of a run at once); 0 with
    // why when it does not start.
    int port(std::string& why) {
        std::call_once(started_, [this] { start(); });
        why = why_;
        return port_;
    }

  private:
    void start() {
        dir_ = std::filesystem::temp_directory_path() /
               ("tidewell-bench-" + std::to_string(getpid()) + "-" + name_);
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ / "pictures");
        std::ifstream shipped(TIDEWELL_SOURCE_DIR "/config/dev.json");
        nlohmann::json settings = nlohmann::json::parse(shipped, nullptr, false);
        if (!settings.is_object()) {
            why_ = "cannot read config/dev.json";
            return;
        }
        settings["KEYMD5"] = KEY;
        std::ofstream(dir_ / "settings.json") << settings.dump();
        std::ofstream(dir_ / "campaign.json") << CAMPAIGN;
        const std::string log = (dir_ / "server.log").string();
        std::vector<std::string> args = {binary_,
                                         "--port",
                                         "0",
                                         "--db",
                                         (dir_ / "bench.db").string(),
                                         "--settings",
                                         (dir_ / "settings.json").string(),
                                         "--campaign",
                                         (dir_ / "campaign.json").string(),
                                         "--pictures",
                                         (dir_ / "pictures").string()};
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int null = ::open("/dev/null", O_RDWR);
            if (fd < 0 || null < 0) ::_exit(127);
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(fd, STDERR_FILENO);
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        if (pid_ < 0) {
            why_ = "cannot fork";
            return;
        }
        // Its first line names the port it picked.
        const std::string mark = "listening on http://127.0.0.1:";
        for (int i = 0; i < 400 && port_ == 0; ++i) {
            std::ifstream in(log);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (std::size_t at = text.find(mark); at != std::string::npos)
                port_ = std::atoi(text.c_str() + at + mark.size());
            else if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = 0;
                why_ = name_ + " exited at start: " + text;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (port_ == 0) why_ = name_ + " did not say it was listening within 20 s";
    }

    std::string name_, binary_;
    std::filesystem::path dir_;
    pid_t pid_ = 0;
    int port_ = 0;
    std::once_flag started_;
    std::string why_;
};

// This build's binary first, then TIDEWELL_BENCH_BESIDE's.
std::vector<std::unique_ptr<ServerProcess>>& serverProcesses() {
    static std::vector<std::unique_ptr<ServerProcess>> all = [] {
        std::vector<std::unique_ptr<ServerProcess>> list;
        list.push_back(std::make_unique<ServerProcess>("now", TIDEWELL_SERVER_BINARY));
        const char* beside = std::getenv("TIDEWELL_BENCH_BESIDE");
        std::string rest = beside ? beside : "";
        while (!rest.empty()) {
            const std::string item = rest.substr(0, rest.find(','));
            rest = item.size() < rest.size() ? rest.substr(item.size() + 1) : "";
            const std::size_t eq = item.find('=');
            if (eq == std::string::npos || eq == 0) {
                std::fprintf(stderr, "server_bench: TIDEWELL_BENCH_BESIDE wants name=path, not %s\n",
                             item.c_str());
                std::exit(2);
            }
            list.push_back(std::make_unique<ServerProcess>(item.substr(0, eq), item.substr(eq + 1)));
        }
        return list;
    }();
    return all;
}

// Reports in one run, whatever the clients: the same work for 32 and for 256.
const int REPORTS_PER_RUN = bench::pick(9600, 64);

void registerProcessRuns() {
    for (int round = 1; round <= 2; ++round)
        for (int clients : {32, 256})
            for (auto& process : serverProcesses()) {
                ServerProcess* p = process.get();
                const std::string name =
                    "BM_mobilescoreProcess/" + p->name() + "/round:" + std::to_string(round);
                benchmark::RegisterBenchmark(
                    name.c_str(),
                    [p](benchmark::State& state) {
                        std::string why;
                        const int port = p->port(why);
                        if (port == 0) {
                            state.SkipWithError(why.c_str());
                            for (auto _ : state) {
                            }
                            return;
                        }
                        mobilescoreOn(state, port, std::max(1, REPORTS_PER_RUN / state.threads()));
                    })
                    ->Threads(clients)
                    ->Iterations(std::max(1, REPORTS_PER_RUN / clients))
                    ->UseRealTime();
            }
}

void BM_mobilescore(benchmark::State& state) {
    mobilescoreOn(state, campaignServer().port());
}

void BM_mobilescorePostgres(benchmark::State& state) {
    PostgresBenchServer& pg = postgresServer();
    if (!pg.srv) {
        state.SkipWithError(pg.why.c_str());
        for (auto _ : state) {
        }
        return;
    }
    mobilescoreOn(state, pg.srv->port());
}

// Each connection costs the server a descriptor.
void raiseOpenFiles(rlim_t want) {
    rlimit r{};
    ::getrlimit(RLIMIT_NOFILE, &r);
    rlimit more{std::max(want, r.rlim_max), std::max(want, r.rlim_max)};
    if (::setrlimit(RLIMIT_NOFILE, &more) != 0) {
        r.rlim_cur = r.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &r);
    }
}

long residentKb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// The highest resident memory over what it was at the start, sampled every 5 ms.
class PeakMemory {
  public:
    PeakMemory() : base_(residentKb()), peak_(base_) {
        thread_ = std::thread([this] {
            while (!done_) {
                peak_ = std::max(peak_.load(), residentKb());
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~PeakMemory() { finish(); }
    double growthMb() {
        finish();
        return double(peak_ - base_) / 1024.0;
    }

  private:
    void finish() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    long base_;
    std::atomic<long> peak_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// Four clients each offer 64 MiB of chunked body with no content type, as fast as the server takes it.
void BM_chunkedAttack(benchmark::State& state) {
    const int port = campaignServer().port();
    for (auto _ : state) {
        PeakMemory memory;
        std::atomic<std::size_t> taken{0};
        std::vector<std::thread> attackers;
        for (int i = 0; i < 4; ++i)
            attackers.emplace_back([&] {
                int fd = connectTo(port);
                if (fd < 0) return;
                sendAll(fd, "POST /statusmobile.php HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: "
                            "chunked\r\n\r\n");
                const std::string chunk = "10000\r\n" + std::string(0x10000, 'a') + "\r\n";
                pollfd p{fd, POLLIN, 0};
                for (std::size_t sent = 0; sent < (64u << 20) && ::poll(&p, 1, 0) == 0 && sendAll(fd, chunk);)
                    sent += chunk.size(), taken += chunk.size();
                ::close(fd);
            });
        for (std::thread& t : attackers)
            t.join();
        state.counters["peak_growth_MB"] = memory.growthMb();
        state.counters["taken_MB"] = double(taken) / (1 << 20);
    }
}

// Four clients ask the 322 KB picture for 1,500 overlapping ranges and read the answer 4 KiB a
// millisecond, for three seconds at most.
void BM_rangeAttack(benchmark::State& state) {
    const int port = campaignServer().port();
    std::string ranges = "bytes=0-";
    for (int i = 0; i < 1500; ++i)
        ranges += ",0-";
    for (auto _ : state) {
        PeakMemory memory;
        std::atomic<std::size_t> read{0};
        std::vector<std::thread> attackers;
        for (int i = 0; i < 4; ++i)
            attackers.emplace_back([&] {
                int fd = connectTo(port);
                if (fd < 0) return;
                int small = 4096;
                ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
                sendAll(fd, "GET /uploads/howtoplay.png HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: " + ranges +
                                "\r\n\r\n");
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
                char buf[4096];
                while (std::chrono::steady_clock::now() < until) {
                    pollfd p{fd, POLLIN, 0};
                    if (::poll(&p, 1, 1000) <= 0) break;
                    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                    if (n <= 0) break;
                    read += static_cast<std::size_t>(n);
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                ::close(fd);
            });
        for (std::thread& t : attackers)
            t.join();
        state.counters["peak_growth_MB"] = memory.growthMb();
        state.counters["read_MB"] = double(read) / (1 << 20);
    }
}

// Connections that send nothing, and clients that send a request a byte a second; whichever the
// server closes is opened again at once, as an attacker would. From a process of its own, so that its
// ends of the connections do not count against the server's open-file limit.
class Crowd {
  public:
    Crowd(int port, int idle, int tricklers) : port_(port) {
        shared_ = static_cast<Shared*>(
            ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        new (shared_) Shared{};
        child_ = ::fork();
        if (child_ != 0) return;
        for (int i = 0; i < idle + tricklers; ++i) {
            fds_.push_back({connectTo(port, source(i)), POLLIN, 0});
            trickles_.push_back(i >= idle);
            at_.push_back(0);
        }
        run();
        ::_exit(0);
    }
    ~Crowd() {
        shared_->done = true;
        if (child_ > 0) ::waitpid(child_, nullptr, 0);
        ::munmap(shared_, sizeof(Shared));
    }
    int open() const { return shared_->open; }
    int reopened() const { return shared_->reopened; }

  private:
    struct Shared {
        std::atomic<bool> done{false};
        std::atomic<int> open{0}, reopened{0};
    };
    static std::uint32_t source(std::size_t i) { return (127u << 24) | (1u << 8) | (1 + i % 250); }
    void run() {
        auto tick = std::chrono::steady_clock::now();
        while (!shared_->done) {
            ::poll(fds_.data(), fds_.size(), 100);
            int open = 0;
            for (std::size_t i = 0; i < fds_.size(); ++i) {
                pollfd& p = fds_[i];
                if (p.fd >= 0 && p.revents) {
                    char buf[4096];
                    ssize_t n = ::recv(p.fd, buf, sizeof buf, MSG_DONTWAIT);
                    if (n == 0 || (n < 0 && errno != EAGAIN)) {
                        ::close(p.fd);
                        p.fd = -1;
                    }
                }
                if (p.fd < 0) {
                    p.fd = connectTo(port_, source(i));
                    at_[i] = 0;
                    ++shared_->reopened;
                }
                p.revents = 0;
                open += p.fd >= 0;
            }
            shared_->open = open;
            if (std::chrono::steady_clock::now() - tick >= std::chrono::seconds(1)) {
                tick = std::chrono::steady_clock::now();
                for (std::size_t i = 0; i < fds_.size(); ++i)
                    if (trickles_[i] && fds_[i].fd >= 0) {
                        ::send(fds_[i].fd, &TRICKLE[at_[i] % TRICKLE.size()], 1, MSG_NOSIGNAL);
                        ++at_[i];
                    }
            }
        }
    }
    static inline const std::string TRICKLE =
        "POST /checkgame.php HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
        "application/x-www-form-urlencoded\r\n"
        "Content-Length: 22\r\n\r\nfbid=trickle&device=22";
    int port_;
    std::vector<pollfd> fds_;
    std::vector<bool> trickles_;
    std::vector<std::size_t> at_;
    Shared* shared_ = nullptr;
    pid_t child_ = -1;
};

// One normal client, a request every 5 ms for five seconds, among the crowd; each on a connection
// of its own, as a player arriving would.
void BM_normalClientAmidCrowd(benchmark::State& state) {
    const int idle = static_cast<int>(state.range(0)), tricklers = static_cast<int>(state.range(1));
    raiseOpenFiles(static_cast<rlim_t>(idle + tricklers + 2048));
    const int port = campaignServer().port();
    auto c = client();
    c->set_keep_alive(false);
    // An address of its own too: what earlier runs left in TIME_WAIT on 127.0.0.1 must not fail it.
    c->set_socket_options([](socket_t fd) {
        sockaddr_in own{};
        own.sin_family = AF_INET;
        own.sin_addr.s_addr = htonl((127u << 24) | (2u << 8) | 1);
        ::bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own);
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    });
    c->set_read_timeout(60, 0);
    c->set_connection_timeout(60, 0);
    if (!post(*c, "/register.php", registerBody("normal"))) state.SkipWithError("register.php refused");
    for (auto _ : state) {
        Crowd crowd(port, idle, tricklers);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        std::vector<double> ms;
        int failed = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < until) {
            auto t0 = std::chrono::steady_clock::now();
            if (post(*c, "/checkgame.php", "fbid=normal&device=22"))
                ms.push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            else
                ++failed;
            std::this_thread::sleep_until(t0 + std::chrono::milliseconds(5));
        }
        if (ms.empty()) ms.push_back(0);
        std::sort(ms.begin(), ms.end());
        // Percentiles of the answered requests; the failed ones are counted apart.
        state.counters["answered"] = double(ms.size());
        state.counters["failed"] = failed;
        state.counters["p50_ms"] = ms[ms.size() / 2];
        state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
        state.counters["max_ms"] = ms.back();
        state.counters["crowd_open"] = crowd.open();
        state.counters["crowd_reopened"] = crowd.reopened();
    }
}

} // namespace

BENCHMARK(BM_checkgame)->Threads(32)->Threads(256)->UseRealTime()->MinTime(bench::pick(2.0, 0.05));
BENCHMARK(BM_trivial)->Threads(32)->Threads(256)->UseRealTime()->MinTime(bench::pick(2.0, 0.05));
BENCHMARK(BM_storeMember)->Threads(1)->Threads(8)->UseRealTime()->MinTime(bench::pick(1.0, 0.05));
BENCHMARK(BM_mobilescore)->Threads(CLIENTS)->UseRealTime()->Iterations(REPORTS_PER_CLIENT);
BENCHMARK(BM_mobilescorePostgres)->Threads(CLIENTS)->UseRealTime()->Iterations(REPORTS_PER_CLIENT);
BENCHMARK(BM_chunkedAttack)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rangeAttack)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_normalClientAmidCrowd)
    ->Args({bench::pick(10000, 200), bench::pick(160, 8)})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    registerProcessRuns();
    return bench::runAll(argc, argv);
}
