// The browser game's file packages (scripts/wasm-build.sh, into build-wasm/play of the clone) as the
// page unpacks them: every picture, sound and font the game opens is in one of them, and the page's
// own smaller copies still draw and sound as the desktop's files do. Skipped without a browser build.
#include <SDL.h>
#include <SDL_image.h>
#include <SDL_mixer.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path BUILD = TIDEWELL_BUILD_DIR;
const fs::path PLAY = fs::path(TIDEWELL_SOURCE_DIR) / "build-wasm" / "play";

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using Files = std::map<std::string, std::string>; // path in the page's file system -> bytes

// The files of one package: its loader (NAME.js, or the game's own tidewell.js) lists each file's
// range in NAME.data.
bool unpack(const std::string& loader, const std::string& data, Files& into, std::string& why) {
    const std::string js = readAll(PLAY / loader), bytes = readAll(PLAY / data);
    const size_t at = js.find("loadPackage({\"files\"");
    const size_t end = at == std::string::npos ? at : js.find("})", at);
    if (end == std::string::npos) return why = loader + " lists no package", false;
    const auto listing = nlohmann::json::parse(js.substr(at + 12, end + 1 - (at + 12)), nullptr, false);
    if (listing.is_discarded() || !listing.contains("files")) return why = loader + ": no file list", false;
    if (listing.value("remote_package_size", size_t(0)) != bytes.size())
        return why = data + " is not the size " + loader + " expects", false;
    for (const auto& f : listing["files"]) {
        const size_t start = f.value("start", size_t(0)), stop = f.value("end", size_t(0));
        if (stop < start || stop > bytes.size()) return why = f.dump() + " lies outside " + data, false;
        if (!into.emplace(f.value("filename", ""), bytes.substr(start, stop - start)).second)
            return why = f.value("filename", "") + " packed twice", false;
    }
    return true;
}

class PagePackages : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(PLAY / "tidewell.wasm")) GTEST_SKIP() << "no browser build in " << PLAY;
        std::string why;
        ASSERT_TRUE(unpack("tidewell.js", "tidewell.data", files, why)) << why;
        ASSERT_TRUE(unpack("tidewell-stage.js", "tidewell-stage.data", files, why)) << why;
    }
    Files files;
};

struct Picture {
    int w = 0, h = 0;
};

Picture decodePicture(const std::string& bytes) {
    SDL_Surface* s = IMG_Load_RW(SDL_RWFromConstMem(bytes.data(), int(bytes.size())), 1);
    if (!s) return {};
    Picture p{s->w, s->h};
    SDL_FreeSurface(s);
    return p;
}

// The game opens its pictures and sounds by the names the art generator writes them under (the sizes
// per screen, "BG@2x.jpg", are for screens of more pixels than a page's canvas), and its two faces.
TEST_F(PagePackages, HoldEveryPictureSoundAndFontTheGameOpens) {
    std::vector<std::string> wanted = {"/fonts/Waree.otf", "/fonts/Waree-Bold.otf"};
    for (const char* dir : {"assets", "sounds"})
        for (const auto& e : fs::recursive_directory_iterator(BUILD / dir)) {
            const std::string name = fs::relative(e.path(), BUILD).generic_string();
            if (e.is_regular_file() && name.find('@') == std::string::npos) wanted.push_back("/game/" + name);
        }
    ASSERT_GT(wanted.size(), 60u) << "no art in " << BUILD;
    for (const std::string& name : wanted) {
        SCOPED_TRACE(name);
        const auto it = files.find(name);
        ASSERT_TRUE(it != files.end()) << "not in the page's packages";
        EXPECT_FALSE(it->second.empty());
        const std::string ext = fs::path(name).extension().string();
        if (ext != ".png" && ext != ".jpg") continue;
        // A picture the page converted still decodes, at the size its screen lays it out for.
        const Picture packed = decodePicture(it->second),
                      drawn = decodePicture(readAll(BUILD / name.substr(6)));
        ASSERT_GT(drawn.w, 0);
        EXPECT_EQ(packed.w, drawn.w);
        EXPECT_EQ(packed.h, drawn.h);
    }
}

class PageSounds : public PagePackages {
  protected:
    void SetUp() override {
        PagePackages::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        setenv("SDL_AUDIODRIVER", "dummy", 1); // decoding needs an open device, not a sound card
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
        ASSERT_TRUE(Mix_Init(MIX_INIT_MP3) & MIX_INIT_MP3) << Mix_GetError();
        ASSERT_EQ(Mix_OpenAudio(44100, AUDIO_S16SYS, 2, 1024), 0) << Mix_GetError();
        opened = true;
    }
    void TearDown() override {
        if (!opened) return;
        Mix_CloseAudio();
        Mix_Quit();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    struct Decoded {
        size_t frames = 0;
        int peak = 0;
        double onsetMs = -1; // the first sample above -50 dB
    };
    static Decoded decode(const std::string& bytes) {
        Mix_Chunk* c = Mix_LoadWAV_RW(SDL_RWFromConstMem(bytes.data(), int(bytes.size())), 1);
        if (!c) return {};
        Decoded d;
        const auto* s = reinterpret_cast<const int16_t*>(c->abuf);
        const size_t samples = c->alen / 2;
        d.frames = samples / 2;
        for (size_t i = 0; i < samples; ++i) {
            const int v = std::abs(int(s[i]));
            d.peak = std::max(d.peak, v);
            if (d.onsetMs < 0 && v > 100) d.onsetMs = 1000.0 * double(i / 2) / 44100;
        }
        Mix_FreeChunk(c);
        return d;
    }
    bool opened = false;
};

// The mixer's own decoder reads what the page packs; the music beds it re-encodes keep their length to
// the sample (the intro layers play together and every bed loops: a sample more is a seam, and layers
// that drift apart), an effect starts as promptly as the desktop's, and nothing turns much quieter or
// louder beside the others.
TEST_F(PageSounds, DecodeAsLongAndAsLoudAsTheDesktops) {
    for (const auto& [name, bytes] : files) {
        if (fs::path(name).extension() != ".mp3") continue;
        SCOPED_TRACE(name);
        const Decoded packed = decode(bytes), drawn = decode(readAll(BUILD / name.substr(6)));
        ASSERT_GT(drawn.frames, 0u);
        ASSERT_GT(packed.frames, 0u) << Mix_GetError();
        EXPECT_EQ(packed.frames, drawn.frames);
        EXPECT_NEAR(packed.onsetMs, drawn.onsetMs, 2.0);
        // Within 3 dB: a mono bed of constant-power panned parts loses at most that on its side parts.
        EXPECT_GT(packed.peak, drawn.peak * 0.7) << "quieter than the desktop's";
        EXPECT_LT(packed.peak, std::min(32767.0, drawn.peak * 1.12)) << "louder than the desktop's";
    }
}

} // namespace
