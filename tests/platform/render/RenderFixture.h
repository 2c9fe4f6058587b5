#pragma once
// Pixel fixtures of the rendering tests: pictures written for a test, the colours on a surface,
// and a headless screen of a chosen size.
#include "platform/core/Objects.h"
#include "platform/core/Runtime.h"
#include "platform/core/Widgets.h"
#include "platform/render/Assets.h"
#include "platform/render/Fonts.h"
#include "platform/render/Renderer.h"
#include "platform/window/HeadlessScreen.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace platform;
namespace fs = std::filesystem;

namespace render_testing {

using namespace platform;
namespace fs = std::filesystem;

struct Rgb {
    int r, g, b;
};
constexpr Rgb RED{255, 0, 0}, GREEN{0, 255, 0}, BLUE{0, 0, 255}, WHITE{255, 255, 255}, BLACK{0, 0, 0};

inline std::string fixtureDir(const std::string& name) {
    fs::path d = fs::temp_directory_path() / ("tidewell-render-" + name);
    fs::remove_all(d);
    fs::create_directories(d / "assets");
    return d.string();
}

// A picture with one colour per quadrant: red top left, green top right, blue bottom left, white
// bottom right, so every flip and turn shows.
inline void writeQuadrants(const std::string& file, int w, int h) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            Uint32 c =
                y < h / 2 ? (x < w / 2 ? 0xFFFF0000u : 0xFF00FF00u) : (x < w / 2 ? 0xFF0000FFu : 0xFFFFFFFFu);
            static_cast<Uint32*>(s->pixels)[y * (s->pitch / 4) + x] = c;
        }
    ASSERT_EQ(IMG_SavePNG(s, file.c_str()), 0) << IMG_GetError();
    SDL_FreeSurface(s);
}

inline Rgb pixelAt(SDL_Surface* s, int x, int y) {
    Uint32 p = static_cast<const Uint32*>(s->pixels)[y * (s->pitch / 4) + x];
    return {int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF)};
}

inline ::testing::AssertionResult near(Rgb got, Rgb want, int tolerance = 8) {
    if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
        std::abs(got.b - want.b) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << got.r << "," << got.g << "," << got.b << ") want ("
                                         << want.r << "," << want.g << "," << want.b << ")";
}

// Ink rows and columns of a rendered text (alpha above a half).
struct Ink {
    int top = 1 << 20, bottom = -1, left = 1 << 20, right = -1;
};
inline Ink inkOf(SDL_Surface* s) {
    Ink k;
    for (int y = 0; y < s->h; ++y)
        for (int x = 0; x < s->w; ++x)
            if ((static_cast<const Uint32*>(s->pixels)[y * (s->pitch / 4) + x] >> 24) > 128) {
                k.top = std::min(k.top, y), k.bottom = std::max(k.bottom, y);
                k.left = std::min(k.left, x), k.right = std::max(k.right, x);
            }
    return k;
}

// Both ways of drawing, for the tests that hold for either: what a graphics card draws directly
// must look as the processor's prepared copies do.
constexpr Renderer::Drawing BOTH_DRAWINGS[] = {Renderer::Drawing::Prepared, Renderer::Drawing::Direct};
inline const char* nameOf(Renderer::Drawing d) {
    return d == Renderer::Drawing::Direct ? "direct" : "prepared";
}

struct SurfaceDeleter {
    void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using SurfacePtr = std::unique_ptr<SDL_Surface, SurfaceDeleter>;

// A runtime on a screen of the given pixel size, with a headless screen to draw it.
struct Screen {
    std::unique_ptr<Runtime> rt;
    std::unique_ptr<HeadlessScreen> screen;
    Screen(int pixelW, int pixelH, float contentW, float contentH,
           const std::string& assetDir = "/nonexistent", std::vector<ImageSuffix> suffixes = {},
           Renderer::Drawing drawing = Renderer::Drawing::Prepared) {
        RuntimeOptions o;
        o.device = DeviceProfile{"test", "Win", "Test", pixelW, pixelH, "simulator"};
        o.contentWidth = contentW;
        o.contentHeight = contentH;
        o.headless = true;
        o.assetDir = assetDir;
        o.imageSuffixes = std::move(suffixes);
        rt = std::make_unique<Runtime>(o);
        screen = std::make_unique<HeadlessScreen>(pixelW, pixelH, rt->screenFit(), drawing);
    }
    Handle<Group> layer() const { return rt->stage().scenesLayer(); }
    SDL_Surface* draw() {
        rt->settle();
        screen->draw(rt->stage(), rt->assets());
        return screen->surface();
    }
    // The pixel under a content point.
    Rgb at(float cx, float cy) {
        Letterbox f = rt->screenFit();
        return pixelAt(screen->surface(), int(std::floor(f.offsetX + cx * f.scale)),
                       int(std::floor(f.offsetY + cy * f.scale)));
    }
    const Renderer& renderer() const { return *screen->renderer(); }
};

} // namespace render_testing
