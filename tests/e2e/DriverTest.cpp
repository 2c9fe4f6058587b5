// The real game binary under the headless driver, as outside scripts drive it.
#include "support/DevServerProcess.h"
#include "support/LoopbackCampaign.h"
#include "support/LoopbackHttp.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using nlohmann::json;

extern char** environ;

namespace {

struct ScriptRun {
    std::vector<json> answers;
    std::vector<std::string> raw;
    int status = -1;
};

ScriptRun runScript(const std::string& script, const std::string& args = "") {
    // One script file per test: ctest runs the tests in parallel.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string path = ::testing::TempDir() + "/driver-script-" + info->name() + ".txt";
    std::ofstream(path) << script;
    std::string cmd =
        std::string(TIDEWELL_BINARY) + " --headless --seed 3 " + args + " --script " + path + " 2>/dev/null";
    ScriptRun run;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return run;
    char buf[1 << 16];
    std::string all;
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        all.append(buf, n);
    run.status = pclose(p);
    size_t start = 0;
    for (size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::string line = all.substr(start, nl - start);
        run.raw.push_back(line);
        run.answers.push_back(json::parse(line, nullptr, false));
    }
    return run;
}

// The development settings with HOST on a loopback port nobody listens on, so that the game starts
// its own development server there (one that a developer has running on the usual port may have
// used up the campaign's plays).
std::string settingsOnAFreePort() {
    const int port = testing_support::freeLoopbackPort();
    std::ifstream in(TIDEWELL_SOURCE_DIR "/config/dev.json");
    json settings = json::parse(in);
    settings["HOST"] = "http://127.0.0.1:" + std::to_string(port) + "/";
    const std::string path = ::testing::TempDir() + "/settings-" + std::to_string(getpid()) + ".json";
    std::ofstream(path) << settings.dump();
    return path;
}

} // namespace

TEST(Driver, OneJsonAnswerPerCommandAndNothingElse) {
    ScriptRun r =
        runScript("# a comment\n\nscene\nwait 100\nwait 0.5\nstate\nbogus\nwait x\ntap nothing\nevents\n");
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.answers.size(), 8u); // comment and blank line answer nothing
    for (const json& a : r.answers)
        ASSERT_TRUE(a.is_object()) << "not JSON";
    EXPECT_EQ(r.answers[0]["scene"], "loaddata");
    EXPECT_EQ(r.answers[1]["t"], 100);
    EXPECT_EQ(r.answers[2]["t"], 100.5);
    const json& app = r.answers[3]["appData"];
    EXPECT_EQ(app["DeviceType"], 11);
    EXPECT_EQ(app["embedfont"], "DB HelvethaicaMon X 65 Med");
    EXPECT_EQ(app["KEYMD5"], "***");
    EXPECT_EQ(app["sWidth"], 320);
    EXPECT_EQ(app["sHeight"], 570);
    for (int i : {4, 5, 6}) {
        EXPECT_EQ(r.answers[i]["ok"], false) << i;
        EXPECT_TRUE(r.answers[i]["error"].is_string());
    }
    EXPECT_EQ(r.answers[7]["alerts"], json::array());
    EXPECT_EQ(r.answers[7]["urls"], json::array());
}

TEST(Driver, PlatformCodeFollowsTheDevice) {
    struct Case {
        const char* device;
        int type;
        double w, h;
    } cases[] = {{"iphone5", 33, 320, 568}, {"android", 22, 320, 570}, {"ipad", 33, 360, 480}};
    for (const Case& c : cases) {
        ScriptRun r = runScript("state\n", std::string("--device ") + c.device);
        ASSERT_EQ(r.answers.size(), 1u) << c.device;
        EXPECT_EQ(r.answers[0]["appData"]["DeviceType"], c.type) << c.device;
        EXPECT_EQ(r.answers[0]["appData"]["sWidth"], c.w) << c.device;
        EXPECT_EQ(r.answers[0]["appData"]["sHeight"], c.h) << c.device;
    }
}

TEST(Driver, QuitEndsTheScriptAndShotWritesAPng) {
    std::string png = ::testing::TempDir() + "/driver-shot-" + std::to_string(getpid()) + ".png";
    std::remove(png.c_str());
    ScriptRun r = runScript("shot " + png + "\nshot /nonexistent-dir/x.png\nquit\nscene\n");
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.answers.size(), 3u); // nothing after quit
    EXPECT_EQ(r.answers[0]["ok"], true);
    EXPECT_EQ(r.answers[1]["ok"], false);
    std::ifstream f(png, std::ios::binary);
    char sig[8] = {};
    f.read(sig, 8);
    EXPECT_EQ(std::string(sig + 1, 3), "PNG");
}

TEST(Driver, BadOptionsExitWithStatusTwo) {
    for (const char* args : {"--device toaster", "--settings /nonexistent.json", "--bogus"}) {
        std::string cmd =
            std::string(TIDEWELL_BINARY) + " --headless " + args + " --script /dev/null >/dev/null 2>&1";
        int status = std::system(cmd.c_str());
        EXPECT_EQ(WEXITSTATUS(status), 2) << args;
    }
}

// Settings and seeds that cannot work end the game at start, with the reason on standard error.
TEST(Driver, SettingsAndSeedsThatCannotWorkExitWithStatusTwoAndSayWhy) {
    std::ifstream shipped(TIDEWELL_SOURCE_DIR "/config/dev.json");
    const std::string dev((std::istreambuf_iterator<char>(shipped)), {});
    auto withHost = [&](const std::string& host) {
        json j = json::parse(dev);
        j["HOST"] = host;
        return j.dump();
    };
    struct Case {
        std::string args, settingsText; // the settings text, when the case needs its own file
        const char* says;
    } cases[] = {
        {"--seed -1", "", "--seed needs a whole number from 0 to 18446744073709551615"},
        {"--seed 18446744073709551616", "", "--seed needs a whole number"},
        {"--seed 99999999999999999999999", "", "--seed needs a whole number"},
        {"--seed +3", "", "--seed needs a whole number"},
        {"--seed ' 3'", "", "--seed needs a whole number"},
        {"--seed 3x", "", "--seed needs a whole number"},
        {"", withHost("http://"), "HOST names no host"},
        {"", withHost("http:///"), "HOST names no host"},
        {"", withHost("http://127.0.0.1:8391/?x=1/"), "HOST must not carry a query"},
        {"", dev.substr(0, dev.rfind('}')) + R"(, "KEYMD5": "ffffffffffffffffffffffffffffffff"})",
         "gives the key \"KEYMD5\" twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args + c.settingsText);
        std::string args = c.args;
        if (!c.settingsText.empty()) {
            std::string path = ::testing::TempDir() + "/driver-bad-settings.json";
            std::ofstream(path) << c.settingsText;
            args += " --settings " + path;
        }
        std::string cmd = std::string(TIDEWELL_BINARY) + " --headless " + args + " --script /dev/null 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_TRUE(p);
        char buf[4096];
        std::string err;
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            err.append(buf, n);
        int status = pclose(p);
        EXPECT_EQ(WEXITSTATUS(status), 2) << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
    }
    // The largest seed is a seed like any other.
    ScriptRun r = runScript("scene\n", "--seed 18446744073709551615");
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
}

TEST(Driver, WithoutADisplayTheWindowModeSaysHowToRunHeadless) {
    std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER " + std::string(TIDEWELL_BINARY) +
                      " 2>&1 >/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    char buf[4096];
    std::string err;
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        err.append(buf, n);
    int status = pclose(p);
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_NE(err.find("--headless"), std::string::npos) << err;
}

TEST(Demo, PlaysIntoTheStagesAndLeavesPicturesAndASummary) {
    std::string out = ::testing::TempDir() + "/demo-" + std::to_string(getpid());
    std::string cmd = std::string(TIDEWELL_BINARY) + " --demo " + out + " --seed 5 --settings " +
                      settingsOnAFreePort() + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    char buf[4096];
    std::string summary;
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        summary.append(buf, n);
    int status = pclose(p);
    ASSERT_EQ(WEXITSTATUS(status), 0) << summary;
    EXPECT_NE(summary.find("stage 1: "), std::string::npos) << summary;
    EXPECT_NE(summary.find("ended on gameover"), std::string::npos) << summary;
    // A boot and a home picture, then at least one every five seconds of a 30-second stage.
    size_t pictures = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(out))
        ++pictures;
    EXPECT_GE(pictures, 8u);
}

// Until the member screens exist, `devplayer` is how a script or a player at the window gets a play
// ticket from the campaign server: without it the server refuses the stage.
TEST(Driver, DevPlayerJoinsTheCampaignSoThatAStageGetsItsTicket) {
    std::ifstream in(TIDEWELL_SOURCE_DIR "/config/dev.json");
    json settings = json::parse(in);
    testing_support::LoopbackCampaign srv(settings["KEYMD5"], settings["force"], 5, {"4", "Harbour"});
    settings["HOST"] = srv.host();
    const std::string file =
        ::testing::TempDir() + "/devplayer-settings-" + std::to_string(getpid()) + ".json";
    std::ofstream(file) << settings.dump();

    struct Case {
        const char* script;
        bool playing;
    } cases[] = {
        {"open game\nwait 6000\nstate\n", false},
        {"devplayer\nopen game\nwait 6000\nstate\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        ScriptRun run = runScript(c.script, "--settings " + file);
        ASSERT_EQ(WEXITSTATUS(run.status), 0);
        const json& st = run.answers.back();
        ASSERT_TRUE(st.contains("stage")) << st.dump();
        EXPECT_EQ(st["stage"]["playing"], c.playing);
        if (c.playing) {
            EXPECT_EQ(run.answers[0]["teamName"], "Harbour");
            EXPECT_EQ(st["appData"]["teamId"], "4");
            EXPECT_EQ(run.answers[0]["playsLeft"], "5");
            EXPECT_EQ(st["appData"]["countplay"], "5");
        }
    }
}

namespace {
// Every shown text with this id in a dump, in drawing order.
std::vector<std::string> dumpTexts(const json& dump, const std::string& id) {
    std::vector<std::string> out;
    for (const json& o : dump.value("objects", json::array()))
        if (o.value("id", "") == id && o.contains("text")) out.push_back(o["text"]);
    return out;
}
std::string withCommas(long long v) {
    std::string s = std::to_string(v);
    for (int i = int(s.size()) - 3; i > 0; i -= 3)
        s.insert(size_t(i), ",");
    return s;
}
} // namespace

// A run ends on its card, replays, ends again, and the results screens show it: the ranking's own
// row with the better run, its score card, the winners' two weeks and the two information pages.
TEST(Driver, TheResultsScreensShowWhatTheRunsLeft) {
    // Three flings up the prizes page, more than its height.
    std::string drags;
    for (int i = 0; i < 3; ++i)
        drags += "down 1 160 400\nmove 1 160 250\nmove 1 160 100\nup 1 160 100\nwait 3000\n";
    // From the home screen's play button: the simulator's registration, the first club, three stages.
    const std::string script = "wait 1500\ntap playgame\nwait 1500\ntap btnsubmit\nwait 1500\ntap btn_next\n"
                               "bot on\nwait 140000\n"
                               "scene\nstate appData\ndump\n"
                               "tap playgame\nwait 1500\nscene\nwait 140000\n"
                               "scene\ndump\nbot off\ntap closeBtn\nwait 500\n"
                               "scene\ntap ranking\nwait 1500\nscene\ndump\n"
                               "tap bgmyrank\nwait 1000\ndump\ntap closeBtn\nwait 500\n"
                               "tap back\nwait 500\ntap winner\nwait 1500\ndump\n"
                               "tap btn_nextWeek\nwait 1500\ndump\ntap back\nwait 500\n"
                               "tap prizerule\nwait 1500\nscene\ntap back\nwait 500\n"
                               "tap howtoplay\nwait 1500\nscene\ntap back\nwait 500\nscene\n"
                               "tap setting\nwait 1500\nscene\ntap back\nwait 500\nscene\n"
                               "tap prizerule\nwait 1500\n" +
                               drags + "dump\n";
    testing_support::DevServerProcess server;
    ASSERT_TRUE(server.running());
    ScriptRun run = runScript(script, "--settings " + server.settingsFile());
    ASSERT_EQ(WEXITSTATUS(run.status), 0);
    ASSERT_EQ(run.answers.size(), 75u);
    auto scene = [&](size_t i) { return run.answers[i].value("scene", "?"); };
    // The card's total. The desktop has no Facebook, so no share clears the stage scores: they
    // stay as the card shows them until home is entered.
    auto total = [&](size_t i) {
        auto t = dumpTexts(run.answers[i], "total");
        std::string digits;
        for (char ch : t.empty() ? std::string() : t[0])
            if (ch != ',') digits += ch;
        return digits.empty() ? -1LL : std::stoll(digits);
    };
    ASSERT_EQ(scene(8), "gameover");
    const long long first = total(10), second = total(16);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    long long levels = 0;
    for (const char* level : {"GAMELEVEL1", "GAMELEVEL2", "GAMELEVEL3"})
        levels += run.answers[9]["appData"][level].get<long long>();
    EXPECT_EQ(levels, first) << "no share cleared them";
    EXPECT_EQ(dumpTexts(run.answers[10], "value4"), std::vector<std::string>{"0"});
    EXPECT_EQ(scene(13), "game") << "replay granted";
    EXPECT_EQ(scene(15), "gameover");
    EXPECT_EQ(scene(20), "home");
    ASSERT_EQ(scene(23), "ranking");
    const long long best = std::max(first, second);
    const auto points = dumpTexts(run.answers[24], "point");
    ASSERT_FALSE(points.empty());
    EXPECT_EQ(points[0], withCommas(best)) << "the own row holds the better run";
    EXPECT_EQ(dumpTexts(run.answers[24], "alluser"), std::vector<std::string>{"1"});
    const auto card = dumpTexts(run.answers[27], "total");
    ASSERT_EQ(card.size(), 1u);
    // The card's total is the run's best plus the club's points of the week, as the server sent it.
    EXPECT_GE(std::stoll(card[0]), best);
    EXPECT_EQ(card[0].find(','), std::string::npos);
    auto weekText = [&](size_t i) {
        for (const json& o : run.answers[i].value("objects", json::array()))
            if (o.value("text", "").rfind("week", 0) == 0) return o["text"].get<std::string>();
        return std::string();
    };
    EXPECT_EQ(weekText(34), "week1");
    EXPECT_EQ(weekText(37), "week2");
    EXPECT_EQ(scene(42), "prizesrules");
    EXPECT_EQ(scene(47), "howtoplay");
    EXPECT_EQ(scene(50), "home");
    EXPECT_EQ(scene(53), "setting");
    EXPECT_EQ(scene(56), "home");
    // Scrolled to its end, the page's picture stops with its bottom on the area's bottom edge.
    const json objects = run.answers[74].value("objects", json::array());
    const json* picture = nullptr;
    for (const json& o : objects)
        if (o.value("kind", "") == "image" && o.value("h", 0.0) > 600) picture = &o;
    ASSERT_NE(picture, nullptr) << run.answers[74].dump();
    const double bottom = (*picture)["y"].get<double>() + (*picture)["h"].get<double>() / 2;
    EXPECT_NEAR(bottom, 285 - 126 + 260, 1.0) << "the prizes page scrolled to its bottom";
}
