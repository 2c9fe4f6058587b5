#include "platform/core/Audio.h"

#include <SDL.h>
#include <SDL_mixer.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>

namespace platform {

namespace {
// Effects get every channel above the beds; a burst of hits has plenty of room.
constexpr int CHANNELS = 32;

// SDL_mixer and the fifteen-odd decoder and synthesizer libraries it is linked with are loaded
// only when a sound device is about to open: a start without sound (headless, no sound card) never
// maps them, and a start with sound maps them after its first frame is shown.
struct Mixer {
    decltype(&Mix_Init) init;
    decltype(&Mix_Quit) quit;
    decltype(&Mix_OpenAudio) openAudio;
    decltype(&Mix_CloseAudio) closeAudio;
    decltype(&Mix_AllocateChannels) allocateChannels;
    decltype(&Mix_ReserveChannels) reserveChannels;
    decltype(&Mix_HaltChannel) haltChannel;
    decltype(&Mix_FreeChunk) freeChunk;
    decltype(&Mix_LoadWAV) loadWav;
    decltype(&Mix_PlayChannel) playChannel;
};

template <typename F> bool bind(void* lib, const char* name, F& fn) {
    fn = reinterpret_cast<F>(dlsym(lib, name));
    return fn != nullptr;
}

#ifdef __EMSCRIPTEN__
// A page has no shared libraries: SDL_mixer is linked in.
const Mixer* mixer() {
    static const Mixer m{&Mix_Init,
                         &Mix_Quit,
                         &Mix_OpenAudio,
                         &Mix_CloseAudio,
                         &Mix_AllocateChannels,
                         &Mix_ReserveChannels,
                         &Mix_HaltChannel,
                         &Mix_FreeChunk,
                         &Mix_LoadWAV,
                         &Mix_PlayChannel};
    return &m;
}
#else
// The library once per process; nullptr (said once) when it is not installed or lacks a call.
const Mixer* mixer() {
    static const Mixer* loaded = []() -> const Mixer* {
        void* lib = dlopen(TIDEWELL_MIXER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        static Mixer m;
        if (lib && bind(lib, "Mix_Init", m.init) && bind(lib, "Mix_Quit", m.quit) &&
            bind(lib, "Mix_OpenAudio", m.openAudio) && bind(lib, "Mix_CloseAudio", m.closeAudio) &&
            bind(lib, "Mix_AllocateChannels", m.allocateChannels) &&
            bind(lib, "Mix_ReserveChannels", m.reserveChannels) &&
            bind(lib, "Mix_HaltChannel", m.haltChannel) && bind(lib, "Mix_FreeChunk", m.freeChunk) &&
            bind(lib, "Mix_LoadWAV", m.loadWav) && bind(lib, "Mix_PlayChannel", m.playChannel))
            return &m;
        const char* why = dlerror();
        std::fprintf(stderr, "tidewell: no sound: %s\n", why ? why : TIDEWELL_MIXER_LIBRARY);
        return nullptr;
    }();
    return loaded;
}
#endif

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
    std::unique_ptr<Audio> a(new Audio(false));
    a->pending_ = !headless;
    a->openPending();
    return a;
}

std::unique_ptr<Audio> Audio::openLater() {
    std::unique_ptr<Audio> a(new Audio(false));
    a->pending_ = true;
    return a;
}

void Audio::openPending() {
    if (!pending_) return;
    pending_ = false;
    if (!soundOutputLikely()) return;
    const Mixer* mix = mixer();
    if (!mix || SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return;
    mix->init(MIX_INIT_MP3);
    if (mix->openAudio(44100, AUDIO_S16SYS, 2, 1024) != 0) {
        mix->quit();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return;
    }
    mix->allocateChannels(CHANNELS);
    mix->reserveChannels(BED_CHANNELS); // playing on channel -1 never takes a bed's channel
    real_ = true;
    // Beds started while the device was still to open play from now on, in step as ever.
    std::vector<std::pair<int, std::string>> beds;
    for (int b = 0; b < BED_CHANNELS; ++b)
        if (beds_[b]) beds.emplace_back(b, bedFiles_[b]);
    if (beds.empty()) return;
    const size_t logged = log_.size();
    playBeds(beds);
    log_.resize(logged); // they were recorded when they were asked for
}

Audio::~Audio() {
    if (!real_) return;
    const Mixer* mix = mixer();
    mix->haltChannel(-1);
    for (auto& [file, chunk] : chunks_)
        if (chunk) mix->freeChunk(static_cast<Mix_Chunk*>(chunk));
    mix->closeAudio();
    mix->quit();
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
    if (!c) c = mixer()->loadWav(file.c_str()); // stays nullptr for a file that cannot be decoded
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
    return mixer()->playChannel(-1, static_cast<Mix_Chunk*>(c), 0);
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
            mixer()->haltChannel(s.bed);
            mixer()->playChannel(s.bed, static_cast<Mix_Chunk*>(s.chunk), -1);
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
    if (real_) mixer()->haltChannel(bed);
    releaseBedSound(std::exchange(bedFiles_[bed], std::string()));
}

// A bed's sound is seconds of decoded samples: held only while a bed plays it.
void Audio::releaseBedSound(const std::string& file) {
    for (int b = 0; b < BED_CHANNELS; ++b)
        if (beds_[b] && bedFiles_[b] == file) return;
    auto it = chunks_.find(file);
    if (it == chunks_.end() || !it->second) return;
    mixer()->freeChunk(static_cast<Mix_Chunk*>(it->second));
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
