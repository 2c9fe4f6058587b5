// Settings: the sound switch, and the like check that also refreshes the profile, against a
// scripted Graph server on an iPhone.
#include "member/MemberFixture.h"

#include "app/gameaudio.h"

#include "platform/core/Audio.h"

using namespace platform;
using testing_support::MemberScreens;
using testing_support::ScriptedGraph;
using Reply = ScriptedGraph::Reply;

namespace {

class Setting : public MemberScreens {
  protected:
    // Queues both answers of the device login, the code and then the token, so that the like check
    // can go on to "GET me". Script this before go("setting"), because entering the scene is what
    // starts the check.
    void login() {
        graph->script("POST device/login", {ScriptedGraph::deviceCode(1)});
        graph->script("POST device/login_status", {ScriptedGraph::token()});
    }
    bool shown(const char* id) { return bool(findShown(id)); }
    // The tick is found by its picture, not by an id: the search looks at the images one group
    // below the setting view. The first image with that path decides, and false also covers a tick
    // that was not created.
    bool tickShown() {
        for (DisplayObject* o : rt().scenes().view("setting")->children())
            if (auto* g = dynamic_cast<Group*>(o))
                for (DisplayObject* c : g->children())
                    if (auto* img = dynamic_cast<Image*>(c);
                        img && img->path == "assets/setting/checkbox.png")
                        return img->isShown();
        return false;
    }
};

TEST_F(Setting, TheLikeCheckShowsTheTickOnlyForALikedPage) {
    // The profile has no email on purpose: together with the old address set below, it shows that
    // a stored profile clears what it lacks.
    const std::string profile = R"({"id":"1001","name":"Somchai Jaidee","first_name":"Somchai"})";
    struct Case {
        const char* name;
        Reply me, likes;
        bool liked, profileStored;
    } cases[] = {
        {"one entry",
         {200, profile},
         {200, R"({"data":[{"id":"2000000000000002","name":"Moravel"}]})"},
         true,
         true},
        {"none", {200, profile}, {200, R"({"data":[]})"}, false, true},
        {"no data", {200, profile}, {200, R"({"paging":{}})"}, false, true},
        {"likes error", {200, profile}, ScriptedGraph::graphError(), false, true},
        {"profile error", ScriptedGraph::graphError(), {200, R"({"data":[{"id":"x"}]})"}, false, false},
    };
    // Only a non-empty "data" array counts as a like; an empty one, a missing one and an error
    // each leave the button up. In the last case the likes answer would say yes, but the failed
    // profile must end the check before it is asked for.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open("iphone5");
        login();
        graph->script("GET me", {c.me});
        graph->script("GET me/likes/2000000000000002", {c.likes});
        // A leftover value tells the two outcomes apart: a stored profile replaces it with "", a
        // failed one leaves it standing.
        app::appData().user_email = "old@example.com";
        go("setting");
        EXPECT_TRUE(overlayShown());
        run(1500);
        EXPECT_FALSE(overlayShown());
        EXPECT_EQ(tickShown(), c.liked);
        // Tick and button exclude each other: exactly one of them shows once the overlay is down.
        EXPECT_EQ(shown("likebtn"), !c.liked);
        EXPECT_EQ(app::appData().likepage, c.liked);
        // The profile asks for the fields a bare "me" no longer answers.
        ASSERT_FALSE(graph->seen("GET me").empty());
        EXPECT_EQ(graph->seen("GET me")[0].q("fields"), "id,name,first_name,last_name,email,birthday,gender");
        if (c.profileStored) {
            EXPECT_EQ(app::appData().user_id, "1001");
            EXPECT_EQ(app::appData().user_fstname, "Somchai");
            EXPECT_EQ(app::appData().user_email, ""); // none in the answer
            EXPECT_EQ(app::appData().user_pic, graph->base() + "1001/picture?width=100&height=100");
        } else {
            EXPECT_EQ(app::appData().user_id, "");
            EXPECT_EQ(app::appData().user_email, "old@example.com");
            EXPECT_TRUE(graph->seen("GET me/likes/2000000000000002").empty());
        }
    }
}

// Here the second login answer is a refusal, so there is no token to ask Graph with: no profile
// request goes out, yet the overlay must still come down and leave the button usable.
TEST_F(Setting, ALoginThatDoesNotCompleteLeavesTheLikeButton) {
    open("iphone5");
    graph->script("POST device/login", {ScriptedGraph::deviceCode(1)});
    graph->script("POST device/login_status", {ScriptedGraph::loginError(platform::FB_DECLINED)});
    go("setting");
    run(1500);
    EXPECT_FALSE(overlayShown());
    EXPECT_TRUE(shown("likebtn"));
    EXPECT_TRUE(graph->seen("GET me").empty());
}

TEST_F(Setting, TheSoundSwitchStartsAndStopsTheIntroAtOnce) {
    struct Case {
        bool soundOnEntry;
        std::vector<std::string> afterTap;
        bool soundAfter;
    } cases[] = {
        {false, {"loop 1 sounds/intro1.mp3", "loop 2 sounds/intro2.mp3"}, true},
        {true, {"stop 1", "stop 2"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.soundOnEntry);
        open("iphone5");
        login();
        app::appData().soundOnOff = c.soundOnEntry;
        // Must follow the assignment above, since the flag decides whether the intro beds are
        // running. With sound on they have to be, or the tap would find nothing to stop and log no
        // "stop" lines.
        app::gameaudio::introMusic(); // as home left it
        go("setting");
        run(1500); // the like check's overlay is down
        // Drops what entering the scene and the intro logged, so that only the tap's own entries
        // are compared.
        rt().audio().clearLog();
        ASSERT_TRUE(tap("soundSwitch"));
        EXPECT_EQ(app::appData().soundOnOff, c.soundAfter);
        std::vector<std::string> log;
        // A loop entry holds the full path of its file, which differs between machines. The first
        // seven characters, "loop 1 ", are kept and joined to the part from "sounds/" on, giving
        // "loop 1 sounds/intro1.mp3"; stop entries have no path and pass unchanged.
        for (std::string l : rt().audio().log())
            log.push_back(l.substr(0, 5) == "loop " ? l.substr(0, 7) + l.substr(l.find("sounds/")) : l);
        EXPECT_EQ(log, c.afterTap);
        // Every later sound follows the switch.
        rt().audio().clearLog();
        app::gameaudio::_playeffect(10);
        EXPECT_EQ(rt().audio().log().empty(), !c.soundAfter);
    }
}

// The sound switch is the art's: the track of its state and the knob over that end, never plain
// blocks.
TEST_F(Setting, TheSoundSwitchIsDrawnFromTheArt) {
    for (bool sound : {true, false}) {
        SCOPED_TRACE(sound);
        open("iphone5");
        login();
        app::appData().soundOnOff = sound;
        go("setting");
        run(1500);
        // The same pointer is used again after the tap, so the test relies on the switch changing
        // its pictures inside the group it already has.
        DisplayObject* sw = findShown("soundSwitch").get();
        ASSERT_NE(sw, nullptr);
        std::vector<std::string> pictures;
        int blocks = 0;
        for (DisplayObject* c : static_cast<Group*>(sw)->children()) {
            if (auto* img = dynamic_cast<Image*>(c)) pictures.push_back(img->path);
            blocks += c->kind() == Kind::Rect;
        }
        const std::string track = sound ? "assets/setting/switch-on.png" : "assets/setting/switch-off.png";
        // The order matters as well as the content: the track comes first and the knob last, so
        // the knob is drawn over it.
        EXPECT_EQ(pictures, (std::vector<std::string>{track, "assets/setting/switch-knob.png"}));
        EXPECT_EQ(blocks, 0);
        ASSERT_TRUE(tap("soundSwitch"));
        run(500);
        // The last child is the knob, which looks the same in both states, so it is skipped. Every
        // other image must now name the opposite track: a switch entered with sound on shows
        // "switch-off" after one tap.
        for (DisplayObject* c : static_cast<Group*>(sw)->children()) {
            if (auto* img = dynamic_cast<Image*>(c);
                img && img != static_cast<Group*>(sw)->children().back()) {
                EXPECT_NE(img->filePath.find(sound ? "switch-off" : "switch-on"), std::string::npos)
                    << img->filePath;
            }
        }
    }
}

} // namespace
