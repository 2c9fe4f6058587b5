#pragma once
// Sound on SDL_mixer: effects loaded whole and played on any free channel; looping beds on channels
// of their own, so a burst of effects never cuts them. Headless, or when no sound device opens,
// the same calls run on a null device that only records what was played and stopped.
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class Audio {
  public:
    // Tries the sound device unless headless; falls back to the null device.
    static std::unique_ptr<Audio> open(bool headless);
    ~Audio();
    Audio(const Audio&) = delete;
    Audio& operator=(const Audio&) = delete;

    bool realDevice() const { return real_; }

    // Loads a sound file whole (cached by path); false when it cannot be read.
    bool load(const std::string& file);
    // Plays a loaded effect on a free channel; returns the channel, or -1 (not loaded, none free).
    int playEffect(const std::string& file);
    // Plays a sound looped without end on a bed channel of its own (0..BED_CHANNELS-1), replacing
    // what played there; several beds started in one call of playBeds start at the same moment.
    void playBeds(const std::vector<std::pair<int, std::string>>& beds);
    // Stops a bed channel (nothing when it is silent).
    void stopBed(int bed);
    bool bedPlaying(int bed) const;
    static constexpr int BED_CHANNELS = 3;

    // What happened, for the driver and tests: "play FILE", "loop BED FILE", "stop BED".
    const std::vector<std::string>& log() const { return log_; }
    void clearLog() { log_.clear(); }

  private:
    explicit Audio(bool real) : real_(real) {}
    bool real_;
    std::map<std::string, void*> chunks_; // Mix_Chunk*, kept opaque here
    std::vector<std::string> log_;
    bool beds_[BED_CHANNELS] = {false, false, false};
};

} // namespace platform
