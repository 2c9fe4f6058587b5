/*
 * Checks Audio opened without a real device: it still refuses files that do not exist, remembers
 * which beds are playing, and logs the accepted plays, loops and stops in order.
 */
#include "platform/Audio.h"

#include <gtest/gtest.h>

#include <fstream>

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
    // Bed 0 was not started, so this logs nothing either; bed 2 is left playing.
    audio->stopBed(0);
    EXPECT_FALSE(audio->bedPlaying(1));
    EXPECT_EQ(audio->log(),
              (std::vector<std::string>{"play " + file, "loop 1 " + file, "loop 2 " + file, "stop 1"}));
}
