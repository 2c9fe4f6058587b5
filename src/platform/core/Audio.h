#pragma once
// Sound on SDL_mixer: effects decoded whole on their first play and played on any free channel;
// looping beds on channels of their own, so a burst of effects never cuts them, decoded when they
// start and let go when they stop. Headless, or when no sound device opens (or none is there to
// try), the same calls run on a null device that only records what was played and stopped. A
// window opens its device only once its first frame is shown (openLater): until then it is the
// null device, and the beds it was asked for start when the device opens.
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class Audio {
  public:
    // Tries the sound device unless headless; falls back to the null device, at once and without
    // a word from the audio libraries when the machine has no sound card or sound server.
    static std::unique_ptr<Audio> open(bool headless);
    // The null device until openPending() tries the sound device.
    static std::unique_ptr<Audio> openLater();
    // Tries the sound device an openLater() left to open, once; nothing otherwise. Not during a
    // mixing callback (there are none of ours).
    void openPending();
    ~Audio();
    Audio(const Audio&) = delete;
    Audio& operator=(const Audio&) = delete;

    bool realDevice() const { return real_; }

    // Makes a sound file ready to play; false when it is not there. Decoding waits for its first
    // play, so a sound never played costs nothing.
    bool load(const std::string& file);
    // Plays an effect on a free channel; returns the channel, or -1 (missing, undecodable, none free).
    int playEffect(const std::string& file);
    // Plays a sound looped without end on a bed channel of its own (0..BED_CHANNELS-1), replacing
    // what played there; several beds started in one call of playBeds start at the same moment.
    void playBeds(const std::vector<std::pair<int, std::string>>& beds);
    // Stops a bed channel (nothing when it is silent).
    void stopBed(int bed);
    bool bedPlaying(int bed) const;
    static constexpr int BED_CHANNELS = 3;
    // Sounds decoded and held now.
    size_t decodedSounds() const;

    // What happened, for the driver and tests: "play FILE", "loop BED FILE", "stop BED".
    const std::vector<std::string>& log() const { return log_; }
    void clearLog() { log_.clear(); }

  private:
    explicit Audio(bool real) : real_(real) {}
    // The decoded sound (Mix_Chunk*, kept opaque here), decoding it now if needed; nullptr when it
    // cannot be decoded (and on the null device).
    void* chunk(const std::string& file);
    // Lets go of a bed's decoded sound unless a bed still plays it.
    void releaseBedSound(const std::string& file);
    bool real_;
    bool pending_ = false;                // openPending() has the sound device still to try
    std::map<std::string, void*> chunks_; // present files; nullptr until decoded
    std::string bedFiles_[BED_CHANNELS];
    std::vector<std::string> log_;
    bool beds_[BED_CHANNELS] = {false, false, false};
};

} // namespace platform
