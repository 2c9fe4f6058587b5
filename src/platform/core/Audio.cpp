#include "platform/core/Audio.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>

namespace platform {

namespace {
// Effects get every channel above the beds; a burst of hits has plenty of room.
constexpr int CHANNELS = 32;

bool exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// Whether there may be a sound device to open. With none, SDL tries each audio library in turn
// (PulseAudio, which tries to start a server, then ALSA), the libraries print their complaints on
// the terminal and the probing holds the first frame back by up to a tenth of a second.
bool soundOutputLikely() {
    if (const char* chosen = std::getenv("SDL_AUDIODRIVER"); chosen && *chosen) return true;
    if (const char* server = std::getenv("PULSE_SERVER"); server && *server) return true;
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run)
        for (const char* socket : {"/pulse/native", "/pipewire-0"})
            if (exists(std::string(run) + socket)) return true;
#ifdef __linux__
    // The kernel's list of sound cards: absent without sound support, one line saying so when empty.
    std::ifstream cards("/proc/asound/cards");
    std::string first;
    return cards && std::getline(cards, first) && !first.empty() &&
           first.find("no soundcards") == std::string::npos;
#else
    return true;
#endif
}
} // namespace

std::unique_ptr<Audio> Audio::open(bool headless) {
    if (headless || !soundOutputLikely()) return std::unique_ptr<Audio>(new Audio(false));
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return std::unique_ptr<Audio>(new Audio(false));
    Mix_Init(MIX_INIT_MP3);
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
    Mix_HaltChannel(-1);
    for (auto& [file, chunk] : chunks_)
        if (chunk) Mix_FreeChunk(static_cast<Mix_Chunk*>(chunk));
    Mix_CloseAudio();
    Mix_Quit();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool Audio::load(const std::string& file) {
    if (chunks_.count(file)) return true;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return false;
    chunks_[file] = nullptr;
    return true;
}

void* Audio::chunk(const std::string& file) {
    if (!real_ || !load(file)) return nullptr;
    void*& c = chunks_[file];
    if (!c) c = Mix_LoadWAV(file.c_str()); // stays nullptr for a file that cannot be decoded
    return c;
}

int Audio::playEffect(const std::string& file) {
    if (!load(file)) return -1;
    if (!real_) {
        log_.push_back("play " + file);
        return 0;
    }
    void* c = chunk(file);
    if (!c) return -1;
    log_.push_back("play " + file);
    return Mix_PlayChannel(-1, static_cast<Mix_Chunk*>(c), 0);
}

void Audio::playBeds(const std::vector<std::pair<int, std::string>>& beds) {
    struct Start {
        int bed;
        const std::string* file;
        void* chunk;
    };
    std::vector<Start> starts;
    for (const auto& [bed, file] : beds) {
        if (bed < 0 || bed >= BED_CHANNELS || !load(file)) continue;
        void* c = chunk(file); // decoded before the lock, which holds the mixing thread back
        if (real_ && !c) continue;
        starts.push_back({bed, &file, c});
    }
    std::vector<std::string> replaced;
    if (real_) SDL_LockAudio(); // one mixing pass starts them all: layered beds stay in step
    for (const Start& s : starts) {
        log_.push_back("loop " + std::to_string(s.bed) + " " + *s.file);
        if (beds_[s.bed] && bedFiles_[s.bed] != *s.file) replaced.push_back(bedFiles_[s.bed]);
        beds_[s.bed] = true;
        bedFiles_[s.bed] = *s.file;
        if (real_) {
            Mix_HaltChannel(s.bed);
            Mix_PlayChannel(s.bed, static_cast<Mix_Chunk*>(s.chunk), -1);
        }
    }
    if (real_) SDL_UnlockAudio();
    for (const std::string& file : replaced)
        releaseBedSound(file);
}

void Audio::stopBed(int bed) {
    if (bed < 0 || bed >= BED_CHANNELS || !beds_[bed]) return;
    beds_[bed] = false;
    log_.push_back("stop " + std::to_string(bed));
    if (real_) Mix_HaltChannel(bed);
    releaseBedSound(std::exchange(bedFiles_[bed], std::string()));
}

// A bed's sound is seconds of decoded samples: held only while a bed plays it.
void Audio::releaseBedSound(const std::string& file) {
    for (int b = 0; b < BED_CHANNELS; ++b)
        if (beds_[b] && bedFiles_[b] == file) return;
    auto it = chunks_.find(file);
    if (it == chunks_.end() || !it->second) return;
    Mix_FreeChunk(static_cast<Mix_Chunk*>(it->second));
    it->second = nullptr;
}

bool Audio::bedPlaying(int bed) const {
    return bed >= 0 && bed < BED_CHANNELS && beds_[bed];
}

size_t Audio::decodedSounds() const {
    size_t n = 0;
    for (const auto& [file, c] : chunks_)
        n += c ? 1 : 0;
    return n;
}

} // namespace platform
