// The generated art and sound: every file the game and the campaign server load is there, at the
// size its screen lays it out for, decodes, and comes out byte for byte the same on every run.
#include "app/contentArea.h"
#include "platform/core/Device.h"
#include "platform/window/Window.h"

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
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path BUILD = TIDEWELL_BUILD_DIR;

std::vector<unsigned char> readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Size {
    int w = 0, h = 0;
    bool operator==(const Size&) const = default;
};

void PrintTo(const Size& s, std::ostream* os) {
    *os << s.w << "x" << s.h;
}

int be16(const unsigned char* p) {
    return p[0] << 8 | p[1];
}
int be32(const unsigned char* p) {
    return p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// Bytes of the MPEG-1 layer III frame the data starts with (the encoder writes nothing else), or 0.
size_t firstFrameLength(const std::vector<unsigned char>& d) {
    if (d.size() < 4 || d[0] != 0xFF || (d[1] & 0xFE) != 0xFA) return 0;
    static const int KBPS[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static const int RATES[4] = {44100, 48000, 32000, 0};
    const int kbps = KBPS[d[2] >> 4], rate = RATES[(d[2] >> 2) & 3], padding = (d[2] >> 1) & 1;
    if (!kbps || !rate) return 0;
    const size_t n = size_t(144 * kbps * 1000 / rate + padding);
    return n <= d.size() ? n : 0;
}

// Reads the size from the file header: PNG's IHDR, or JPEG's start-of-frame marker.
Size headerSize(const fs::path& file) {
    const auto d = readAll(file);
    if (d.size() > 24 && d[0] == 0x89 && d[1] == 'P' && d[2] == 'N' && d[3] == 'G')
        return {be32(&d[16]), be32(&d[20])};
    for (size_t i = 2; d.size() > 10 && i + 9 < d.size();) {
        if (d[i] != 0xFF) return {};
        const int marker = d[i + 1];
        if (marker >= 0xC0 && marker <= 0xC3) return {be16(&d[i + 7]), be16(&d[i + 5])};
        i += 2 + be16(&d[i + 2]);
    }
    return {};
}

struct Expected {
    const char* path;
    int w, h;
};

// Every picture the game names, at the pixel size its layout was made for (shown at half size).
const Expected GAME_PICTURES[] = {
    {"assets/BG.jpg", 720, 1140},
    {"assets/footer/footer1.png", 200, 56},
    {"assets/footer/footer2.png", 200, 56},
    {"assets/profile/bar.png", 720, 184},
    {"assets/profile/back.png", 80, 80},
    {"assets/profile/thump.png", 60, 60},
    {"assets/profile/logo.png", 64, 64},
    {"assets/loading.png", 240, 200},
    {"assets/home/bpl-logo.png", 420, 132},
    {"assets/home/chair.png", 720, 177},
    {"assets/home/cam-logo.png", 560, 220},
    {"assets/home/ball.png", 160, 160},
    {"assets/home/bottle.png", 120, 304},
    {"assets/home/arrow.png", 200, 240},
    {"assets/home/option-button.png", 68, 68},
    {"assets/home/under-con.png", 440, 150},
    {"assets/home/bt-play.png", 440, 180},
    {"assets/home/bt-howto.png", 296, 104},
    {"assets/home/bt-rule.png", 296, 104},
    {"assets/home/bt-ranking.png", 296, 104},
    {"assets/home/bt-winner.png", 296, 104},
    {"assets/bt-update.png", 360, 110},
    {"assets/bt-req.png", 380, 88},
    {"assets/bt-close.png", 300, 80},
    {"assets/bt-next.png", 300, 88},
    {"assets/bt-replay.png", 380, 100},
    {"assets/next-bt.png", 76, 76},
    {"assets/prev-bt.png", 76, 76},
    {"assets/bgpopup.png", 600, 380},
    {"assets/scrollViewMask-260.png", 608, 528},
    {"assets/ranking/next-bt2.png", 60, 60},
    {"assets/ranking/prev-bt2.png", 60, 60},
    {"assets/ranking/head-ranking.png", 600, 110},
    {"assets/ranking/bg-week.png", 600, 64},
    {"assets/ranking/bg-rank.png", 600, 56},
    {"assets/winner/header-winner.png", 600, 110},
    {"assets/team/head-teamselect.png", 600, 110},
    {"assets/team/bg-team.png", 520, 200},
    {"assets/setting/head-setting.png", 600, 110},
    {"assets/setting/like-button.png", 240, 80},
    {"assets/setting/checkbox.png", 72, 72},
    {"assets/setting/switch-on.png", 116, 64},
    {"assets/setting/switch-off.png", 116, 64},
    {"assets/setting/switch-knob.png", 64, 64},
    {"assets/result/head-resultscore.png", 600, 110},
    {"assets/result/bg-resultscore.png", 600, 420},
    {"assets/ruleprize/head-prize-rule.png", 600, 110},
    {"assets/howtoplay/head-howtoplay.png", 600, 110},
    {"assets/interfacegame/bar_life.png", 220, 64},
    {"assets/interfacegame/bgscore.png", 240, 104},
    {"assets/interfacegame/bgtime.png", 180, 176},
    {"assets/interfacegame/touch-l.png", 130, 150},
    {"assets/interfacegame/touch-r.png", 130, 150},
    {"assets/game/message3.png", 320, 320},
    {"assets/game/message2.png", 320, 320},
    {"assets/game/message1.png", 320, 320},
    {"assets/game/messagego.png", 480, 300},
    {"assets/game/messagetime.png", 600, 260},
    {"assets/game/next.png", 600, 260},
    {"assets/game/over.png", 600, 260},
    {"assets/game/messagegoal.png", 560, 260},
    {"assets/game/background1.png", 720, 720},
    {"assets/game/background2.png", 720, 720},
    {"assets/game/background3.png", 720, 720},
    {"assets/game/flipperleft.png", 120, 48},
    {"assets/game/flipperright.png", 120, 48},
    {"assets/game/flipperleft2.png", 88, 34},
    {"assets/game/flipperright2.png", 88, 34},
    {"assets/game/bumperOne.png", 64, 64},
    {"assets/game/bumperOn.png", 72, 112},
    {"assets/game/bumperTwo.png", 72, 64},
    {"assets/game/bumperTwoOn.png", 80, 110},
    {"assets/game/bumperThree.png", 80, 96},
    {"assets/game/bumperThreeOn.png", 80, 96},
    {"assets/game/bumperFour.png", 30, 124},
    {"assets/game/bumperFourOn.png", 30, 124},
    {"assets/game/bumperFourOut.png", 30, 124},
    {"assets/game/purpleBumper.png", 112, 104},
    {"assets/game/purpleBumperOn.png", 140, 180},
    {"assets/game/goal.png", 100, 70},
    {"assets/game/hold.png", 60, 40},
    {"assets/game/ball.png", 40, 40},
};

// The campaign server's information pictures, in the sizes the screens show them at.
const Expected SERVER_PICTURES[] = {
    {"uploads/howtoplay.png", 641, 1701},    {"uploads/ruleprize.png", 641, 1870},
    {"uploads/winner/week1.png", 641, 1093}, {"uploads/winner/week2.png", 641, 1093},
    {"uploads/winner/week3.png", 641, 1093}, {"images/share/100x100.jpg", 100, 100},
};

TEST(Art, EveryPictureHasTheSizeItsScreenLaysOut) {
    for (const Expected& e : GAME_PICTURES)
        EXPECT_EQ(headerSize(BUILD / e.path), (Size{e.w, e.h})) << e.path;
    for (const Expected& e : SERVER_PICTURES)
        EXPECT_EQ(headerSize(BUILD / "server-pictures" / e.path), (Size{e.w, e.h})) << e.path;
}

TEST(Art, FixedSizePicturesHaveDoubleAndQuadrupleVariants) {
    const Expected fixed[] = {
        {"assets/BG", 720, 1140}, {"assets/profile/bar", 720, 184}, {"assets/home/chair", 720, 177}};
    for (const Expected& e : fixed) {
        const std::string ext = std::string(e.path) == "assets/BG" ? ".jpg" : ".png";
        for (int k : {2, 4})
            EXPECT_EQ(headerSize(BUILD / (std::string(e.path) + "@" + std::to_string(k) + "x" + ext)),
                      (Size{e.w * k, e.h * k}))
                << e.path << " @" << k << "x";
    }
}

// Every picture has a file of the pixels a screen of this scale draws it at (shown at half size),
// rounded up, or is that size itself.
void expectVariantsAt(double scale, const std::string& where) {
    for (const Expected& e : GAME_PICTURES) {
        const int w = int(std::ceil(e.w * scale / 2 - 0.01)), h = int(std::ceil(e.h * scale / 2 - 0.01));
        if (w == e.w && h == e.h) continue; // the picture itself
        const std::string path = e.path;
        const size_t dot = path.rfind('.');
        const std::string variant =
            path.substr(0, dot) + "@" + std::to_string(w) + "x" + std::to_string(h) + path.substr(dot);
        EXPECT_EQ(headerSize(BUILD / variant), (Size{w, h})) << where << ": " << variant;
    }
}

// Every picture also comes at the pixels each device profile's screen draws it at (on the content
// area letterboxed into the screen), so the first frame on any of them decodes files of the size
// drawn and shrinks nothing.
TEST(Art, EveryPictureHasAVariantAtEveryProfilesDrawnSize) {
    for (const platform::DeviceProfile& device : platform::deviceProfiles()) {
        const app::ContentArea area = app::chooseContentArea(device);
        expectVariantsAt(
            platform::letterbox(area.width, area.height, device.pixelWidth, device.pixelHeight).scale,
            device.name);
    }
}

// And at the pixels the desktop's window draws it at on the usual displays, as the window sizes
// itself there.
TEST(Art, EveryPictureHasAVariantAtTheDesktopWindowsDrawnSizeOnUsualDisplays) {
    const platform::DeviceProfile desktop = *platform::deviceProfile("desktop");
    const app::ContentArea area = app::chooseContentArea(desktop);
    const std::pair<int, int> displays[] = {{1366, 768},  {1440, 900},  {1280, 1024},
                                            {1920, 1080}, {1920, 1200}, {1920, 1440}};
    for (const auto& [w, h] : displays) {
        const platform::WindowSize win = platform::windowSize(
            desktop.pixelWidth, desktop.pixelHeight, area.width, area.height, w, h, app::drawnScales());
        expectVariantsAt(platform::letterbox(area.width, area.height, win.w, win.h).scale,
                         std::to_string(w) + " x " + std::to_string(h));
    }
}

// A picture that decodes to nothing, or to one flat colour, means its drawing went wrong.
TEST(Art, EveryPictureDecodesAndShowsSomething) {
    for (const Expected& e : GAME_PICTURES) {
        SDL_Surface* raw = IMG_Load((BUILD / e.path).c_str());
        ASSERT_NE(raw, nullptr) << e.path << ": " << IMG_GetError();
        SDL_Surface* s = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_ARGB8888, 0);
        SDL_FreeSurface(raw);
        ASSERT_NE(s, nullptr);
        size_t visible = 0;
        bool varied = false;
        const auto* px = static_cast<const uint32_t*>(s->pixels);
        const uint32_t first = px[0];
        for (int y = 0; y < s->h; ++y)
            for (int x = 0; x < s->w; ++x) {
                const uint32_t p = px[y * (s->pitch / 4) + x];
                visible += (p >> 24) > 32;
                varied = varied || p != first;
            }
        EXPECT_TRUE(varied) << e.path;
        EXPECT_GT(visible, size_t(s->w) * s->h / 20) << e.path << " is nearly all transparent";
        SDL_FreeSurface(s);
    }
}

// The sound switch is a capsule with a round knob, not blocks: clear at its corners and just
// inside them, solid in the middle.
TEST(Art, TheSoundSwitchIsRounded) {
    for (const char* path : {"assets/setting/switch-on.png", "assets/setting/switch-off.png",
                             "assets/setting/switch-knob.png"}) {
        SCOPED_TRACE(path);
        SDL_Surface* raw = IMG_Load((BUILD / path).c_str());
        ASSERT_NE(raw, nullptr) << IMG_GetError();
        SDL_Surface* s = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_ARGB8888, 0);
        SDL_FreeSurface(raw);
        ASSERT_NE(s, nullptr);
        auto alpha = [&](int x, int y) {
            return static_cast<const uint32_t*>(s->pixels)[y * (s->pitch / 4) + x] >> 24;
        };
        const int w = s->w, h = s->h, in = h / 8;
        for (auto [x, y] : {std::pair{in, in}, {w - 1 - in, in}, {in, h - 1 - in}, {w - 1 - in, h - 1 - in}})
            EXPECT_LT(alpha(x, y), 16u) << "corner " << x << "," << y;
        EXPECT_EQ(alpha(w / 2, h / 2), 255u);
        SDL_FreeSurface(s);
    }
}

SDL_Surface* loadArgb(const fs::path& file) {
    SDL_Surface* raw = IMG_Load(file.c_str());
    if (!raw) return nullptr;
    SDL_Surface* s = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(raw);
    return s;
}

uint32_t pixel(SDL_Surface* s, int x, int y) {
    return static_cast<const uint32_t*>(s->pixels)[y * (s->pitch / 4) + x];
}

// The winners' area shows 300 units of a page laid out at half its pixels: its left 600 pixels.
// Past them lies only the page's dark ground, never the card or a score.
TEST(Art, WinnersPagesKeepEverythingInTheirShownWidth) {
    for (int week = 1; week <= 3; ++week) {
        SCOPED_TRACE(week);
        SDL_Surface* s =
            loadArgb(BUILD / "server-pictures/uploads/winner" / ("week" + std::to_string(week) + ".png"));
        ASSERT_NE(s, nullptr) << IMG_GetError();
        int brightest = 0, atX = 0, atY = 0;
        for (int y = 0; y < s->h; ++y)
            for (int x = 600; x < s->w; ++x) {
                const uint32_t p = pixel(s, x, y);
                const int light = std::max({int((p >> 16) & 0xFF), int((p >> 8) & 0xFF)});
                if (light > brightest) brightest = light, atX = x, atY = y;
            }
        EXPECT_LT(brightest, 120) << "at " << atX << "," << atY;
        SDL_FreeSurface(s);
    }
}

// Every Facebook user of the development campaign has a picture of their own, their initials in
// white on a colour of the campaign, and those side by side differ; a picture asked without a token
// gets the silhouette.
TEST(Art, EveryDevelopmentFacebookUserHasAnAvatar) {
    std::ifstream in(fs::path(TIDEWELL_SOURCE_DIR) / "config/campaign.json");
    const nlohmann::json campaign = nlohmann::json::parse(in);
    std::vector<std::string> files = {"silhouette"};
    for (const auto& u : campaign["facebook"]["users"])
        files.push_back(u["id"].get<std::string>());
    ASSERT_GT(files.size(), 2u);
    uint32_t lastGround = 0;
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        SDL_Surface* s = loadArgb(BUILD / "server-pictures/fbcdn" / (f + ".jpg"));
        ASSERT_NE(s, nullptr) << IMG_GetError();
        EXPECT_EQ(s->w, 100);
        EXPECT_EQ(s->h, 100);
        // The letters (or the figure) in the middle: white there, and only there.
        size_t light = 0, lightOutside = 0;
        for (int y = 0; y < s->h; ++y)
            for (int x = 0; x < s->w; ++x) {
                const uint32_t p = pixel(s, x, y);
                const bool white = ((p >> 16) & 0xFF) > 215 && ((p >> 8) & 0xFF) > 215 && (p & 0xFF) > 215;
                const bool middle = x >= 6 && x < 94 && y >= 12 && y < 95;
                (middle ? light : lightOutside) += white;
            }
        EXPECT_GT(light, 500u);
        EXPECT_EQ(lightOutside, 0u);
        // A ground of one colour down each side, no bands across it.
        const uint32_t ground = pixel(s, 3, 50);
        for (int y = 5; y < 95; y += 10) {
            const uint32_t p = pixel(s, 3, y);
            for (int shift : {16, 8, 0})
                EXPECT_NEAR(int((p >> shift) & 0xFF), int((ground >> shift) & 0xFF), 40) << "row " << y;
        }
        EXPECT_NE(ground, lastGround) << "the same colour as the one before";
        lastGround = ground;
        SDL_FreeSurface(s);
    }
}

TEST(Art, SameBytesOnEveryRun) {
    // A few files of every kind: text and blur, JPEG with its variants, a server page, an effect and
    // a music layer; once with one thread, once with many, so neither the order of work nor the
    // rest of the set can change them. The build's own copies must match too.
    const char* only[] = {"assets/home/bt-play.png",   "assets/BG.jpg",        "uploads/winner/week2.png",
                          "fbcdn/100000000000102.jpg", "sounds/bumper100.mp3", "sounds/intro2.mp3"};
    const fs::path root = fs::temp_directory_path() / ("tidewell-art-test-" + std::to_string(getpid()));
    fs::remove_all(root);
    for (const char* run : {"a", "b"}) {
        std::string cmd = std::string("\"") + TIDEWELL_ART_BINARY + "\" --out \"" + (root / run).string() +
                          "\" --server \"" + (root / run / "server").string() + "\" --campaign \"" +
                          TIDEWELL_SOURCE_DIR + "/config/campaign.json\" --jobs " +
                          (run[0] == 'a' ? "1" : "4");
        for (const char* p : only)
            cmd += std::string(" --only ") + p;
        cmd += " > /dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    const char* files[] = {"assets/home/bt-play.png", "assets/BG.jpg",
                           "assets/BG@2x.jpg",        "assets/BG@4x.jpg",
                           "assets/BG@809x1280.jpg",  "assets/BG@595x942.jpg",
                           "sounds/bumper100.mp3",    "assets/home/bt-play@742x304.png",
                           "sounds/intro2.mp3"};
    for (const char* f : files) {
        const auto a = readAll(root / "a" / f);
        ASSERT_FALSE(a.empty()) << f;
        EXPECT_EQ(a, readAll(root / "b" / f)) << f;
        EXPECT_EQ(a, readAll(BUILD / f)) << f;
    }
    for (const char* f : {"uploads/winner/week2.png", "fbcdn/100000000000102.jpg"}) {
        const auto page = readAll(root / "a" / "server" / f);
        ASSERT_FALSE(page.empty()) << f;
        EXPECT_EQ(page, readAll(root / "b" / "server" / f)) << f;
        EXPECT_EQ(page, readAll(BUILD / "server-pictures" / f)) << f;
    }
    fs::remove_all(root);
}

class Sounds : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "dummy", 1); // decoding needs an open device, not a sound card
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
        ASSERT_TRUE(Mix_Init(MIX_INIT_MP3) & MIX_INIT_MP3) << Mix_GetError();
        ASSERT_EQ(Mix_OpenAudio(44100, AUDIO_S16SYS, 2, 1024), 0) << Mix_GetError();
        int channels = 0;
        Uint16 format = 0;
        Mix_QuerySpec(&rate, &format, &channels);
        frameBytes = channels * SDL_AUDIO_BITSIZE(format) / 8;
    }
    void TearDown() override {
        Mix_CloseAudio();
        Mix_Quit();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    struct Decoded {
        double seconds = 0;
        double crossingsPerSecond = 0; // of the left channel: a rough pitch
        int peak = 0;                  // the largest sample, either channel
        double onsetMs = -1;           // the first sample above AUDIBLE, either channel
    };
    // -50 dB under full scale: above the codec's faint hiss, below the first swing of any effect.
    static constexpr int AUDIBLE = 100;
    Decoded decode(const std::string& path) { return decoded(Mix_LoadWAV((BUILD / path).c_str()), path); }
    Decoded decode(const std::vector<unsigned char>& bytes, const std::string& what) {
        return decoded(Mix_LoadWAV_RW(SDL_RWFromConstMem(bytes.data(), int(bytes.size())), 1), what);
    }
    Decoded decoded(Mix_Chunk* c, const std::string& path) {
        EXPECT_NE(c, nullptr) << path << ": " << Mix_GetError();
        if (!c) return {};
        Decoded d;
        const size_t frames = c->alen / frameBytes;
        d.seconds = double(frames) / rate;
        const auto* s = reinterpret_cast<const int16_t*>(c->abuf);
        const int stride = frameBytes / 2;
        for (size_t i = 0; i < frames * stride; ++i)
            d.peak = std::max(d.peak, std::abs(int(s[i])));
        for (size_t i = 0; i < frames * stride; ++i)
            if (std::abs(int(s[i])) > AUDIBLE) {
                d.onsetMs = 1000.0 * double(i / stride) / rate;
                break;
            }
        // Only swings past a threshold count, so the encoder's hiss in a quiet tail does not.
        size_t crossings = 0;
        int sign = 0;
        for (size_t i = 0; i < frames; ++i) {
            const int v = s[i * stride], now = v > 300 ? 1 : v < -300 ? -1 : 0;
            if (now && now != sign) crossings += sign != 0, sign = now;
        }
        d.crossingsPerSecond = crossings / d.seconds;
        Mix_FreeChunk(c);
        return d;
    }
    int rate = 0, frameBytes = 4;
};

TEST_F(Sounds, EverySoundDecodesWithALengthThatFitsItsUse) {
    const struct {
        const char* path;
        double min, max; // seconds
    } sounds[] = {
        {"sounds/flipperSound.mp3", 0.1, 0.5}, {"sounds/bumper10.mp3", 0.2, 2},
        {"sounds/bumper20.mp3", 0.2, 2},       {"sounds/bumper50.mp3", 0.2, 2},
        {"sounds/bumper100.mp3", 0.2, 2},      {"sounds/bumper200.mp3", 0.2, 2},
        {"sounds/goal.mp3", 1.5, 4},           {"sounds/goal2.mp3", 1.5, 4},
        {"sounds/goal3.mp3", 1.5, 4},          {"sounds/hold.mp3", 0.4, 1.5},
        {"sounds/newball.mp3", 0.3, 1.5},      {"sounds/starttime.mp3", 0.5, 2.5},
        {"sounds/endtime.mp3", 1.5, 4},        {"sounds/background.mp3", 8, 16.1},
        {"sounds/intro1.mp3", 8, 16.1},        {"sounds/intro2.mp3", 8, 16.1},
    };
    for (const auto& s : sounds) {
        const Decoded d = decode(s.path);
        EXPECT_GE(d.seconds, s.min) << s.path;
        EXPECT_LE(d.seconds, s.max) << s.path;
    }
}

TEST_F(Sounds, IntroLayersLoopInStep) {
    // Played together and both looped, the two layers stay in step only if they last exactly as long.
    const double one = decode("sounds/intro1.mp3").seconds, two = decode("sounds/intro2.mp3").seconds;
    EXPECT_NEAR(one, two, 1.0 / rate);
}

// The game plays every sound at the default volume and the mixer adds them up, so whatever plays at
// once must fit under full scale at any alignment: the stage bed with any one effect, the two intro
// layers together. Past it, every hit over the music crackles.
TEST_F(Sounds, WhatPlaysTogetherStaysUnderFullScale) {
    auto peak = [&](const std::string& name) { return decode("sounds/" + name + ".mp3").peak; };
    std::vector<std::pair<std::string, int>> together = {
        {"intro1 + intro2", peak("intro1") + peak("intro2")}};
    for (const char* effect : {"flipperSound", "bumper10", "bumper20", "bumper50", "bumper100", "bumper200",
                               "goal", "goal2", "goal3", "hold", "newball", "starttime", "endtime"})
        together.emplace_back(std::string("background + ") + effect, peak("background") + peak(effect));
    for (const auto& [name, peaks] : together) {
        EXPECT_LT(peaks, 32767) << name;
        EXPECT_GT(peaks, 32767 / 3) << name << ": mastered too quietly";
    }
}

// The encoder's delay and padding are silence unless the file says how long they are: the LAME
// info tag in the first frame, which the mixer's decoder reads to cut them. Without it every effect
// starts late (the flipper click lags the press by a frame of video or more).
TEST_F(Sounds, EveryEffectSoundsWithinFiveMillisecondsOfItsStart) {
    for (const char* effect : {"flipperSound", "bumper10", "bumper20", "bumper50", "bumper100", "bumper200",
                               "goal", "goal2", "goal3", "hold", "newball", "starttime", "endtime"}) {
        SCOPED_TRACE(effect);
        const std::string path = std::string("sounds/") + effect + ".mp3";
        const Decoded d = decode(path);
        EXPECT_GE(d.onsetMs, 0) << "silent";
        EXPECT_LE(d.onsetMs, 5);

        // The first frame carries the tag, and it is what makes the difference.
        const std::vector<unsigned char> bytes = readAll(BUILD / path);
        const size_t frame = firstFrameLength(bytes);
        ASSERT_GT(frame, 0u) << "not an MPEG-1 layer III frame";
        const std::string first(bytes.begin(), bytes.begin() + long(frame));
        EXPECT_TRUE(first.find("Info") != std::string::npos || first.find("Xing") != std::string::npos);
        EXPECT_NE(first.find("LAME"), std::string::npos) << "no delay and padding for the decoder";
        const std::vector<unsigned char> untagged(bytes.begin() + long(frame), bytes.end());
        EXPECT_GT(decode(untagged, path + " without its tag").onsetMs, 5) << "the tag trims nothing";
    }
}

TEST_F(Sounds, BumpersRingHigherForHigherValues) {
    double previous = 0;
    for (int value : {10, 20, 50, 100, 200}) {
        const double pitch = decode("sounds/bumper" + std::to_string(value) + ".mp3").crossingsPerSecond;
        EXPECT_GT(pitch, previous) << "bumper" << value;
        previous = pitch;
    }
}

} // namespace
