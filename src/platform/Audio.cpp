/*
 * Gives callers one set of sound calls over two devices, SDL_mixer or a null one, with real_
 * deciding whether the mixer is touched. Both play paths go through load(), which fills a cache
 * keyed by path, so a caller need not load first. The log and the bed flags are kept the same way
 * on either device.
 */
#include "platform/Audio.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <filesystem>

namespace platform {

namespace {
// Effects get every channel above the beds; a burst of hits has plenty of room.
constexpr int CHANNELS = 32;
} // namespace

std::unique_ptr<Audio> Audio::open(bool headless) {
    if (headless) return std::unique_ptr<Audio>(new Audio(false));
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return std::unique_ptr<Audio>(new Audio(false));
    Mix_Init(MIX_INIT_MP3);
    // A failure here undoes the subsystem start, because the destructor skips all clean-up for a
    // null device.
    if (Mix_OpenAudio(44100, AUDIO_S16SYS, 2, 1024) != 0) {
        Mix_Quit();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return std::unique_ptr<Audio>(new Audio(false));
    }
    Mix_AllocateChannels(CHANNELS);
    Mix_ReserveChannels(BED_CHANNELS); // Mix_PlayChannel(-1, ...) never takes a bed's channel
    return std::unique_ptr<Audio>(new Audio(true));
}

Audio::~Audio() {
    if (!real_) return;
    // Playback stops before the chunks are freed, and they are freed while the mixer is still
    // open.
    Mix_HaltChannel(-1);
    for (auto& [file, chunk] : chunks_)
        if (chunk) Mix_FreeChunk(static_cast<Mix_Chunk*>(chunk));
    Mix_CloseAudio();
    Mix_Quit();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool Audio::load(const std::string& file) {
    auto it = chunks_.find(file);
    // A cached null counts as loaded on the null device. Failures are not cached, so a later call
    // tries the file again.
    if (it != chunks_.end()) return it->second != nullptr || !real_;
    std::error_code ec;
    if (!real_) {
        // The null device still tells a missing file from a present one.
        if (!std::filesystem::is_regular_file(file, ec)) return false;
        chunks_[file] = nullptr;
        return true;
    }
    Mix_Chunk* chunk = Mix_LoadWAV(file.c_str());
    if (!chunk) return false;
    chunks_[file] = chunk;
    return true;
}

int Audio::playEffect(const std::string& file) {
    if (!load(file)) return -1;
    // Logged before a channel is sought, so the entry stands even when channels 3 to 31 are all
    // busy and the result is -1.
    log_.push_back("play " + file);
    if (!real_) return 0;
    return Mix_PlayChannel(-1, static_cast<Mix_Chunk*>(chunks_[file]), 0);
}

void Audio::playBeds(const std::vector<std::pair<int, std::string>>& beds) {
    if (real_) SDL_LockAudio(); // one mixing pass starts them all: layered beds stay in step
    for (const auto& [bed, file] : beds) {
        if (bed < 0 || bed >= BED_CHANNELS || !load(file)) continue;
        log_.push_back("loop " + std::to_string(bed) + " " + file);
        beds_[bed] = true;
        if (real_) {
            Mix_HaltChannel(bed);
            Mix_PlayChannel(bed, static_cast<Mix_Chunk*>(chunks_[file]), -1);
        }
    }
    if (real_) SDL_UnlockAudio();
}

void Audio::stopBed(int bed) {
    // A bed that is already silent adds no second "stop" entry to the log.
    if (bed < 0 || bed >= BED_CHANNELS || !beds_[bed]) return;
    beds_[bed] = false;
    log_.push_back("stop " + std::to_string(bed));
    if (real_) Mix_HaltChannel(bed);
}

bool Audio::bedPlaying(int bed) const {
    return bed >= 0 && bed < BED_CHANNELS && beds_[bed];
}

} // namespace platform
