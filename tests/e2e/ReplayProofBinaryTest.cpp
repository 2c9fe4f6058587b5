// The replay proof between the real binaries: the game under the headless driver, with
// replay_proof on, plays its stages with the bot against a development server whose own replay
// worker (nothing else in its process runs the platform) judges every replay in the background.
#include "server/ServerHarness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <thread>

using namespace server_testing;

namespace {

class ReplayProofBinary : public ServerHarness {};

} // namespace

TEST_F(ReplayProofBinary, TheGamesReplaysOfABotRunAreVerifiedByTheServersWorker) {
    // The game signs with the wall clock; the server must share it.
    clock.store(std::int64_t(std::time(nullptr)));
    startServer(TEST_CAMPAIGN, [](server::ServerOptions& o) {
        o.replayWorkers = 1;
        o.replayPollMs = 50;
    });
    std::ifstream in(TIDEWELL_SOURCE_DIR "/config/dev.json");
    json s = json::parse(in);
    s["HOST"] = "http://127.0.0.1:" + std::to_string(srv->port()) + "/";
    s["KEYMD5"] = KEY;
    s["force"] = FORCE;
    s["replay_proof"] = true;
    const std::string settings = (dir / "settings.json").string();
    std::ofstream(settings) << s.dump();
    const std::string script = (dir / "script.txt").string();
    std::ofstream(script) << "devplayer\nopen game\nbot on\nwait 40000\nscene\nquit\n";
    const std::string cmd = std::string(TIDEWELL_BINARY) + " --headless --seed 11 --settings " + settings +
                            " --script " + script + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    char line[1 << 16];
    while (fgets(line, sizeof line, p)) {
    }
    EXPECT_EQ(pclose(p), 0);

    std::vector<std::vector<std::string>> rows;
    for (int k = 0; k < 1000; ++k) {
        rows = dbRows("SELECT verdict, reason FROM stage_replays");
        if (!rows.empty() && rows[0][0] != "pending") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(rows.size(), 1u) << "one stage played, one replay";
    EXPECT_EQ(rows[0][0], "verified") << rows[0][1];
    EXPECT_EQ(dbRows("SELECT COUNT(*) FROM reports"), (std::vector<std::vector<std::string>>{{"1"}}));
}
