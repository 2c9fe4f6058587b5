// Every screen the driver reaches, on every device profile, as the real binary lays it out: each
// shown button and text inside the visible screen, no two touchable buttons on top of each other,
// no character drawn as an empty box. A new screen joins by a line in SCREENS.
#include "support/LoopbackCampaign.h"

#include "platform/Device.h"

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
// None so far: the home buttons' rows overlapped by 6 units until they were spaced.
const std::vector<KnownOverlap> KNOWN_OVERLAPS = {};

constexpr float EDGE_SLACK = 0.01f;  // rounding of the driver's three decimals
constexpr float OVERLAP_SLACK = 1.f; // "more than a unit", on both axes

struct Box {
    float x, y, w, h;
};

Box boxOf(const json& o) {
    return {o["x"].get<float>(), o["y"].get<float>(), o["w"].get<float>(), o["h"].get<float>()};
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

// The findings for one screen: failures as test failures, what the screen's own placing causes
// as lines of the output.
void check(const std::string& where, const std::string& scene, const json& l) {
    const Box screen = boxOf(l["screen"]);
    std::vector<const json*> buttons;
    for (const json& o : l["objects"]) {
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
        if (o["button"].get<bool>()) buttons.push_back(&o);
    }
    for (size_t a = 0; a < buttons.size(); ++a)
        for (size_t b = a + 1; b < buttons.size(); ++b) {
            if (!overlap(boxOf(*buttons[a]), boxOf(*buttons[b]))) continue;
            const std::string overlapText = describe(*buttons[a]) + " overlaps " + describe(*buttons[b]);
            if (known(scene, (*buttons[a])["id"], (*buttons[b])["id"]))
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
                                                  "\nwait " + std::to_string(s.waitMs) + "\nlayout\n");
        ASSERT_EQ(answers.size(), 5u);
        for (const json& a : answers)
            ASSERT_EQ(a.value("ok", false), true) << a.dump();
        ASSERT_EQ(answers[4].value("scene", ""), s.scene);
        check(where, s.scene, answers[4]);
    }
    std::remove(settingsFile.c_str());
}

INSTANTIATE_TEST_SUITE_P(Devices, Layout, ::testing::ValuesIn(platform::deviceProfiles()),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

} // namespace
