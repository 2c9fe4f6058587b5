// The renderer's pixel work: the fast path for pictures that are only scaled against the general
// resampler it stands in for.
#include "platform/render/Pixels.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace platform;
using namespace platform::pixels;

namespace {

struct SurfaceDeleter {
    void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using SurfacePtr = std::unique_ptr<SDL_Surface, SurfaceDeleter>;

// Smooth colour ramps under a soft round alpha edge, and a hard bar: what pictures hold.
SurfacePtr picture(int w, int h) {
    SurfacePtr s(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float dx = (x + 0.5f) / w - 0.5f, dy = (y + 0.5f) / h - 0.5f;
            const float r = std::sqrt(dx * dx + dy * dy);
            const Uint32 a = static_cast<Uint32>(std::clamp((0.5f - r) * 8, 0.f, 1.f) * 255);
            const Uint32 red = static_cast<Uint32>(255 * x / w), green = static_cast<Uint32>(255 * y / h);
            const Uint32 blue = (x > w / 3 && x < w / 2) ? 255 : 40;
            static_cast<Uint32*>(s->pixels)[y * (s->pitch / 4) + x] = a << 24 | red << 16 | green << 8 | blue;
        }
    return s;
}

// Where a map puts the picture: the same box the picture cache prepares.
struct Box {
    int ox, oy, w, h;
};
Box boxOf(const Linear& L, int sw, int sh) {
    const float xs[4] = {0, L.l[0] * sw, L.l[2] * sh, L.l[0] * sw + L.l[2] * sh};
    const float ys[4] = {0, L.l[1] * sw, L.l[3] * sh, L.l[1] * sw + L.l[3] * sh};
    const int ox = static_cast<int>(std::floor(*std::min_element(xs, xs + 4)));
    const int oy = static_cast<int>(std::floor(*std::min_element(ys, ys + 4)));
    return {ox, oy, static_cast<int>(std::ceil(*std::max_element(xs, xs + 4))) - ox,
            static_cast<int>(std::ceil(*std::max_element(ys, ys + 4))) - oy};
}

} // namespace

// A background shrunk to the screen, a button enlarged, a flipped flipper: the separable path
// gives what the general resampler gives, to within what two ways of filtering differ by.
TEST(Pixels, AScaledPictureComesOutAsTheGeneralResamplerMakesIt) {
    struct Case {
        const char* what;
        int sw, sh;
        float sx, sy;
    } cases[] = {
        {"shrunk to less than half", 200, 160, 0.41f, 0.41f},
        {"shrunk a little", 120, 90, 0.83f, 0.83f},
        {"enlarged", 40, 30, 1.7f, 1.7f},
        {"flipped across, shrunk", 120, 80, -0.6f, 0.6f},
        {"flipped upside down, enlarged", 30, 40, 1.5f, -1.5f},
        {"stretched one way only", 90, 60, 2.f, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SurfacePtr src = picture(c.sw, c.sh);
        const Linear L{{c.sx, 0, 0, c.sy}};
        const Box b = boxOf(L, c.sw, c.sh);
        std::vector<Uint32> fast(static_cast<size_t>(b.w * b.h)), general(fast.size());
        const bool fastOpaque =
            resample(src.get(), L, b.ox, b.oy, b.w, b.h, reinterpret_cast<Uint8*>(fast.data()), b.w * 4);
        const bool generalOpaque = resampleTurned(src.get(), L, b.ox, b.oy, b.w, b.h,
                                                  reinterpret_cast<Uint8*>(general.data()), b.w * 4);
        EXPECT_EQ(fastOpaque, generalOpaque);
        // Premultiplied channels, so a colour under no alpha counts for nothing.
        double sum = 0;
        int worst = 0;
        for (size_t i = 0; i < fast.size(); ++i)
            for (int shift : {24, 16, 8, 0}) {
                auto channel = [&](Uint32 p) {
                    const int v = (p >> shift) & 0xFF;
                    return shift == 24 ? v : v * static_cast<int>(p >> 24) / 255;
                };
                const int d = std::abs(channel(fast[i]) - channel(general[i]));
                sum += d;
                worst = std::max(worst, d);
            }
        EXPECT_LT(sum / (fast.size() * 4.0), 1.5);
        EXPECT_LE(worst, 48); // the hard bar's edges, filtered two ways
    }
}

TEST(Pixels, AnOpaquePictureScaledStaysOpaqueInsideAndItsCutEdgeIsHalfCovered) {
    // 51 texels at half size end in the middle of the 26th pixel.
    SurfacePtr src(SDL_CreateRGBSurfaceWithFormat(0, 51, 51, 32, SDL_PIXELFORMAT_ARGB8888));
    SDL_FillRect(src.get(), nullptr, 0xFF336699u);
    const Linear L{{0.5f, 0, 0, 0.5f}};
    std::vector<Uint32> out(26 * 26);
    const bool opaque = resample(src.get(), L, 0, 0, 26, 26, reinterpret_cast<Uint8*>(out.data()), 26 * 4);
    EXPECT_FALSE(opaque);
    auto at = [&](int x, int y) { return out[static_cast<size_t>(y * 26 + x)]; };
    EXPECT_EQ(at(0, 0), 0xFF336699u);
    EXPECT_EQ(at(12, 12), 0xFF336699u);
    EXPECT_NEAR(static_cast<int>(at(25, 12) >> 24), 128, 2);
    EXPECT_EQ(at(25, 12) & 0xFFFFFF, 0x336699u); // the colour itself, not darkened by the edge
    EXPECT_NEAR(static_cast<int>(at(25, 25) >> 24), 64, 2);
}
