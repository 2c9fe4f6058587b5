// The tidewell-server binary: its options, the shipped settings and campaign, and a clean stop.
#include "server/Campaign.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A spawned process together with the read end of a pipe on its standard error. spawnServer fills
// it, readErr drains it, and waitExit reaps the process and closes the descriptor, so a Child goes
// through waitExit once and is not read after that.
struct Child {
    // Stays -1 when nothing was spawned. Check it before kill(), which takes -1 to mean every
    // process the caller may signal.
    pid_t pid = -1;
    int err = -1; // the child's standard error
};

// through: a program that runs the server, such as setpriv or sh -c; argv[0] of the server follows it.
Child spawnServer(const std::vector<std::string>& args, const std::vector<std::string>& through = {}) {
    std::vector<char*> argv;
    std::vector<std::string> copy = through;
    copy.push_back(TIDEWELL_SERVER_BINARY);
    copy.insert(copy.end(), args.begin(), args.end());
    // With a wrapper this is the wrapper's name, which posix_spawnp looks up in PATH; without one
    // it is the server binary. For through = {sh, -c, script} the child's arguments are sh, -c,
    // script, the server, then args.
    const std::string bin = copy[0];
    // argv points into the strings of copy, so copy must be complete by now: a later push_back
    // could move the strings and leave these pointers dangling.
    for (std::string& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, descriptor 2 becomes the write end of the pipe; the read end is closed there
    // because only the test reads.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    Child c;
    // posix_spawnp returns an error number instead of setting errno, and pid is unspecified after
    // a failure, hence the reset to -1.
    if (posix_spawnp(&c.pid, bin.c_str(), &actions, nullptr, argv.data(), environ) != 0) c.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its own copy of the write end. While it stayed open, read() would never
    // report end of file and readErr could not tell that the child had gone.
    close(fds[1]);
    c.err = fds[0];
    return c;
}

// Reads the child's standard error until it closes or holds what we wait for; the bound only keeps
// a broken binary from hanging the suite.
std::string readErr(const Child& c, const std::string& until = {}) {
    std::string out;
    // A silent child costs 200 polls of 50 ms, so 10 s at most. Rounds that deliver data count
    // too, which caps one call at 200 reads of 512 bytes, about 100 KB.
    for (int rounds = 0; rounds < 200; ++rounds) {
        pollfd p{c.err, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buf[512];
        ssize_t n = read(c.err, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        // The search covers all the text so far, not just the last chunk, so a marker split over
        // two reads is still found. Output after the marker may already be in the result; the rest
        // waits in the pipe for the next call.
        if (!until.empty() && out.find(until) != std::string::npos) break;
    }
    return out;
}

// The exit status; a child still running after 10 s (a server that should have refused to start) is
// killed and reads -1, so a wrong start fails the test rather than hanging it.
int waitExit(const Child& c) {
    int status = 0;
    pid_t done = 0;
    // WNOHANG makes waitpid return 0 while the child runs, so this polls every 10 ms, up to 1000
    // times.
    for (int waited = 0; (done = waitpid(c.pid, &status, WNOHANG)) == 0 && waited < 10000; waited += 10)
        usleep(10000);
    if (done == 0) {
        kill(c.pid, SIGKILL);
        // SIGKILL cannot be caught, so this blocking wait ends soon; it reaps the child so that no
        // zombie is left. done stays 0, which makes the result -1.
        waitpid(c.pid, &status, 0);
        status = -1;
    }
    close(c.err);
    return done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ServerBinary, BadOptionsExitWithTwoAndSayWhy) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"--port"}, "--port needs a value"},
        {{"--port", "http"}, "--port needs 0 to 65535"},
        {{"--port", "70000"}, "--port needs 0 to 65535"},
        {{"--port", "0", "--db", ""}, "--db needs a value"},
        {{"--port", "0", "--campaign", "/nonexistent/campaign.json"},
         "cannot read /nonexistent/campaign.json"},
        {{"--port", "0", "--settings", TIDEWELL_SOURCE_DIR "/config/campaign.json"}, "KEYMD5"},
        {{"--port", "0", "--listen"}, "--listen needs a value"},
        {{"--port", "0", "--listen", "localhost"}, "--listen needs an IPv4 or IPv6 address, not localhost"},
        {{"--port", "0", "--listen", "127.0.0.1:80"}, "--listen needs an IPv4 or IPv6 address"},
    };
    // Each of these processes should end by itself, so readErr gets no marker and reads to end of
    // file. Status 2 is for bad options and files named by them; a port in use or an unusable
    // database gives 1.
    for (const Case& c : cases) {
        Child child = spawnServer(c.args);
        ASSERT_GT(child.pid, 0);
        std::string err = readErr(child);
        EXPECT_EQ(waitExit(child), 2) << c.args[0];
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_NE(err.find("usage:"), std::string::npos) << err;
    }
}

TEST(ServerBinary, ServesUntilSigtermThenStopsCleanly) {
    auto pictures =
        std::filesystem::temp_directory_path() / ("tidewell-binary-test-" + std::to_string(getpid()));
    // Port 0 lets the system choose a free port, so tests can run side by side; the real number is
    // then read from the log. The process id in the pictures path keeps parallel runs apart in the
    // same way.
    Child child = spawnServer({"--port", "0", "--db", ":memory:", "--pictures", pictures.string()});
    ASSERT_GT(child.pid, 0);
    // The slash that ends the URL comes after the port digits, so once this marker has arrived the
    // port number is complete.
    std::string err = readErr(child, "/ (");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(err, m, std::regex("listening on http://127\\.0\\.0\\.1:([0-9]+)/")))
        << err;

    // m refers to the characters of err and does not own them. The port has to be taken before err
    // is appended to further down, which may move the text.
    httplib::Client cli("127.0.0.1", std::stoi(m[1]));
    auto res = cli.Post("/statusmobile.php", "force=471&device=11", "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    EXPECT_NE(res->body.find(R"("status":"true")"), std::string::npos) << res->body;

    kill(child.pid, SIGTERM);
    // Without a marker this reads until the server closes its standard error, so the log lines
    // written during shutdown are included in the checks below.
    err += readErr(child);
    EXPECT_EQ(waitExit(child), 0) << err;
    EXPECT_NE(err.find("POST /statusmobile.php 200"), std::string::npos) << err;
    EXPECT_EQ(err.find("7c2b94661361fb1e05139e92c29c75b7"), std::string::npos) << "the key is never logged";
    std::filesystem::remove_all(pictures);
}

// The log is written by a thread of its own: lines still waiting at SIGTERM go out before the exit.
TEST(ServerBinary, EveryRequestIsLoggedBeforeItExits) {
    auto pictures =
        std::filesystem::temp_directory_path() / ("tidewell-binary-log-" + std::to_string(getpid()));
    Child child = spawnServer({"--port", "0", "--db", ":memory:", "--pictures", pictures.string()});
    ASSERT_GT(child.pid, 0);
    std::string err = readErr(child, "/ (");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(err, m, std::regex("listening on http://127\\.0\\.0\\.1:([0-9]+)/")))
        << err;
    constexpr int CLIENTS = 4, REQUESTS = 100;
    std::vector<std::thread> clients;
    std::atomic<int> answered{0};
    // Each request carries an fbid of its own, such as log2x57 for client 2, request 57, so every
    // expected log line can be told from the others.
    for (int c = 0; c < CLIENTS; ++c)
        clients.emplace_back([&, c] {
            httplib::Client cli("127.0.0.1", std::stoi(m[1]));
            cli.set_keep_alive(true);
            for (int i = 0; i < REQUESTS; ++i)
                answered += bool(cli.Post(
                    "/checkgame.php", "fbid=log" + std::to_string(c) + "x" + std::to_string(i) + "&device=22",
                    "application/x-www-form-urlencoded"));
        });
    // The threads read the port through m, which points into err, so all of them must finish
    // before err grows.
    for (std::thread& t : clients)
        t.join();
    kill(child.pid, SIGTERM);
    err += readErr(child);
    EXPECT_EQ(waitExit(child), 0) << err;
    EXPECT_EQ(answered.load(), CLIENTS * REQUESTS);
    // Every line whole, in the format the operators' tools read.
    std::set<std::string> logged;
    const std::regex line("POST /checkgame\\.php 200 fbid=(log[0-9]+x[0-9]+) [0-9]+\\.[0-9]ms( .*)?");
    std::istringstream lines(err);
    for (std::string l; std::getline(lines, l);)
        if (std::regex_match(l, m, line)) logged.insert(m[1]);
    EXPECT_EQ(logged.size(), std::size_t(CLIENTS * REQUESTS)) << err.substr(0, 2000);
    std::filesystem::remove_all(pictures);
}

TEST(ServerBinary, ASecondServerOnTheSamePortExitsAtStartAndSaysWhy) {
    auto pictures =
        std::filesystem::temp_directory_path() / ("tidewell-binary-port-test-" + std::to_string(getpid()));
    Child first = spawnServer({"--port", "0", "--db", ":memory:", "--pictures", pictures.string()});
    ASSERT_GT(first.pid, 0);
    std::string err = readErr(first, "/ (");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(err, m, std::regex("listening on http://127\\.0\\.0\\.1:([0-9]+)/")))
        << err;
    const std::string port = m[1];

    // The first server is still running and holds the port. The second should give up by itself,
    // so its output is read to the end without a marker.
    Child second = spawnServer({"--port", port, "--db", ":memory:", "--pictures", pictures.string()});
    ASSERT_GT(second.pid, 0);
    std::string secondErr = readErr(second);
    EXPECT_EQ(waitExit(second), 1) << secondErr;
    EXPECT_NE(secondErr.find("127.0.0.1:" + port + ": the port is in use"), std::string::npos) << secondErr;

    kill(first.pid, SIGTERM);
    readErr(first);
    EXPECT_EQ(waitExit(first), 0);
    std::filesystem::remove_all(pictures);
}

// An instance behind a balancer on another host listens on a private address, and on that one only.
TEST(ServerBinary, ListenBindsTheGivenAddressOnly) {
    auto pictures =
        std::filesystem::temp_directory_path() / ("tidewell-binary-listen-test-" + std::to_string(getpid()));
    Child child = spawnServer(
        {"--port", "0", "--listen", "127.0.0.2", "--db", ":memory:", "--pictures", pictures.string()});
    ASSERT_GT(child.pid, 0);
    std::string err = readErr(child, "/ (");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(err, m, std::regex("listening on http://127\\.0\\.0\\.2:([0-9]+)/")))
        << err;
    const int port = std::stoi(m[1]);

    httplib::Client there("127.0.0.2", port);
    auto res = there.Post("/statusmobile.php", "force=471&device=11", "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    EXPECT_NE(res->body.find(R"("status":"true")"), std::string::npos) << res->body;
    httplib::Client loopback("127.0.0.1", port);
    EXPECT_FALSE(
        loopback.Post("/statusmobile.php", "force=471&device=11", "application/x-www-form-urlencoded"))
        << "nothing listens on 127.0.0.1";

    kill(child.pid, SIGTERM);
    readErr(child);
    EXPECT_EQ(waitExit(child), 0);
    std::filesystem::remove_all(pictures);
}

// Returns a copy of the port digits, so the result outlives err, or an empty string if the server
// did not report listening on 127.0.0.1.
std::string listeningPort(const std::string& err) {
    std::smatch m;
    return std::regex_search(err, m, std::regex("listening on http://127\\.0\\.0\\.1:([0-9]+)/")) ? m[1].str()
                                                                                                  : "";
}

// A scratch directory with a pictures folder inside. The destructor removes it even when a failed
// ASSERT leaves the test early.
struct TempDir {
    std::filesystem::path path;
    explicit TempDir(const std::string& name)
        : path(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()))) {
        // A process id can come round again, so leftovers of an earlier run under the same name
        // are cleared first.
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path / "pictures");
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

// A store that starts "listening" on a file it cannot trust answers some requests and fails others;
// each of these is refused before the server listens, exit status 1, with the file named.
TEST(ServerBinary, ADatabaseItCannotTrustIsRefusedAtStart) {
    TempDir dir("tidewell-binary-db-test");
    const std::string pictures = (dir.path / "pictures").string();
    auto startOn = [&](const std::string& db, const std::vector<std::string>& through = {}) {
        return spawnServer({"--port", "0", "--db", db, "--pictures", pictures}, through);
    };
    // A real database with some rows, made by the server itself.
    const std::string good = (dir.path / "good.db").string();
    {
        Child c = startOn(good);
        const std::string port = listeningPort(readErr(c, "/ ("));
        ASSERT_FALSE(port.empty());
        httplib::Client cli("127.0.0.1", std::stoi(port));
        for (int i = 0; i < 300; ++i)
            cli.Post("/register.php",
                     "fbid=" + std::to_string(10000 + i) +
                         "&firstname=Nok&lastname=Noi&phone=0812345678&device=22",
                     "application/x-www-form-urlencoded");
        // The server has to be gone before the file is measured and copied; a copy taken while it
        // still writes could be inconsistent.
        kill(c.pid, SIGTERM);
        readErr(c);
        ASSERT_EQ(waitExit(c), 0);
    }
    const auto size = std::filesystem::file_size(good);
    ASSERT_GE(size, 4u * 4096) << "a few pages to damage";

    // Three pages past the first overwritten, as a failing disk leaves them.
    const std::string damaged = (dir.path / "damaged.db").string();
    std::filesystem::copy_file(good, damaged);
    {
        FILE* f = std::fopen(damaged.c_str(), "r+b");
        ASSERT_TRUE(f);
        // Bytes 4096 to 16383 are overwritten. The first 4096 stay as they were, so the file still
        // begins like a real database and the damage lies further in.
        std::fseek(f, 4096, SEEK_SET);
        const std::string junk(3 * 4096, '\x5a');
        std::fwrite(junk.data(), 1, junk.size(), f);
        std::fclose(f);
    }
    const std::string notADatabase = (dir.path / "text.db").string();
    {
        FILE* f = std::fopen(notADatabase.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fputs("these are not the pages of a database, though the file is long enough to look like one",
                   f);
        std::fclose(f);
    }
    // Read-only for the user the server runs as: root writes any file, so as root it runs as nobody.
    const std::string readOnly = (dir.path / "readonly.db").string();
    std::filesystem::copy_file(good, readOnly);
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read |
                                               std::filesystem::perms::group_read |
                                               std::filesystem::perms::others_read);
    // The unprivileged user falls under "others" for these files. With good.db, the directory and
    // pictures all open to it, the mode of readonly.db is the one thing left that can stop the
    // server.
    std::filesystem::permissions(
        good, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::others_read | std::filesystem::perms::others_write);
    std::filesystem::permissions(dir.path, std::filesystem::perms::all);
    std::filesystem::permissions(dir.path / "pictures", std::filesystem::perms::all);
    std::vector<std::string> asUser;
    // The closing "--" ends setpriv's own options, so the server's options reach the server.
    // setpriv then replaces itself with the server, so the pid in Child is the server's and
    // signals reach it.
    if (geteuid() == 0) asUser = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};

    struct Case {
        const char* name;
        std::string db;
        std::vector<std::string> through;
        const char* says;
    } cases[] = {
        {"three damaged pages", damaged, {}, "is damaged"},
        {"not a database", notADatabase, {}, "text.db"},
        {"read-only", readOnly, asUser, "is read-only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Child child = startOn(c.db, c.through);
        ASSERT_GT(child.pid, 0);
        const std::string err = readErr(child);
        EXPECT_EQ(waitExit(child), 1) << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_EQ(err.find("listening"), std::string::npos) << err;
    }
    // The good file still starts, as the user who cannot write the other one too.
    Child ok = startOn(good, asUser);
    EXPECT_FALSE(listeningPort(readErr(ok, "/ (")).empty());
    kill(ok.pid, SIGTERM);
    readErr(ok);
    EXPECT_EQ(waitExit(ok), 0);
}

// Past a file-size limit the database's writes fail: the request that needed one gets the ordinary
// store failure, and the server goes on answering what needs no write.
TEST(ServerBinary, AFileSizeLimitMakesWritesFailNotTheServer) {
    TempDir dir("tidewell-binary-fsize-test");
    const std::string db = (dir.path / "small.db").string();
    // 1000 blocks of 512 bytes: room for the schema and some commits, not for a thousand.
    Child child = spawnServer({"--port", "0", "--db", db, "--pictures", (dir.path / "pictures").string()},
                              {"sh", "-c", "ulimit -f 1000 && exec \"$0\" \"$@\""});
    // sh takes the argument after its script as $0, here the server's path, and the rest as $@.
    // exec replaces the shell, so this pid is the server itself and SIGTERM goes to it. The limit
    // is 1000 * 512 = 512000 bytes.
    ASSERT_GT(child.pid, 0);
    std::string err = readErr(child, "/ (");
    const std::string port = listeningPort(err);
    ASSERT_FALSE(port.empty()) << err;
    httplib::Client cli("127.0.0.1", std::stoi(port));
    int failedAt = -1;
    // Every fbid is new and the names are 90 characters each, so each registration adds a row and
    // the file grows quickly. The loop ends at the first refusal; failedAt stays -1 if there was
    // none.
    for (int i = 0; i < 1000 && failedAt < 0; ++i) {
        auto res = cli.Post("/register.php",
                            "fbid=" + std::to_string(20000 + i) + "&firstname=" + std::string(90, 'N') +
                                "&lastname=" + std::string(90, 'L') + "&phone=0812345678&device=22",
                            "application/x-www-form-urlencoded");
        // Writing past the limit raises SIGXFSZ, which ends a process by default, so a missing
        // answer here means that the server did not survive it.
        ASSERT_TRUE(res) << "no answer at request " << i << ": the server died";
        if (res->status != 200) {
            failedAt = i;
            // The file can take no more: the store is unavailable, not broken, and says when to ask again.
            EXPECT_EQ(res->status, 503);
            EXPECT_FALSE(res->get_header_value("Retry-After").empty());
        }
    }
    ASSERT_GE(failedAt, 0) << "the limit was never met";
    auto res = cli.Post("/statusmobile.php", "force=471&device=11", "application/x-www-form-urlencoded");
    ASSERT_TRUE(res) << "the server died after a failed write";
    EXPECT_NE(res->body.find(R"("status":"true")"), std::string::npos);
    kill(child.pid, SIGTERM);
    err += readErr(child);
    EXPECT_EQ(waitExit(child), 0) << err;
    EXPECT_NE(err.find("store unavailable"), std::string::npos) << err;
}

TEST(ServerConfig, ShippedSettingsAndCampaignLoad) {
    std::string error;
    auto settings = server::loadServerSettings(TIDEWELL_SOURCE_DIR "/config/dev.json", error);
    // ASSERT rather than EXPECT, because the next line dereferences the result.
    ASSERT_TRUE(settings) << error;
    EXPECT_EQ(settings->hostPort, 8391);
    auto campaign = server::loadCampaign(TIDEWELL_SOURCE_DIR "/config/campaign.json", error);
    ASSERT_TRUE(campaign) << error;
    EXPECT_EQ(campaign->version, 1);
    // current_week is only an id; it has to name one of the campaign's own weeks.
    EXPECT_TRUE(campaign->week(campaign->current_week));
    EXPECT_GE(campaign->clubs.size(), 2u);
}

TEST(ServerConfig, BrokenCampaignsAreRefusedWithAReason) {
    const std::string good = R"({"version":1,"current_week":"1","weeks":[{"id_week":"1","name_week":"W1"}],
        "clubs":[{"id_team":"1","name_team":"A","rank_team":"1"}],"winners":[{"number":"1","picture":"uploads/w.png"}]})";
    std::string error;
    // The unchanged text must load first. Each case below then differs from a valid campaign in
    // one place, so its refusal is due to that change.
    ASSERT_TRUE(server::parseCampaign(good, error)) << error;
    struct Case {
        const char* from;
        const char* to;
    } cases[] = {
        {R"("version":1)", R"("version":0)"},
        {R"("version":1)", R"("version":"1")"},
        {R"("current_week":"1")", R"("current_week":"2")"},
        {R"([{"id_week":"1","name_week":"W1"}])",
         R"([{"id_week":"1","name_week":"W1"},{"id_week":"1","name_week":"W"}])"},
        {R"("name_week":"W1")", R"("name_week":"W1\u0001")"}, // a control character
        {R"("id_team":"1")", R"("id_team":"a b")"},
        {R"("uploads/w.png")", R"("../w.png")"},
        {R"("uploads/w.png")", R"("/etc/w.png")"},
        {R"("uploads/w.png")", R"("uploads/w.gif")"},
        {R"("uploads/w.png")", R"("uploads//w.png")"},
        {R"("clubs":[{"id_team":"1","name_team":"A","rank_team":"1"}])", R"("clubs":[])"},
        {R"("version":1)", R"("version":1,"ranking_counts":"best")"},
        {R"("version":1)", R"("version":1,"ranking_counts":true)"},
    };
    for (const Case& c : cases) {
        std::string text = good;
        // from has to occur in good exactly as written: if it did not, find would return npos and
        // replace would throw. Only the first occurrence is changed.
        text.replace(text.find(c.from), std::string(c.from).size(), c.to);
        // Cleared for each case, so that a reason left by the case before cannot pass for this
        // one's.
        error.clear();
        EXPECT_FALSE(server::parseCampaign(text, error)) << c.to;
        EXPECT_FALSE(error.empty()) << c.to;
    }
}

} // namespace
