#include "platform/core/Audio.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using platform::Audio;

TEST(NullAudio, RecordsPlaysAndStopsAndRefusesMissingFiles) {
    auto audio = Audio::open(true);
    ASSERT_FALSE(audio->realDevice());
    std::string file = ::testing::TempDir() + "/beep.mp3";
    std::ofstream(file) << "not really audio"; // the null device never decodes
    EXPECT_FALSE(audio->load("/nonexistent/sound.mp3"));
    EXPECT_EQ(audio->playEffect("/nonexistent/sound.mp3"), -1);
    EXPECT_GE(audio->playEffect(file), 0);
    audio->playBeds({{1, file}, {2, file}, {7, file}}); // 7 is no bed: ignored
    EXPECT_TRUE(audio->bedPlaying(1));
    EXPECT_TRUE(audio->bedPlaying(2));
    audio->stopBed(1);
    audio->stopBed(1); // stopping a silent bed records nothing
    audio->stopBed(0);
    EXPECT_FALSE(audio->bedPlaying(1));
    EXPECT_EQ(audio->log(),
              (std::vector<std::string>{"play " + file, "loop 1 " + file, "loop 2 " + file, "stop 1"}));
}

namespace {
// An environment variable set (or unset) for one test, put back after.
class EnvVar {
  public:
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~EnvVar() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

std::string sound(const char* name) {
    return std::string(TIDEWELL_BUILD_DIR) + "/sounds/" + name;
}
} // namespace

// On a real device (SDL's dummy driver plays into nothing): an effect costs nothing until it is
// first played, and a bed's seconds of samples are held only while some bed plays them.
TEST(Audio, SoundsAreDecodedOnFirstPlayAndABedOnlyWhileABedPlaysIt) {
    EnvVar driver("SDL_AUDIODRIVER", "dummy");
    auto audio = Audio::open(false);
    ASSERT_TRUE(audio->realDevice());
    const std::string flip = sound("flipperSound.mp3"), intro1 = sound("intro1.mp3"),
                      intro2 = sound("intro2.mp3"), bg = sound("background.mp3");
    EXPECT_TRUE(audio->load(flip));
    EXPECT_EQ(audio->decodedSounds(), 0u);
    EXPECT_GE(audio->playEffect(flip), 0);
    EXPECT_EQ(audio->decodedSounds(), 1u);
    struct Step {
        const char* what;
        std::function<void()> act;
        size_t decoded;
    } steps[] = {
        {"two intro beds start",
         [&] {
             audio->playBeds({{1, intro1}, {2, intro2}});
         },
         3},
        {"the background replaces the first",
         [&] {
             audio->playBeds({{1, bg}});
         },
         3},
        {"the second stops", [&] { audio->stopBed(2); }, 2},
        {"the background also on bed 0",
         [&] {
             audio->playBeds({{0, bg}});
         },
         2},
        {"bed 1 stops, bed 0 still plays it", [&] { audio->stopBed(1); }, 2},
        {"bed 0 stops", [&] { audio->stopBed(0); }, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        EXPECT_EQ(audio->decodedSounds(), s.decoded);
    }
    EXPECT_GE(audio->playEffect(flip), 0); // effects stay decoded
    EXPECT_EQ(audio->decodedSounds(), 1u);
    EXPECT_EQ(audio->log(), (std::vector<std::string>{"play " + flip, "loop 1 " + intro1, "loop 2 " + intro2,
                                                      "loop 1 " + bg, "stop 2", "loop 0 " + bg, "stop 1",
                                                      "stop 0", "play " + flip}));
}

// Without a sound card or sound server SDL would try each audio library in turn, and they would
// print their complaints on the terminal: the null device is taken at once, quietly.
TEST(Audio, WithNoSoundCardTheNullDeviceIsTakenWithoutAWord) {
    EnvVar driver("SDL_AUDIODRIVER", nullptr), pulse("PULSE_SERVER", nullptr),
        run("XDG_RUNTIME_DIR", nullptr);
    std::ifstream cards("/proc/asound/cards");
    std::string first;
    if (cards && std::getline(cards, first) && first.find("no soundcards") == std::string::npos)
        GTEST_SKIP() << "this machine has a sound card: " << first;
    ::testing::internal::CaptureStderr();
    auto audio = Audio::open(false);
    EXPECT_FALSE(audio->realDevice());
    EXPECT_GE(audio->playEffect(sound("flipperSound.mp3")), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// A window's sound device opens after its first frame: until then the null device records what
// is asked, and a bed asked for before it opened plays once it has, decoded, without being
// recorded twice.
TEST(Audio, ABedStartedBeforeTheDeviceOpensPlaysOnceItHas) {
    EnvVar driver("SDL_AUDIODRIVER", "dummy");
    auto audio = Audio::openLater();
    EXPECT_FALSE(audio->realDevice());
    const std::string bg = sound("background.mp3"), flip = sound("flipperSound.mp3");
    audio->playBeds({{0, bg}});
    EXPECT_GE(audio->playEffect(flip), 0);
    EXPECT_EQ(audio->decodedSounds(), 0u);
    audio->openPending();
    ASSERT_TRUE(audio->realDevice());
    EXPECT_TRUE(audio->bedPlaying(0));
    EXPECT_EQ(audio->decodedSounds(), 1u); // the bed's sound, now on the device
    audio->openPending();                  // once only
    audio->stopBed(0);
    EXPECT_EQ(audio->decodedSounds(), 0u);
    EXPECT_EQ(audio->log(), (std::vector<std::string>{"loop 0 " + bg, "play " + flip, "stop 0"}));
}
