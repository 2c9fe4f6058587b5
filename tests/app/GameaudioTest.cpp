/*
 * The tests call the game's sound functions and compare what they asked of the audio device with
 * expected play, loop and stop entries. The fixture builds a headless runtime over a temporary
 * folder of placeholder sound files, then creates the app data whose soundOnOff and playIntro
 * flags the tests set and read. Reading the log also empties it, so a check sees the requests made
 * since the previous one.
 */
#include "support/Fixture.h"

#include "app/appData.h"
#include "app/gameaudio.h"

#include "platform/core/Audio.h"

#include <filesystem>
#include <fstream>
#include <map>

using namespace platform;
namespace gameaudio = app::gameaudio;

class Gameaudio : public ::testing::Test {
  protected:
    std::string dir;
    std::unique_ptr<Runtime> runtime;
    void SetUp() override {
        dir = ::testing::TempDir() + "/gameaudio-assets";
        // The folder has to exist first, because std::ofstream does not create directories and
        // would fail silently.
        std::filesystem::create_directories(dir + "/sounds");
        for (const char* n :
             {"flipperSound", "bumper10", "bumper20", "bumper50", "bumper100", "bumper200", "goal", "goal2",
              "goal3", "hold", "newball", "starttime", "endtime", "background", "intro1", "intro2"})
            std::ofstream(dir + "/sounds/" + n + ".mp3") << "x";
        auto o = testing_support::headlessOptions();
        // The asset folder is an option of the Runtime constructor, so the fixture builds its own
        // runtime after the files are written.
        o.assetDir = dir;
        runtime = std::make_unique<Runtime>(o);
        app::createAppData("Win", 320, 570, app::Settings{});
    }
    // What the audio device was asked since the last call, with the folder left out.
    std::vector<std::string> log() {
        std::vector<std::string> out;
        for (std::string l : runtime->audio().log()) {
            auto at = l.find(dir + "/sounds/");
            // The 8 is the length of "/sounds/", so an entry ending in the full path of hold.mp3
            // shrinks to "play hold.mp3".
            if (at != std::string::npos) l.erase(at, dir.size() + 8);
            out.push_back(l);
        }
        runtime->audio().clearLog();
        return out;
    }
};

// The same code means different sounds in different functions: 0 is the flipper, the new ball or
// the end of time. A code without a sound, such as 30, must leave the log empty.
TEST_F(Gameaudio, CodesPickTheirSounds) {
    struct Case {
        void (*call)(int);
        int code;
        std::vector<std::string> played;
    } cases[] = {
        {gameaudio::_playeffect, 0, {"play flipperSound.mp3"}},
        {gameaudio::_playeffect, 10, {"play bumper10.mp3"}},
        {gameaudio::_playeffect, 20, {"play bumper20.mp3"}},
        {gameaudio::_playeffect, 50, {"play bumper50.mp3"}},
        {gameaudio::_playeffect, 100, {"play bumper100.mp3"}},
        {gameaudio::_playeffect, 200, {"play bumper200.mp3"}},
        {gameaudio::_playeffect, -1, {"play hold.mp3"}},
        {gameaudio::_playeffect, 30, {}},
        {gameaudio::_playball, 0, {"play newball.mp3"}},
        {gameaudio::_playball, 1, {}},
        {gameaudio::_playsound, 1, {"play starttime.mp3"}},
        {gameaudio::_playsound, 0, {"play endtime.mp3"}},
        {gameaudio::_playsound, 2, {}},
    };
    for (const Case& c : cases) {
        c.call(c.code);
        EXPECT_EQ(log(), c.played) << c.code;
    }
}

// A fair draw gives each sound about 1000 of 3000 plays with a standard deviation near 26, so a
// margin of 150 almost never fails by chance. Three distinct entries are required, whatever their
// names.
TEST_F(Gameaudio, GoalDrawsOneOfThreeAboutEvenly) {
    std::map<std::string, int> counts;
    for (int i = 0; i < 3000; ++i) {
        gameaudio::_playeffect(1000);
        auto l = log();
        ASSERT_EQ(l.size(), 1u);
        ++counts[l[0]];
    }
    ASSERT_EQ(counts.size(), 3u);
    for (auto& [name, n] : counts)
        EXPECT_NEAR(n, 1000, 150) << name;
}

// The log is read once for the whole first half, so it also proves what did not happen: one pair
// of intro loops for two calls, and no "stop 0" for a background that never ran.
TEST_F(Gameaudio, SoundOffStartsNothingButStopsStillStop) {
    gameaudio::introMusic();
    gameaudio::introMusic(); // already playing: nothing new
    EXPECT_TRUE(app::appData().playIntro);
    app::appData().soundOnOff = false;
    gameaudio::init();
    gameaudio::_playeffect(10);
    gameaudio::_playsound(1);
    gameaudio::_backgroundStop(); // never started: stops nothing
    gameaudio::_introStop();      // still stops the intro started before
    EXPECT_FALSE(app::appData().playIntro);
    // With sound off the flag has to stay false, since it would otherwise report an intro that is
    // not playing.
    gameaudio::introMusic();
    EXPECT_FALSE(app::appData().playIntro);
    EXPECT_EQ(log(),
              (std::vector<std::string>{"loop 1 intro1.mp3", "loop 2 intro2.mp3", "stop 1", "stop 2"}));

    // Turning sound on again lets init() loop the background on channel 0, and the intro can start
    // afresh on channels 1 and 2 after its earlier stop.
    app::appData().soundOnOff = true;
    gameaudio::init();
    gameaudio::_backgroundStop();
    gameaudio::introMusic();
    EXPECT_EQ(log(), (std::vector<std::string>{"loop 0 background.mp3", "stop 0", "loop 1 intro1.mp3",
                                               "loop 2 intro2.mp3"}));
}
