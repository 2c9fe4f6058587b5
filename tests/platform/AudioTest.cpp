#include "platform/Audio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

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

// What the real mixer sends to the device for a moment of sound, through SDL's disk driver
// running as fast as it can: the samples of at least `seconds` of output.
std::vector<int16_t> mixed(const std::vector<std::string>& beds, const std::vector<std::string>& effects,
                           double seconds) {
    const std::string out = ::testing::TempDir() + "/mixed.raw";
    std::remove(out.c_str());
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "0", 1);
    {
        auto audio = Audio::open(false);
        if (!audio->realDevice()) return {};
        std::vector<std::pair<int, std::string>> loops;
        for (size_t i = 0; i < beds.size(); ++i)
            loops.emplace_back(static_cast<int>(i), beds[i]);
        for (const auto& f : beds)
            EXPECT_TRUE(audio->load(f)) << f;
        for (const auto& f : effects)
            EXPECT_TRUE(audio->load(f)) << f;
        audio->playBeds(loops);
        for (const auto& f : effects)
            audio->playEffect(f);
        const std::uintmax_t want = static_cast<std::uintmax_t>(seconds * 44100) * 4;
        // A bound on the wait only, so a driver that writes nothing fails instead of hanging.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::error_code ec;
        while ((std::filesystem::file_size(out, ec) < want || ec) &&
               std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::ifstream in(out, std::ios::binary);
    std::vector<int16_t> samples;
    int16_t s;
    while (in.read(reinterpret_cast<char*>(&s), sizeof s))
        samples.push_back(s);
    return samples;
}

} // namespace

// Every sound is mastered near full scale, so the mix must leave room: a bed under any one effect
// (or the two intro layers together) never reaches full scale, which would crackle at every hit.
TEST(RealAudio, ABedUnderAnEffectNeverClips) {
    const std::string dir = TIDEWELL_BUILD_DIR "/sounds/";
    const std::vector<std::string> bed = {dir + "background.mp3"};
    const struct {
        std::vector<std::string> beds, effects;
    } cases[] = {
        {{dir + "intro1.mp3", dir + "intro2.mp3"}, {}},
        {bed, {dir + "flipperSound.mp3"}},
        {bed, {dir + "bumper10.mp3"}},
        {bed, {dir + "bumper200.mp3"}},
        {bed, {dir + "goal.mp3"}},
        {bed, {dir + "goal2.mp3"}},
        {bed, {dir + "goal3.mp3"}},
        {bed, {dir + "hold.mp3"}},
        {bed, {dir + "newball.mp3"}},
        {bed, {dir + "starttime.mp3"}},
        {bed, {dir + "endtime.mp3"}},
    };
    for (const auto& c : cases) {
        const std::string name = c.beds[0] + (c.effects.empty() ? "" : " + " + c.effects[0]);
        const std::vector<int16_t> samples = mixed(c.beds, c.effects, 1.5);
        if (samples.empty()) GTEST_SKIP() << "SDL's disk audio driver is not available";
        ASSERT_GE(samples.size(), 1.5 * 44100 * 2) << name << ": the mixer wrote too little";
        int peak = 0;
        for (int16_t s : samples)
            peak = std::max(peak, std::abs(int(s)));
        EXPECT_LT(peak, 32767) << name;
        EXPECT_GT(peak, 32767 / 8) << name << " is (nearly) silent";
    }
}
