// A new player reaches stage 1 from the home screen's play button, through the real binary under
// the headless driver against the development server: on the desktop simulator (no Facebook) and
// on an iPhone with the development server's Facebook side approving the login.
#include "support/DevServerProcess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using nlohmann::json;

namespace {

std::vector<json> drive(const std::string& args, const std::string& script) {
    const std::string path = ::testing::TempDir() + "/play-script-" + std::to_string(getpid()) + ".txt";
    std::ofstream(path) << script;
    const std::string cmd =
        std::string(TIDEWELL_BINARY) + " --headless --seed 3 " + args + " --script " + path + " 2>/dev/null";
    std::vector<json> answers;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return answers;
    char line[1 << 16];
    while (fgets(line, sizeof line, p))
        answers.push_back(json::parse(line, nullptr, false));
    pclose(p);
    return answers;
}

// The answers of the commands that ask something, in order.
std::vector<json> asked(const std::vector<json>& answers, const char* key) {
    std::vector<json> out;
    for (const json& a : answers)
        if (a.is_object() && a.contains(key)) out.push_back(a);
    return out;
}

bool shows(const json& dump, const std::string& text) {
    for (const json& o : dump["objects"])
        if (o.value("text", "") == text) return true;
    return false;
}

TEST(PlayFromHome, ANewPlayerRegistersPicksTheThirdClubAndReachesStageOne) {
    // The iPhone logs in as the campaign's user without an e-mail or a birthday.
    std::ifstream in(TIDEWELL_SOURCE_DIR "/config/campaign.json");
    json campaign = json::parse(in);
    campaign["facebook"]["login_as"] = "100000000000103";
    const std::string campaignFile = ::testing::TempDir() + "/campaign-" + std::to_string(getpid()) + ".json";
    std::ofstream(campaignFile) << campaign.dump();

    struct Case {
        const char* device;
        std::string fill; // what the player types before Next
    } cases[] = {
        {"desktop", ""}, // the simulator's test values
        // After typing, the keyboard layer takes the next tap (it only puts the keyboard away).
        {"iphone5",
         "type firstname อนันต์\ntype lastname O'Brien & Co;\ntype phone 0899999999\ntapxy 160 300\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        testing_support::DevServerProcess server(campaignFile);
        ASSERT_TRUE(server.running());
        const std::string script =
            "wait 1500\ntap playgame\nwait 8000\nscene\n" + c.fill +
            "tap btnsubmit\nwait 1500\nscene\ntap btn_nextTeam\nwait 200\n"
            "tap btn_nextTeam\nwait 200\ntap btn_next\nwait 2500\nscene\nstate\ndump\n";
        const std::vector<json> answers =
            drive("--device " + std::string(c.device) + " --settings " + server.settingsFile(), script);
        for (const json& a : answers)
            EXPECT_TRUE(a.is_object() && a.value("ok", false)) << a.dump();
        const std::vector<json> scenes = asked(answers, "scene");
        ASSERT_EQ(scenes.size(), 4u); // three `scene` answers and the dump
        EXPECT_EQ(scenes[0]["scene"], "register");
        EXPECT_EQ(scenes[1]["scene"], "team");
        EXPECT_EQ(scenes[2]["scene"], "game");
        const json st = asked(answers, "appData").at(0)["appData"];
        EXPECT_EQ(st["teamId"], "3");
        EXPECT_EQ(st["register"], "true");
        EXPECT_TRUE(shows(scenes[3], st["teamName"].get<std::string>())) << "the HUD names the club";
        if (std::string(c.device) == "iphone5") {
            EXPECT_EQ(st["user_id"], "100000000000103");
            EXPECT_EQ(st["user_email"], "");
        }
    }
}

} // namespace
