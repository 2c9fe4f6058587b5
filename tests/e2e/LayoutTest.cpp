// Every screen the driver reaches, on every device profile, as the real binary lays it out: each
// shown button and text inside the visible screen, no two touchable buttons on top of each other,
// no character drawn as an empty box, no text running into another on its line, half over a button
// or over a logo, and the panels of popups whole on the screen. A new screen joins by a line in
// SCREENS; the same screens filled with the longest texts a campaign sends are in LONG_SCREENS.
#include "support/DevServerProcess.h"
#include "support/LoopbackCampaign.h"
#include "support/ScriptedServer.h"

#include "platform/core/Device.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using nlohmann::json;

namespace platform {
void PrintTo(const DeviceProfile& d, std::ostream* os) {
    *os << d.name;
}
} // namespace platform

namespace {

struct Screen {
    const char* scene;
    double waitMs; // after opening it, before the layout is taken
    const char* moment;
};

// Each scene is opened with the driver's `open` and looked at once it has settled; a stage also a
// few seconds in, when the countdown has gone and the table is in play.
const Screen SCREENS[] = {
    {"loaddata", 0, "while the boot check is out"},
    {"home", 500, ""},
    {"register", 500, ""},
    {"team", 1000, "with the clubs"},
    {"setting", 500, ""},
    {"underconstruction", 500, ""},
    {"updateapplication", 500, ""},
    {"game", 500, "countdown"},
    {"game", 5000, "in play"},
    {"game2", 500, "countdown"},
    {"game3", 500, "countdown"},
    {"gameover", 1500, "after the share"},
    {"ranking", 1500, ""},
    {"winner", 2000, "with its picture"},
    {"prizesrules", 2000, "with its picture"},
    {"howtoplay", 2000, "with its picture"},
};

// Overlaps that the screens' own given positions make: reported in the output, not failed.
struct KnownOverlap {
    const char* scene;
    const char* a;
    const char* b;
};
// The home buttons' rows overlapped by 6 units until they were spaced. The play-request prompt's
// invite button (44 high, at the centre) and close button (40 high, 40 below) share 2 units.
const std::vector<KnownOverlap> KNOWN_OVERLAPS = {{"game", "requestBtn", "closeBtn"}};

constexpr float EDGE_SLACK = 0.01f;  // rounding of the driver's three decimals
constexpr float OVERLAP_SLACK = 1.f; // "more than a unit", on both axes

// Pictures no text may run into (it may lie wholly on one): the club logo of the profile bar and of
// the ranking's rows.
const std::set<std::string> MARKS = {"assets/profile/logo.png"};
// Pictures that frame a popup: they must lie wholly on the screen, or the popup reads as a band.
const std::set<std::string> FRAMES = {"assets/bgpopup.png", "assets/result/bg-resultscore.png"};

struct Box {
    float x, y, w, h;
};

Box boxOf(const json& o) {
    return {o["x"].get<float>(), o["y"].get<float>(), o["w"].get<float>(), o["h"].get<float>()};
}
// A `dump` object is placed by its centre.
Box centredBoxOf(const json& o) {
    const Box b = boxOf(o);
    return {b.x - b.w / 2, b.y - b.h / 2, b.w, b.h};
}

bool inside(const Box& b, const Box& screen) {
    return b.x >= screen.x - EDGE_SLACK && b.y >= screen.y - EDGE_SLACK &&
           b.x + b.w <= screen.x + screen.w + EDGE_SLACK && b.y + b.h <= screen.y + screen.h + EDGE_SLACK;
}

bool overlap(const Box& a, const Box& b) {
    const float w = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
    const float h = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
    return w > OVERLAP_SLACK && h > OVERLAP_SLACK;
}

// Two texts of one line: a text's box holds its font's whole height, so the lines of a stacked text
// overlap a little; on one line they share more than half of the lower one's height.
bool sameLineOverlap(const Box& a, const Box& b) {
    const float w = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
    const float h = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
    return w > OVERLAP_SLACK && h > std::min(a.h, b.h) / 2;
}

// A text partly over a button or a logo: across more than `across` units and more than a quarter
// of its box's height (the box reaches above and below the letters), and not lying wholly on it.
bool partlyOver(const Box& text, const Box& other, float across = OVERLAP_SLACK) {
    const float w = std::min(text.x + text.w, other.x + other.w) - std::max(text.x, other.x);
    const float h = std::min(text.y + text.h, other.y + other.h) - std::max(text.y, other.y);
    return w > across && h > std::max(OVERLAP_SLACK, text.h / 4) && !inside(text, other);
}
// A logo beside a text reads as one with it unless a unit at least lies between them.
constexpr float MARK_CLEARANCE = 1.f;

std::string describe(const json& o) {
    std::string s = o.value("id", o.value("text", std::string("?")));
    s += " [" + o["x"].dump() + ", " + o["y"].dump() + ", " + o["w"].dump() + " x " + o["h"].dump() + "]";
    return s;
}

bool known(const std::string& scene, const std::string& a, const std::string& b) {
    for (const KnownOverlap& k : KNOWN_OVERLAPS)
        if (scene == k.scene && ((a == k.a && b == k.b) || (a == k.b && b == k.a))) return true;
    return false;
}

// Runs the binary headless on one device; returns one answer per line.
std::vector<json> run(const std::string& device, const std::string& settingsFile, const std::string& script) {
    const std::string path =
        ::testing::TempDir() + "/layout-" + device + "-" + std::to_string(getpid()) + ".txt";
    std::ofstream(path) << script;
    const std::string cmd = std::string(TIDEWELL_BINARY) + " --headless --seed 5 --device " + device +
                            " --settings " + settingsFile + " --script " + path + " 2>/dev/null";
    std::vector<json> answers;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return answers;
    std::string all;
    char buf[1 << 16];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
        all.append(buf, n);
    EXPECT_EQ(WEXITSTATUS(pclose(p)), 0);
    for (size_t start = 0, nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1)
        answers.push_back(json::parse(all.substr(start, nl - start), nullptr, false));
    std::remove(path.c_str());
    return answers;
}

// Where an object lies among a screen's modal layers. A rect as large as the smallest content area
// (320 x 480) drawn at any opacity is a touch blocker or a shade: it takes every touch meant for what
// lies beneath it, and at half opacity or more it hides it too. Objects are only compared with those
// of their own layer (a popup's buttons with each other, not with the rows it covers).
struct Layers {
    int touch = 0, sight = 0;
};

// Counts the dump object o into the layers when it covers what comes after it.
void passOver(Layers& now, const json& o) {
    const float alpha = o["alpha"].get<float>();
    if (o["kind"] != "rect" || alpha <= 0 || o["w"].get<float>() < 320 - EDGE_SLACK ||
        o["h"].get<float>() < 480 - EDGE_SLACK)
        return;
    ++now.touch;
    if (alpha >= 0.5f) ++now.sight;
}

// The layers of each layout object, in order: both answers walk the same tree bottom to top, and the
// layout's objects are some of the dump's.
std::vector<Layers> layersOf(const json& l, const json& dump) {
    std::vector<Layers> out;
    Layers now;
    const json& all = dump["objects"];
    size_t d = 0;
    for (const json& o : l["objects"]) {
        for (; d < all.size(); ++d) {
            const json& e = all[d];
            if (e["kind"] == o["kind"] && e.value("id", "") == o.value("id", "") &&
                e.value("text", "") == o.value("text", ""))
                break;
            passOver(now, e);
        }
        EXPECT_LT(d, all.size()) << describe(o) << " is not in the dump";
        out.push_back(now);
        // A blocker that is itself a button (a shade closed by a tap) covers what comes after it.
        if (d < all.size()) passOver(now, all[d]);
        ++d;
    }
    return out;
}

struct Found {
    const json* o;
    Layers layers;
};

// The findings for one screen: failures as test failures, what the screen's own placing causes
// as lines of the output.
void check(const std::string& where, const std::string& scene, const json& l, const json& dump) {
    const Box screen = boxOf(l["screen"]);
    const std::vector<Layers> layers = layersOf(l, dump);
    std::vector<Found> buttons, texts, marks;
    for (size_t i = 0; i < l["objects"].size() && i < layers.size(); ++i) {
        const json& o = l["objects"][i];
        if (!inside(boxOf(o), screen)) {
            if (o["drawn"].get<bool>())
                ADD_FAILURE() << describe(o) << " lies outside the screen " << l["screen"];
            else // an invisible touch zone may reach past an edge: the part beyond takes no finger
                std::cout << "[ layout   ] " << where << ": invisible " << describe(o)
                          << " reaches past the screen " << l["screen"] << "\n";
        }
        if (o.contains("missing")) {
            EXPECT_EQ(o["missing"], json::array()) << describe(o) << " has characters without a glyph";
        }
        if (o["button"].get<bool>()) buttons.push_back({&o, layers[i]});
        if (o["kind"] == "text" && o["drawn"].get<bool>()) texts.push_back({&o, layers[i]});
    }
    Layers now;
    for (const json& o : dump["objects"]) {
        passOver(now, o);
        if (o["kind"] != "image" || o["alpha"].get<float>() <= 0) continue;
        const std::string image = o.value("image", "");
        if (FRAMES.count(image) && !inside(centredBoxOf(o), screen))
            ADD_FAILURE() << "the panel " << image << " [" << o["x"] << ", " << o["y"] << ", " << o["w"]
                          << " x " << o["h"] << " centred] runs off the screen " << l["screen"];
        if (MARKS.count(image)) marks.push_back({&o, now});
    }
    for (size_t a = 0; a < texts.size(); ++a) {
        const Box t = boxOf(*texts[a].o);
        const int layer = texts[a].layers.sight;
        for (size_t b = a + 1; b < texts.size(); ++b)
            if (texts[b].layers.sight == layer && sameLineOverlap(t, boxOf(*texts[b].o)))
                ADD_FAILURE() << describe(*texts[a].o) << " runs into " << describe(*texts[b].o);
        for (const Found& button : buttons)
            if (button.layers.sight == layer && (*button.o)["drawn"].get<bool>() &&
                partlyOver(t, boxOf(*button.o)))
                ADD_FAILURE() << describe(*texts[a].o) << " runs under the button " << describe(*button.o);
        for (const Found& mark : marks)
            if (mark.layers.sight == layer && partlyOver(t, centredBoxOf(*mark.o), -MARK_CLEARANCE))
                ADD_FAILURE() << describe(*texts[a].o) << " touches or runs over the logo at ["
                              << (*mark.o)["x"] << ", " << (*mark.o)["y"] << "] (centre)";
    }
    for (size_t a = 0; a < buttons.size(); ++a)
        for (size_t b = a + 1; b < buttons.size(); ++b) {
            const json &first = *buttons[a].o, &second = *buttons[b].o;
            if (buttons[a].layers.touch != buttons[b].layers.touch || !overlap(boxOf(first), boxOf(second)))
                continue;
            const std::string overlapText = describe(first) + " overlaps " + describe(second);
            if (known(scene, first["id"], second["id"]))
                std::cout << "[ layout   ] " << where << ": " << overlapText
                          << " where the screen places them\n";
            else
                ADD_FAILURE() << overlapText;
        }
}

class Layout : public ::testing::TestWithParam<platform::DeviceProfile> {};

TEST_P(Layout, EveryScreenFitsItsDeviceWithoutOverlapsOrMissingGlyphs) {
    const std::string device = GetParam().name;
    std::ifstream in(TIDEWELL_SOURCE_DIR "/config/dev.json");
    json settings = json::parse(in);
    testing_support::LoopbackCampaign srv(settings["KEYMD5"], settings["force"]);
    settings["HOST"] = srv.host();
    // Facebook at the same address (it serves none): never at whatever listens on the shipped port.
    settings["graph_base"] = srv.host() + "graph/";
    settings["fb_www"] = srv.host() + "www/";
    const std::string settingsFile =
        ::testing::TempDir() + "/layout-settings-" + device + "-" + std::to_string(getpid()) + ".json";
    std::ofstream(settingsFile) << settings.dump();

    // One run per screen, so that nothing one screen leaves up (a system alert) is seen on the next.
    for (const Screen& s : SCREENS) {
        const std::string where =
            device + " " + s.scene + (*s.moment ? std::string(" (") + s.moment + ")" : "");
        SCOPED_TRACE(where);
        // A registered player with a club, so that a stage gets its ticket and shows the club.
        const std::vector<json> answers = run(device, settingsFile,
                                              "devplayer\nwait 1000\nopen " + std::string(s.scene) +
                                                  "\nwait " + std::to_string(s.waitMs) + "\nlayout\ndump\n");
        ASSERT_EQ(answers.size(), 6u);
        for (const json& a : answers)
            ASSERT_EQ(a.value("ok", false), true) << a.dump();
        ASSERT_EQ(answers[4].value("scene", ""), s.scene);
        check(where, s.scene, answers[4], answers[5]);
    }
    std::remove(settingsFile.c_str());
}

// The longest texts a campaign sends, as real campaigns have them: Premier League clubs in English
// and in Thai, weeks named with their dates, players' first names of 15 and more letters. Ranks of
// one to six digits, counts up to ten million and the refused play come from scripted answers, since
// the development server would need that many players to send them.
json longCampaign() {
    std::ifstream in(TIDEWELL_SOURCE_DIR "/config/campaign.json");
    json c = json::parse(in);
    c["plays_per_member"] = 50;
    c["weeks"] = json::parse(R"J([
        {"id_week": "1", "name_week": "สัปดาห์ที่ 1 (1 - 7 มกราคม 2567)"},
        {"id_week": "2", "name_week": "สัปดาห์ที่ 2 (8 - 14 มกราคม 2567)"},
        {"id_week": "3", "name_week": "สัปดาห์ที่ 3 (15 - 21 มกราคม 2567)"}])J");
    c["clubs"] = json::parse(R"J([
        {"id_team": "1", "name_team": "Wolverhampton Wanderers", "rank_team": "1"},
        {"id_team": "2", "name_team": "วูล์ฟแฮมป์ตัน วันเดอเรอร์ส", "rank_team": "2"},
        {"id_team": "3", "name_team": "Brighton & Hove Albion", "rank_team": "3"}])J");
    json& user = c["facebook"]["users"][0];
    user["name"] = "Chalermchaiwattana Srisuk";
    user["first_name"] = "Chalermchaiwattana";
    return c;
}

std::string rankEntry(const std::string& rank, const std::string& name, const std::string& points) {
    return R"({"fbid": "1000000000001)" + rank.substr(0, 2) + R"(", "rank": ")" + rank + R"(", "name": ")" +
           name + R"(", "pinball_point": ")" + points + R"("})";
}

const std::string RANKING_ANSWER = R"({"status": "true", "alluser": "10000000", "pageall": 3, "myrank": )" +
                                   rankEntry("123456", "Chalermchaiwattana Srisuk", "10000000") +
                                   R"(, "rank": [)" +
                                   rankEntry("1", "Wattanasirichaikul Somchai", "10000000") + ", " +
                                   rankEntry("22", "ประเสริฐศักดิ์สิทธิ์ ใจดี", "9999999") + ", " +
                                   rankEntry("333", "Maximilianopoulos", "1234567") + ", " +
                                   rankEntry("4444", "Supachokchaiyawat", "88888") + ", " +
                                   rankEntry("55555", "Kittiphongsakul", "7") + "]}";
const std::string RESULT_ANSWER =
    R"({"status": "true", "result": [{"stage1": "9999999", "stage2": "9999999", "stage3": "9999999",)"
    R"( "team_point": "9999999", "player_point": "9999999", "total_point": "49999995"}]})";

struct LongScreen {
    const char* scene; // the scene each look is expected on
    // After the player is in; each `look` is one layout and dump to check.
    const char* script;
};
const LongScreen LONG_SCREENS[] = {
    {"team",
     "open team\nwait 1000\nlook\ntap btn_nextTeam\nwait 300\nlook\ntap btn_nextTeam\nwait 300\nlook\n"},
    {"ranking", "open ranking\nwait 1500\nlook\ntap btn_nextWeek\nwait 500\ntap pageNext\nwait 500\nlook\n"
                "tap bgmyrank\nwait 1000\nlook\n"},
    // The club chosen on team shows in the stage's display; the ticket is refused: the prompt.
    {"game", "open team\nwait 1000\nopen game\nwait 3000\nlook\n"},
    {"gameover", "open gameover\nwait 1500\nlook\n"},
};

TEST_P(Layout, LongTextsFitTheirRoom) {
    const platform::DeviceProfile& profile = GetParam();
    const std::string device = profile.name;
    const std::string campaignFile =
        ::testing::TempDir() + "/layout-campaign-" + device + "-" + std::to_string(getpid()) + ".json";
    std::ofstream(campaignFile) << longCampaign().dump();
    testing_support::DevServerProcess server(campaignFile);
    ASSERT_TRUE(server.running());
    testing_support::ScriptedServer front;
    front.forwardTo(server.port());
    front.script("ranking.php", {200, RANKING_ANSWER});
    front.script("result.php", {200, RESULT_ANSWER});
    front.script("playgame.php", {200, R"({"status": "false", "message": "no play left"})"});
    std::ifstream in(server.settingsFile());
    json settings = json::parse(in);
    settings["HOST"] = front.base();
    settings["graph_base"] = front.base() + "graph/";
    settings["fb_www"] = front.base() + "www/";
    const std::string settingsFile =
        ::testing::TempDir() + "/layout-long-settings-" + device + "-" + std::to_string(getpid()) + ".json";
    std::ofstream(settingsFile) << settings.dump();

    // On a phone the play button logs in with Facebook, as the player with the long first name, whom
    // the profile bar then names; the simulator has no Facebook. The player has no club yet, so the
    // team screen offers them all.
    std::string start = "wait 1500\n";
    if (profile.environment != "simulator") start += "tap playgame\nwait 8000\n";
    for (const LongScreen& s : LONG_SCREENS) {
        std::string script = start, steps = s.script;
        size_t looks = 0;
        for (size_t at; (at = steps.find("look\n")) != std::string::npos; ++looks)
            steps.replace(at, 5, "layout\ndump\n");
        script += steps;
        const std::vector<json> answers = run(device, settingsFile, script);
        std::vector<size_t> layouts; // each followed by its dump
        for (size_t i = 0; i < answers.size(); ++i) {
            EXPECT_TRUE(answers[i].is_object() && answers[i].value("ok", false)) << answers[i].dump();
            if (answers[i].is_object() && answers[i].contains("screen") && i + 1 < answers.size())
                layouts.push_back(i);
        }
        ASSERT_EQ(layouts.size(), looks) << s.scene;
        for (size_t n = 0; n < looks; ++n) {
            const std::string where =
                device + " " + s.scene + " with long texts, look " + std::to_string(n + 1);
            SCOPED_TRACE(where);
            const json& l = answers[layouts[n]];
            EXPECT_EQ(l.value("scene", ""), s.scene);
            check(where, s.scene, l, answers[layouts[n] + 1]);
        }
    }
    std::remove(settingsFile.c_str());
    std::remove(campaignFile.c_str());
}

INSTANTIATE_TEST_SUITE_P(Devices, Layout, ::testing::ValuesIn(platform::deviceProfiles()),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

} // namespace
