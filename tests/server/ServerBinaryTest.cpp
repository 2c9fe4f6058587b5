// The tidewell-server binary: its options, the shipped settings and campaign, and a clean stop.
#include "server/Campaign.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Child {
    pid_t pid = -1;
    int err = -1; // the child's standard error
};

Child spawnServer(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string bin = TIDEWELL_SERVER_BINARY;
    argv.push_back(bin.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    Child c;
    if (posix_spawn(&c.pid, bin.c_str(), &actions, nullptr, argv.data(), environ) != 0) c.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    c.err = fds[0];
    return c;
}

// Reads the child's standard error until it closes or holds what we wait for; the bound only keeps
// a broken binary from hanging the suite.
std::string readErr(const Child& c, const std::string& until = {}) {
    std::string out;
    for (int rounds = 0; rounds < 200; ++rounds) {
        pollfd p{c.err, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buf[512];
        ssize_t n = read(c.err, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        if (!until.empty() && out.find(until) != std::string::npos) break;
    }
    return out;
}

int waitExit(const Child& c) {
    int status = 0;
    waitpid(c.pid, &status, 0);
    close(c.err);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
    };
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
    Child child = spawnServer({"--port", "0", "--db", ":memory:", "--pictures", pictures.string()});
    ASSERT_GT(child.pid, 0);
    std::string err = readErr(child, "/ (");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(err, m, std::regex("listening on http://127\\.0\\.0\\.1:([0-9]+)/")))
        << err;

    httplib::Client cli("127.0.0.1", std::stoi(m[1]));
    auto res = cli.Post("/statusmobile.php", "force=471&device=11", "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    EXPECT_NE(res->body.find(R"("status":"true")"), std::string::npos) << res->body;

    kill(child.pid, SIGTERM);
    err += readErr(child);
    EXPECT_EQ(waitExit(child), 0) << err;
    EXPECT_NE(err.find("POST /statusmobile.php 200"), std::string::npos) << err;
    EXPECT_EQ(err.find("7c2b94661361fb1e05139e92c29c75b7"), std::string::npos) << "the key is never logged";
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

TEST(ServerConfig, ShippedSettingsAndCampaignLoad) {
    std::string error;
    auto settings = server::loadServerSettings(TIDEWELL_SOURCE_DIR "/config/dev.json", error);
    ASSERT_TRUE(settings) << error;
    EXPECT_EQ(settings->hostPort, 8391);
    auto campaign = server::loadCampaign(TIDEWELL_SOURCE_DIR "/config/campaign.json", error);
    ASSERT_TRUE(campaign) << error;
    EXPECT_EQ(campaign->version, 1);
    EXPECT_TRUE(campaign->week(campaign->current_week));
    EXPECT_GE(campaign->clubs.size(), 2u);
}

TEST(ServerConfig, BrokenCampaignsAreRefusedWithAReason) {
    const std::string good = R"({"version":1,"current_week":"1","weeks":[{"id_week":"1","name_week":"W1"}],
        "clubs":[{"id_team":"1","name_team":"A","rank_team":"1"}],"winners":[{"number":"1","picture":"uploads/w.png"}]})";
    std::string error;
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
    };
    for (const Case& c : cases) {
        std::string text = good;
        text.replace(text.find(c.from), std::string(c.from).size(), c.to);
        error.clear();
        EXPECT_FALSE(server::parseCampaign(text, error)) << c.to;
        EXPECT_FALSE(error.empty()) << c.to;
    }
}

} // namespace
