// The campaign as deployed: tidewell-server instances on one durable PostgreSQL database behind nginx,
// started by scripts/cluster.sh exactly as a campaign starts them. Requests per second from
// kept-alive clients:
//   checkgame.php with 32 and 256 clients through nginx in front of 1, 2 and 4 instances, beside a
//   trivial server on the same HTTP front answering a constant, behind nginx and direct, and one
//   instance direct (what nginx itself costs); with the cores each part of the deployment used; and
//   the same through nginx with each instance (and the trivial server) held to cores of its own and
//   the rest on the others, as instances on machines of their own (BM_checkgame_pinned);
//   verified mobilescore.php through nginx with 4 instances, and straight to one instance: real signed
//   reports of registered members with open tickets, each committed to disk before its answer, with
//   the database log's syncs meanwhile (how long each took, what share of the time one was running,
//   how many commits shared one).
// One command after a build: `cd build && ./cluster_bench` (TIDEWELL_BENCH_BRIEF=1 for a short run;
// TIDEWELL_BENCH_SERVER=BIN runs another tidewell-server build, to set one against another;
// TIDEWELL_BENCH_HANDLERS=H gives each instance H request threads and database connections;
// TIDEWELL_BENCH_PIN_CORES=K gives each pinned instance K cores).
// The load comes from our own client below (epoll, a few threads, each connection one request at a
// time): every report needs a body signed for its own member, which a fixed-request tool cannot send.
#include "BenchMain.h"

#include "server/Database.h"
#include "server/Digest.h"
#include "server/Http.h"
#include "server/ScoreReport.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* KEY = "0123456789abcdef0123456789abcdef";
constexpr int MOST_CLIENTS = 256;

const char* CAMPAIGN = R"({"version":1,"current_week":"1","plays_per_member":100000,
  "weeks":[{"id_week":"1","name_week":"W1"}],"clubs":[{"id_team":"1","name_team":"A","rank_team":"1"}]})";

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// ---- the load generator ----

// What one connection sends next: a whole HTTP request, or "" when it has no more.
using NextRequest = std::function<std::string(int client, long n)>;

struct LoadResult {
    long answered = 0, failed = 0;
    long non200 = 0; // of the failed: answered with another status than 200
    double seconds = 0;
    std::vector<double> latenciesMs;
    double rate() const { return seconds > 0 ? double(answered) / seconds : 0; }
    double percentile(double p) const {
        if (latenciesMs.empty()) return 0;
        std::vector<double> l = latenciesMs;
        std::sort(l.begin(), l.end());
        return l[std::min(l.size() - 1, static_cast<std::size_t>(p * double(l.size())))];
    }
};

std::string httpPost(const std::string& target, const std::string& form) {
    return "POST " + target +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
           "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form;
}

struct Connection {
    int fd = -1;
    int client = 0;
    long sent = 0;
    std::string out, in;
    std::size_t written = 0;
    Clock::time_point began;
};

int connectLoopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The length of a whole answer at the front of in, or 0 while it is not all there; -1 when broken.
long answerLength(const std::string& in) {
    const std::size_t head = in.find("\r\n\r\n");
    if (head == std::string::npos) return in.size() > 65536 ? -1 : 0;
    std::size_t at = 0;
    long length = -1;
    while ((at = in.find("\r\n", at)) != std::string::npos && at < head) {
        at += 2;
        if (strncasecmp(in.c_str() + at, "Content-Length:", 15) == 0)
            length = std::atol(in.c_str() + at + 15);
    }
    if (length < 0) return -1;
    const long whole = static_cast<long>(head + 4) + length;
    return static_cast<long>(in.size()) >= whole ? whole : 0;
}

// Clients on kept-alive connections, each sending its next request when the answer before has come
// in whole, until next has none or the time is up. An answer counts when it is 200 with
// "status":"true" (or "Y").
LoadResult load(int port, int clients, const NextRequest& next, double seconds) {
    const int threads = std::min(clients, 8);
    std::vector<LoadResult> parts(static_cast<std::size_t>(threads));
    const auto start = Clock::now();
    const auto until =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            LoadResult& r = parts[static_cast<std::size_t>(t)];
            const int ep = ::epoll_create1(0);
            std::vector<std::unique_ptr<Connection>> conns;
            int open = 0;
            auto begin = [&](Connection& c) {
                c.out = next(c.client, c.sent++);
                c.written = 0;
                c.in.clear();
                if (c.out.empty() || Clock::now() >= until) {
                    ::epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
                    ::close(c.fd);
                    c.fd = -1;
                    --open;
                    return;
                }
                c.began = Clock::now();
                epoll_event e{EPOLLOUT | EPOLLIN, {.ptr = &c}};
                ::epoll_ctl(ep, EPOLL_CTL_MOD, c.fd, &e);
            };
            for (int i = t; i < clients; i += threads) {
                auto c = std::make_unique<Connection>();
                c->client = i;
                c->fd = connectLoopback(port);
                if (c->fd < 0) {
                    ++r.failed;
                    continue;
                }
                epoll_event e{EPOLLOUT | EPOLLIN, {.ptr = c.get()}};
                ::epoll_ctl(ep, EPOLL_CTL_ADD, c->fd, &e);
                ++open;
                conns.push_back(std::move(c));
            }
            for (auto& c : conns)
                begin(*c);
            epoll_event events[64];
            char buf[16384];
            while (open > 0) {
                const int n = ::epoll_wait(ep, events, 64, 1000);
                if (n <= 0 && Clock::now() >= until + std::chrono::seconds(30)) break;
                for (int k = 0; k < n; ++k) {
                    Connection& c = *static_cast<Connection*>(events[k].data.ptr);
                    if (c.fd < 0) continue;
                    bool broken = events[k].events & (EPOLLERR | EPOLLHUP);
                    if (!broken && c.written < c.out.size() && (events[k].events & EPOLLOUT)) {
                        ssize_t w =
                            ::send(c.fd, c.out.data() + c.written, c.out.size() - c.written, MSG_NOSIGNAL);
                        if (w > 0)
                            c.written += static_cast<std::size_t>(w);
                        else if (errno != EAGAIN)
                            broken = true;
                        if (c.written == c.out.size()) {
                            epoll_event e{EPOLLIN, {.ptr = &c}};
                            ::epoll_ctl(ep, EPOLL_CTL_MOD, c.fd, &e);
                        }
                    }
                    if (!broken && (events[k].events & EPOLLIN)) {
                        ssize_t got = ::recv(c.fd, buf, sizeof buf, 0);
                        if (got > 0)
                            c.in.append(buf, static_cast<std::size_t>(got));
                        else if (got == 0 || errno != EAGAIN)
                            broken = true;
                    }
                    const long whole = broken ? -1 : answerLength(c.in);
                    if (whole == 0) continue;
                    if (whole < 0) {
                        ++r.failed;
                        ::epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
                        ::close(c.fd);
                        c.fd = -1;
                        --open;
                        continue;
                    }
                    const bool ok = c.in.rfind("HTTP/1.1 200", 0) == 0 &&
                                    (c.in.find("\"status\":\"true\"") != std::string::npos ||
                                     c.in.compare(c.in.size() - 1, 1, "Y") == 0);
                    if (ok) {
                        ++r.answered;
                        r.latenciesMs.push_back(
                            std::chrono::duration<double, std::milli>(Clock::now() - c.began).count());
                    } else {
                        if (r.failed == 0)
                            std::fprintf(stderr, "cluster_bench: %s\n", c.in.substr(0, 300).c_str());
                        ++r.failed;
                        r.non200 += c.in.rfind("HTTP/1.1 200", 0) != 0;
                    }
                    // A front closes a kept-alive connection now and then (nginx after 1,000
                    // requests); the client opens another, as a browser or the game would.
                    std::string head = c.in.substr(0, c.in.find("\r\n\r\n"));
                    std::transform(head.begin(), head.end(), head.begin(), ::tolower);
                    if (head.find("\r\nconnection: close") != std::string::npos) {
                        ::epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
                        ::close(c.fd);
                        c.fd = connectLoopback(port);
                        epoll_event e{EPOLLOUT | EPOLLIN, {.ptr = &c}};
                        if (c.fd < 0 || ::epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &e) != 0) {
                            ++r.failed;
                            if (c.fd >= 0) ::close(c.fd);
                            c.fd = -1;
                            --open;
                            continue;
                        }
                    }
                    begin(c);
                }
            }
            for (auto& c : conns)
                if (c->fd >= 0) ::close(c->fd);
            ::close(ep);
        });
    for (std::thread& w : workers)
        w.join();
    LoadResult all;
    all.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (LoadResult& p : parts) {
        all.answered += p.answered;
        all.failed += p.failed;
        all.non200 += p.non200;
        all.latenciesMs.insert(all.latenciesMs.end(), p.latenciesMs.begin(), p.latenciesMs.end());
    }
    return all;
}

// ---- the deployment ----

std::string shell(const std::string& command, bool& ok) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) {
        ok = false;
        return out;
    }
    char buf[512];
    while (std::fgets(buf, sizeof buf, p))
        out += buf;
    ok = ::pclose(p) == 0;
    return out;
}

int portOf(const std::string& url) {
    std::smatch m;
    return std::regex_search(url, m, std::regex(":([0-9]+)/")) ? std::stoi(m[1]) : 0;
}

// The trivial server in a child process: its port, or 0 with why. The child serves until the pipe
// behind stop closes (the bench is done, or died).
int startTrivial(pid_t& pid, int& stop, std::string& why) {
    int portPipe[2], stopPipe[2];
    if (::pipe(portPipe) != 0) return why = "no pipe", 0;
    if (::pipe(stopPipe) != 0) {
        ::close(portPipe[0]), ::close(portPipe[1]);
        return why = "no pipe", 0;
    }
    std::fflush(nullptr);
    pid = ::fork();
    if (pid < 0) return why = "cannot fork", 0;
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::close(portPipe[0]);
        ::close(stopPipe[1]);
        server::HttpFrontOptions o;
        o.serve = [](const server::HttpRequest&, server::HttpResponse& res) {
            res.setContent(R"({"status":"true","count":"99999"})", "application/json; charset=utf-8");
        };
        server::HttpFront front(o);
        std::string error;
        int port = front.start(0, error) ? front.port() : 0;
        if (::write(portPipe[1], &port, sizeof port) != sizeof port) port = 0;
        char c;
        while (port && ::read(stopPipe[0], &c, 1) != 0 && errno == EINTR) {
        }
        front.stop();
        ::_exit(0);
    }
    ::close(portPipe[1]);
    ::close(stopPipe[0]);
    stop = stopPipe[1];
    int port = 0;
    if (::read(portPipe[0], &port, sizeof port) != sizeof port) port = 0;
    ::close(portPipe[0]);
    if (!port) why = "it did not start";
    return port;
}

struct Deployment {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("twb-" + std::to_string(::getpid()));
    std::string script = TIDEWELL_SOURCE_DIR "/scripts/cluster.sh";
    std::string server =
        std::getenv("TIDEWELL_BENCH_SERVER") ? std::getenv("TIDEWELL_BENCH_SERVER") : TIDEWELL_SERVER_BINARY;
    std::vector<std::string> started; // folders to stop
    std::string error;
    int viaNginx[5] = {}; // by instance count: 1, 2 and 4
    std::vector<int> instances;
    int trivialDirect = 0, trivialViaNginx = 0;
    pid_t trivialPid = -1;
    int trivialStop = -1; // our end of the pipe the trivial server waits on

    std::string databaseUrl() const {
        return "postgresql:///postgres?host=" + (dir / "c4" / "postgres" / "socket").string() +
               "&user=tidewell";
    }

    Deployment() {
        if (std::system("command -v nginx >/dev/null 2>&1 || test -x /usr/sbin/nginx") != 0) {
            error = "skipped: nginx is not installed (scripts/setup.sh installs it)";
            return;
        }
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        nlohmann::json settings = nlohmann::json::parse(readFile(TIDEWELL_SOURCE_DIR "/config/dev.json"));
        settings["KEYMD5"] = KEY;
        std::ofstream(dir / "settings.json") << settings.dump();
        std::ofstream(dir / "campaign.json") << CAMPAIGN;
        // nginx's workers are fixed so the figures do not depend on the machine's core count.
        const std::string common = " --workers 4";
        // Unset, empty or not a number: the instances' own default, not one thread.
        const char* handlers = std::getenv("TIDEWELL_BENCH_HANDLERS");
        const int h = handlers ? std::atoi(handlers) : 0;
        const std::string instanceOptions = h > 0 ? " --handlers " + std::to_string(h) : std::string();
        bool ok = false;
        std::string url = shell("bash " + script + " start " + (dir / "c4").string() + " 4 --server " +
                                    server + " --settings " + (dir / "settings.json").string() +
                                    " --campaign " + (dir / "campaign.json").string() + " --pictures " +
                                    (dir / "pictures").string() + common + instanceOptions,
                                ok);
        started.push_back((dir / "c4").string());
        if (!ok) {
            error = "the cluster did not start";
            return;
        }
        viaNginx[4] = portOf(url);
        for (int i = 1; i <= 4; ++i)
            instances.push_back(portOf(readFile(dir / "c4" / ("server-" + std::to_string(i) + ".log"))));
        auto front = [&](const std::string& name, const std::vector<int>& ports) {
            std::string upstreams;
            for (int p : ports)
                upstreams += " 127.0.0.1:" + std::to_string(p);
            started.push_back((dir / name).string());
            bool fine = false;
            const std::string u =
                shell("bash " + script + " front " + (dir / name).string() + upstreams + common, fine);
            return fine ? portOf(u) : 0;
        };
        viaNginx[1] = front("c1", {instances[0]});
        viaNginx[2] = front("c2", {instances[0], instances[1]});

        // The same front with a handler that answers every request with checkgame.php's answer, in a
        // process of its own like an instance: its CPU is counted apart from the clients', and it can
        // be held to cores of its own. Forked before the bench has a thread, so the child is whole.
        std::string why;
        trivialDirect = startTrivial(trivialPid, trivialStop, why);
        if (!trivialDirect) {
            error = "trivial server: " + why;
            return;
        }
        trivialViaNginx = front("ct", {trivialDirect});
        if (!viaNginx[1] || !viaNginx[2] || !trivialViaNginx) error = "an nginx front did not start";
    }
    ~Deployment() {
        for (auto it = started.rbegin(); it != started.rend(); ++it)
            std::system(("bash " + script + " stop " + *it + " >/dev/null 2>&1").c_str());
        if (trivialPid > 0) {
            // Its pipe closing tells it to stop; it stops within a second or is killed.
            ::close(trivialStop);
            for (int i = 0; i < 10 && ::waitpid(trivialPid, nullptr, WNOHANG) == 0; ++i)
                ::usleep(100000);
            if (::waitpid(trivialPid, nullptr, WNOHANG) == 0) {
                ::kill(trivialPid, SIGKILL);
                ::waitpid(trivialPid, nullptr, 0);
            }
        }
        std::filesystem::remove_all(dir);
    }
};

// Context switches so far of every thread of a process.
long switchesOf(int pid) {
    long total = 0;
    std::error_code ec;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "status");
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("voluntary_ctxt_switches:") ||
                line.starts_with("nonvoluntary_ctxt_switches:"))
                total += std::atol(line.c_str() + line.find(':') + 1);
    }
    return total;
}

// The process id a pid file holds, 0 when there is none.
int pidInFile(const std::filesystem::path& file) {
    std::ifstream in(file);
    int pid = 0;
    in >> pid;
    return pid;
}

int parentOf(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const std::size_t name = stat.rfind(')');
    if (name == std::string::npos) return 0;
    std::istringstream rest(stat.substr(name + 1));
    char state = 0;
    int parent = 0;
    rest >> state >> parent;
    return parent;
}

// The context switches of the deployment's processes (the instances, the nginx fronts and their
// workers, PostgreSQL and its backends), not the bench's clients' nor the trivial server's.
// A request's switches are its hops' wake-ups, which are most of its time at 32 clients; unlike a
// rate they hardly move with what else the machine runs.
long deploymentSwitches(const std::filesystem::path& dir) {
    std::set<int> roots;
    for (int i = 1; i <= 4; ++i)
        roots.insert(pidInFile(dir / "c4" / ("server-" + std::to_string(i) + ".pid")));
    for (const char* front : {"c1", "c2", "c4", "ct"})
        roots.insert(pidInFile(dir / front / "nginx.pid"));
    roots.insert(pidInFile(dir / "c4" / "postgres" / "data" / "postmaster.pid"));
    roots.erase(0);
    long total = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const int pid = std::atoi(entry.path().filename().c_str());
        if (pid > 0 && (roots.count(pid) || roots.count(parentOf(pid)))) total += switchesOf(pid);
    }
    return total;
}

Deployment& deployment() {
    static Deployment d;
    return d;
}

// ---- where the CPU goes, and cores of their own ----

// The deployment's processes by part: instance K (1 to 4), "nginx" (every front, master and workers),
// "postgres" (the postmaster and its backends), "trivial"; the bench itself is the client.
struct Part {
    std::string name;
    std::vector<int> pids;
};

std::vector<Part> deploymentParts(const Deployment& d) {
    std::vector<Part> parts;
    std::map<int, std::size_t> rootOf; // pid to its part
    for (int i = 1; i <= 4; ++i) {
        parts.push_back({"instance" + std::to_string(i), {}});
        rootOf[pidInFile(d.dir / "c4" / ("server-" + std::to_string(i) + ".pid"))] = parts.size() - 1;
    }
    parts.push_back({"nginx", {}});
    for (const char* front : {"c1", "c2", "c4", "ct"})
        rootOf[pidInFile(d.dir / front / "nginx.pid")] = parts.size() - 1;
    parts.push_back({"postgres", {}});
    rootOf[pidInFile(d.dir / "c4" / "postgres" / "data" / "postmaster.pid")] = parts.size() - 1;
    parts.push_back({"trivial", {}});
    rootOf[d.trivialPid] = parts.size() - 1;
    rootOf.erase(0);
    rootOf.erase(-1);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const int pid = std::atoi(entry.path().filename().c_str());
        if (pid <= 0) continue;
        auto it = rootOf.find(pid);
        if (it == rootOf.end()) it = rootOf.find(parentOf(pid));
        if (it != rootOf.end()) parts[it->second].pids.push_back(pid);
    }
    return parts;
}

// CPU time so far (user and system, every thread) of a process, in seconds.
double cpuSecondsOf(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const std::size_t name = stat.rfind(')');
    if (name == std::string::npos) return 0;
    std::istringstream rest(stat.substr(name + 2));
    std::string field;
    double ticks = 0;
    // After the name: state is the 1st field, utime the 12th and stime the 13th.
    for (int i = 1; i <= 13 && rest >> field; ++i)
        if (i >= 12) ticks += std::strtod(field.c_str(), nullptr);
    return ticks / double(::sysconf(_SC_CLK_TCK));
}

// The CPU each part used over a row, in cores (CPU seconds a second): the part near the cores it may
// use is what holds the rate.
class CpuWatch {
  public:
    explicit CpuWatch(const Deployment& d) : parts_(deploymentParts(d)), before_(sample()) {}
    void report(benchmark::State& state, double seconds) const {
        if (seconds <= 0) return;
        const std::vector<double> after = sample();
        double instances = 0, busiest = 0;
        for (std::size_t i = 0; i < parts_.size(); ++i) {
            const double cores = (after[i] - before_[i]) / seconds;
            if (parts_[i].name.starts_with("instance"))
                instances += cores, busiest = std::max(busiest, cores);
            else
                state.counters["cpu_" + parts_[i].name] = cores;
        }
        state.counters["cpu_instances"] = instances;
        state.counters["cpu_busiest_instance"] = busiest;
        state.counters["cpu_client"] = (after.back() - before_.back()) / seconds;
    }

  private:
    // Each part's CPU seconds, then the bench's own.
    std::vector<double> sample() const {
        std::vector<double> s;
        for (const Part& p : parts_) {
            double total = 0;
            for (int pid : p.pids)
                total += cpuSecondsOf(pid);
            s.push_back(total);
        }
        s.push_back(cpuSecondsOf(::getpid()));
        return s;
    }
    std::vector<Part> parts_;
    std::vector<double> before_;
};

// The cores the bench may use, as it started (a taskset around it is respected).
const std::vector<int>& machineCores() {
    static const std::vector<int> cores = [] {
        std::vector<int> c;
        cpu_set_t set;
        CPU_ZERO(&set);
        if (::sched_getaffinity(0, sizeof set, &set) == 0)
            for (int i = 0; i < CPU_SETSIZE; ++i)
                if (CPU_ISSET(i, &set)) c.push_back(i);
        return c;
    }();
    return cores;
}

// Every thread of the process onto these cores; threads it starts later inherit them.
void pin(int pid, const std::vector<int>& cores) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cores)
        CPU_SET(c, &set);
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
        ::sched_setaffinity(std::atoi(task.path().filename().c_str()), sizeof set, &set);
}

// Each instance's cores, the trivial server's (the first instance's, which idles meanwhile), and the
// rest for nginx, PostgreSQL and the client. An instance on a machine of its own is bound by its own
// CPU; held to a core or two here it is, and each instance more brings cores of its own. The others
// need about twice an instance's CPU per answer (nginx's two hops, PostgreSQL's query, the client),
// (measured: some 1.5 times), so the instances get at most a third of the machine: one core each
// below 24 cores (4 instances from 12 cores, 2 from 6, 1 from 3), then 2 each, and so on.
int coresPerInstance() {
    const char* set = std::getenv("TIDEWELL_BENCH_PIN_CORES");
    const int asked = set ? std::atoi(set) : 0;
    if (asked > 0) return asked;
    return std::max(1, static_cast<int>(machineCores().size()) / 12);
}

// The most instances (4, 2 or 1) that get cores of their own with twice theirs left; 0: not even one.
int instancesThatFit() {
    const int all = static_cast<int>(machineCores().size()), k = coresPerInstance();
    for (int n : {4, 2, 1})
        if (all - n * k >= 2 * n * k) return n;
    return 0;
}

// Held to cores of their own for one row, then let go; why is "" when they fit, else why not. The
// instances take blocks of the highest cores, the same ones in every row, and the rest stays the
// same from row to row too (what is left beside the most instances that fit), so the rows differ
// only in the instances' cores. The instances a row does not use share the last block it uses.
class Pinned {
  public:
    // trivial: the trivial server alone, on the first instance's cores.
    Pinned(const Deployment& d, int instances, bool trivial) {
        const std::vector<int>& all = machineCores();
        const int k = coresPerInstance(), fit = instancesThatFit();
        if (instances > fit) {
            const int rest = static_cast<int>(all.size()) - instances * k;
            why = "skipped: " +
                  (trivial ? std::string("the trivial server") : std::to_string(instances) + " instance(s)") +
                  " on " + std::to_string(k) + " core(s) each of their own leave " +
                  std::to_string(std::max(rest, 0)) + " of this machine's " + std::to_string(all.size()) +
                  " cores for nginx, PostgreSQL and the client, which need twice the instances' (" +
                  std::to_string(2 * instances * k) + ")";
            return;
        }
        const std::vector<int> others(all.begin(), all.end() - fit * k);
        parts_ = deploymentParts(d);
        for (const Part& p : parts_) {
            std::vector<int> cores = others;
            int block = -1;
            if (p.name.starts_with("instance"))
                block = std::min(std::atoi(p.name.c_str() + 8), instances) - 1;
            if (p.name == "trivial") block = 0;
            if (block >= 0) cores.assign(all.end() - (block + 1) * k, all.end() - block * k);
            for (int pid : p.pids)
                pin(pid, cores);
        }
        pin(::getpid(), others);
        held_ = true;
    }
    ~Pinned() {
        if (!held_) return;
        for (const Part& p : parts_)
            for (int pid : p.pids)
                pin(pid, machineCores());
        pin(::getpid(), machineCores());
    }
    Pinned(const Pinned&) = delete;
    Pinned& operator=(const Pinned&) = delete;
    std::string why;

  private:
    std::vector<Part> parts_;
    bool held_ = false;
};

std::string registerForm(const std::string& fbid) {
    return "fbid=" + fbid + "&firstname=Bench&lastname=Client&phone=0812345678&device=22";
}

// Members check0 … check255, registered once for the checkgame figures.
bool checkMembersRegistered() {
    static const bool done = [] {
        LoadResult r = load(
            deployment().viaNginx[4], 16,
            [](int client, long n) {
                const long member = n * 16 + client;
                return member < MOST_CLIENTS
                           ? httpPost("/register.php", registerForm("check" + std::to_string(member)))
                           : std::string();
            },
            60);
        return r.failed == 0 && r.answered == MOST_CLIENTS;
    }();
    return done;
}

std::map<std::string, double> rates; // by benchmark, for the shares at the end

// The pinned targets are the same fronts with the instances (or the trivial server) held to cores of
// their own, as if each ran on a machine of its own.
enum Target {
    TRIVIAL_DIRECT,
    TRIVIAL_NGINX,
    INSTANCE_DIRECT,
    NGINX_1,
    NGINX_2,
    NGINX_4,
    PINNED_TRIVIAL,
    PINNED_1,
    PINNED_2,
    PINNED_4
};
const char* TARGET_NAMES[] = {"trivial_direct", "trivial_nginx",  "instance_direct", "nginx_1",  "nginx_2",
                              "nginx_4",        "pinned_trivial", "pinned_1",        "pinned_2", "pinned_4"};

// The machine's one-minute load as a row starts: the rates of a shared machine mean little without it.
double loadAverage() {
    double one = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &one) != 1) one = 0;
        std::fclose(f);
    }
    return one;
}

void report(benchmark::State& state, const LoadResult& r, const std::string& key, double load) {
    state.counters["load_avg"] = load;
    state.counters["req_per_s"] = r.rate();
    state.counters["answered"] = double(r.answered);
    state.counters["failed"] = double(r.failed);
    state.counters["p50_ms"] = r.percentile(0.5);
    state.counters["p99_ms"] = r.percentile(0.99);
    rates[key] = r.rate();
    if (r.failed) state.SkipWithError((std::to_string(r.failed) + " requests failed").c_str());
}

void BM_checkgame(benchmark::State& state) {
    Deployment& d = deployment();
    if (!d.error.empty()) return state.SkipWithError(d.error.c_str());
    const auto target = static_cast<Target>(state.range(0));
    const int clients = static_cast<int>(state.range(1));
    const int port = target == TRIVIAL_DIRECT                              ? d.trivialDirect
                     : target == TRIVIAL_NGINX || target == PINNED_TRIVIAL ? d.trivialViaNginx
                     : target == INSTANCE_DIRECT                           ? d.instances[0]
                     : target == NGINX_1 || target == PINNED_1             ? d.viaNginx[1]
                     : target == NGINX_2 || target == PINNED_2             ? d.viaNginx[2]
                                                                           : d.viaNginx[4];
    if (!checkMembersRegistered()) return state.SkipWithError("register.php refused");
    std::optional<Pinned> pinned;
    if (target >= PINNED_TRIVIAL) {
        pinned.emplace(d, target == PINNED_4 ? 4 : target == PINNED_2 ? 2 : 1, target == PINNED_TRIVIAL);
        if (!pinned->why.empty()) {
            std::fprintf(stderr, "cluster_bench: %s: %s\n", TARGET_NAMES[target], pinned->why.c_str());
            return state.SkipWithError(pinned->why.c_str());
        }
        state.counters["cores_per_instance"] = coresPerInstance();
    }
    const CpuWatch cpu(d);
    std::vector<std::string> requests;
    for (int i = 0; i < clients; ++i)
        requests.push_back(httpPost("/checkgame.php", "fbid=check" + std::to_string(i) + "&device=22"));
    state.SetLabel(TARGET_NAMES[target]);
    const double loadNow = loadAverage();
    const long switchesBefore = deploymentSwitches(d.dir);
    LoadResult r;
    for (auto _ : state)
        r = load(
            port, clients, [&](int c, long) { return requests[static_cast<std::size_t>(c)]; },
            bench::pick(3.0, 0.2));
    cpu.report(state, r.seconds);
    // The trivial server's switches are left out, so its rows count nginx's alone (or nothing).
    if (r.answered > 0)
        state.counters["switches_per_req"] =
            double(deploymentSwitches(d.dir) - switchesBefore) / double(r.answered);
    report(state, r, std::string(TARGET_NAMES[target]) + "/" + std::to_string(clients), loadNow);
}

// A typical stage: two dozen hits of every kind and a few drops, signed as the game signs it now.
std::string reportForm(const std::string& fbid) {
    static const std::string detail =
        "[[30,29,27,26,25,22,21,20,18,16,15,12,11,9,7,5],[28,24,19,14,10,6],[23,17,8],"
        "[13,4],[26],[20],[16,6,3,2,1,1],[25,12,3],0]";
    static const std::string total = std::to_string(*server::detailPoints(detail));
    static const std::string encoded = [] {
        std::string out;
        for (unsigned char c : detail) {
            static const char* hex = "0123456789ABCDEF";
            if (std::isalnum(c))
                out += static_cast<char>(c);
            else
                out += '%', out += hex[c >> 4], out += hex[c & 15];
        }
        return out;
    }();
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    const std::string sault = server::sha512Hex(std::to_string(now.count()) + KEY);
    const std::string hash = server::sha512Hex(detail + sault + KEY);
    return "fbid=" + fbid + "&command=1&total=" + total + "&detail=" + encoded + "&detailhash=" + hash +
           "&sault=" + sault + "&device=22";
}

// Every member registered and ticketed first, then one report each, in the order of their tickets so
// that each arrives well within its ticket's 90 seconds.
void BM_mobilescore(benchmark::State& state) {
    Deployment& d = deployment();
    if (!d.error.empty()) return state.SkipWithError(d.error.c_str());
    const int clients = static_cast<int>(state.range(0));
    const auto target = static_cast<Target>(state.range(1));
    state.SetLabel(TARGET_NAMES[target]);
    const long members = bench::pick(30000L, 400L);
    // Ticketed and reported a batch at a time, so no ticket nears its 90 seconds on a slow machine.
    const long batch = bench::pick(5000L, 400L);
    static std::atomic<int> round{0};
    const std::string prefix = "s" + std::to_string(round++) + "m";
    const int port = target == INSTANCE_DIRECT ? d.instances[0] : d.viaNginx[4];
    auto run = [&](long from, long count, const std::function<std::string(long)>& make) {
        return load(
            port, clients,
            [&, from, count, make](int client, long n) {
                const long m = n * clients + client;
                return m < count ? make(from + m) : std::string();
            },
            600);
    };
    auto name = [&](long m) { return prefix + std::to_string(m); };
    const long warmup = bench::pick(2000L, 100L);
    LoadResult setup =
        run(0, warmup + members, [&](long m) { return httpPost("/register.php", registerForm(name(m))); });
    if (setup.answered != warmup + members) return state.SkipWithError("registering the members failed");
    // One batch of tickets and reports, counted apart, and the database's statistics taken, as
    // autovacuum takes them in a campaign's first minutes.
    struct Phase {
        LoadResult tickets, reports;
    };
    auto play = [&](long from, long count, Phase& into) {
        for (long at = from; at < from + count; at += batch) {
            const long n = std::min(batch, from + count - at);
            LoadResult t = run(at, n, [&](long m) {
                return httpPost("/playgame.php",
                                "fbid=" + name(m) + "&command=1&team_id=1&player_id=0&week_id=1&device=22");
            });
            // Signed when sent: the sault is of the second the report leaves, as the game's is.
            LoadResult b =
                run(at, n, [&](long m) { return httpPost("/mobilescore.php", reportForm(name(m))); });
            into.tickets.answered += t.answered, into.tickets.failed += t.failed,
                into.tickets.seconds += t.seconds;
            into.reports.answered += b.answered, into.reports.failed += b.failed,
                into.reports.seconds += b.seconds;
            into.reports.latenciesMs.insert(into.reports.latenciesMs.end(), b.latenciesMs.begin(),
                                            b.latenciesMs.end());
        }
    };
    Phase fresh, steady;
    play(0, warmup, fresh);
    server::Database db;
    std::string why;
    const bool watching = db.connect(d.databaseUrl(), false, why);
    // The log's syncs: each durable commit waits for one, and one runs at a time. Their share of the
    // time tells whether the disk's sync is what the writes queue behind, their count how many
    // commits share each.
    struct LogSyncs {
        double syncs = 0, ms = 0;
    };
    auto logSyncs = [&] {
        LogSyncs s;
        if (!watching) return s;
        try {
            server::Query q = db.query("SELECT wal_sync, wal_sync_time FROM pg_stat_wal");
            if (q.step()) s = {double(q.integer(0)), std::strtod(q.text(1).c_str(), nullptr)};
        } catch (const server::DbError&) {
        }
        return s;
    };
    if (watching) {
        db.exec("ANALYZE");
        db.exec("ALTER SYSTEM SET track_wal_io_timing = on");
        db.exec("SELECT pg_reload_conf()");
    }
    const LogSyncs syncsBefore = logSyncs();
    const auto steadyStart = Clock::now();
    for (auto _ : state)
        play(warmup, members, steady);
    const LogSyncs syncsAfter = logSyncs();
    const double steadySeconds = std::chrono::duration<double>(Clock::now() - steadyStart).count();
    const double syncs = syncsAfter.syncs - syncsBefore.syncs;
    if (syncs > 0) {
        state.counters["wal_syncs_per_s"] = syncs / steadySeconds;
        state.counters["wal_sync_ms"] = (syncsAfter.ms - syncsBefore.ms) / syncs;
        state.counters["wal_sync_busy"] = (syncsAfter.ms - syncsBefore.ms) / 1000 / steadySeconds;
        state.counters["commits_per_sync"] =
            double(steady.tickets.answered + steady.reports.answered) / syncs;
    }
    const LoadResult& r = steady.reports;
    if (fresh.reports.failed + fresh.tickets.failed + r.failed + steady.tickets.failed) {
        // What the instances said about the refused ones.
        for (int i = 1; i <= 4; ++i) {
            std::istringstream log(readFile(d.dir / "c4" / ("server-" + std::to_string(i) + ".log")));
            int shown = 0;
            for (std::string line; std::getline(log, line) && shown < 2;)
                if (line.find(" 500 ") != std::string::npos)
                    std::fprintf(stderr, "instance %d: %s\n", i, line.c_str()), ++shown;
        }
    }
    state.counters["req_per_s"] = r.rate();
    state.counters["answered"] = double(r.answered);
    state.counters["failed"] = double(r.failed);
    state.counters["non200"] = double(r.non200 + steady.tickets.non200);
    state.counters["p50_ms"] = r.percentile(0.5);
    state.counters["p99_ms"] = r.percentile(0.99);
    state.counters["tickets_per_s"] = steady.tickets.rate();
    state.counters["tickets_failed"] = double(steady.tickets.failed);
    state.counters["fresh_req_per_s"] = fresh.reports.rate();
    state.counters["fresh_failed"] = double(fresh.reports.failed + fresh.tickets.failed);
    rates[std::string("mobilescore/") + TARGET_NAMES[target]] = r.rate();
    if (r.answered != members) {
        // The figures still, since an error hides the counters.
        std::fprintf(
            stderr,
            "cluster_bench: mobilescore, %s: %.0f accepted a second (p99 %.1f ms), %ld of %ld refused, %ld "
            "answers not 200 (tickets refused: %ld; on the fresh database: %ld)\n",
            TARGET_NAMES[target], r.rate(), r.percentile(0.99), members - r.answered, members,
            r.non200 + steady.tickets.non200, steady.tickets.failed,
            fresh.reports.failed + fresh.tickets.failed);
        state.SkipWithError("not every report was accepted");
    }
}

// The shares the targets are set against, each beside the trivial server on the same path: checkgame
// through nginx as a share of the trivial server through the same nginx (its workers and its
// connections to the instances cost both alike), one instance direct as a share of the trivial
// server direct, and how the rate grows with instances.
void BM_shares(benchmark::State& state) {
    for (auto _ : state) {
    }
    for (int clients : {32, 256}) {
        const std::string c = "/" + std::to_string(clients);
        if (rates["trivial_direct" + c] > 0)
            state.counters["direct_of_trivial" + c] =
                rates["instance_direct" + c] / rates["trivial_direct" + c];
        const double trivial = rates["trivial_nginx" + c];
        for (const char* n : {"nginx_1", "nginx_2", "nginx_4"})
            if (trivial > 0) state.counters[std::string(n) + "_of_trivial" + c] = rates[n + c] / trivial;
        if (rates["nginx_1" + c] > 0)
            state.counters["4_over_1" + c] = rates["nginx_4" + c] / rates["nginx_1" + c];
        // The same with every instance on cores of its own: how the rate grows where each instance
        // brings its own CPU, as on machines of their own. Rows skipped here get no ratio.
        auto ratio = [&](const std::string& name, const std::string& over, const std::string& under) {
            if (rates[under + c] > 0 && rates[over + c] > 0)
                state.counters[name + c] = rates[over + c] / rates[under + c];
        };
        ratio("pinned_2_over_1", "pinned_2", "pinned_1");
        ratio("pinned_4_over_1", "pinned_4", "pinned_1");
        ratio("pinned_1_of_trivial", "pinned_1", "pinned_trivial");
    }
}

void raiseOpenFiles() {
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &r);
    }
}

} // namespace

BENCHMARK(BM_checkgame)
    ->ArgsProduct({{TRIVIAL_DIRECT, TRIVIAL_NGINX, INSTANCE_DIRECT, NGINX_1, NGINX_2, NGINX_4}, {32, 256}})
    ->ArgNames({"target", "clients"})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_checkgame)
    ->Name("BM_checkgame_pinned")
    ->ArgsProduct({{PINNED_TRIVIAL, PINNED_1, PINNED_2, PINNED_4}, {32, 256}})
    ->ArgNames({"target", "clients"})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mobilescore)
    ->ArgsProduct({{bench::pick(256, 1)}, {NGINX_4, INSTANCE_DIRECT}})
    ->ArgNames({"clients", "target"})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_shares)->Iterations(1);

int main(int argc, char** argv) {
    raiseOpenFiles();
    return bench::runAll(argc, argv);
}
