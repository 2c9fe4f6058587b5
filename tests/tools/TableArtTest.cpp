// The table pictures coincide with the outlines the physics uses: every point well inside an
// outline is painted (solid objects opaquely), a flipper's picture ends where its outline does, and
// across the edge of every solid outline the picture changes visibly, so the player sees the wall
// exactly where the ball meets it. Lit pictures are checked where the stage places them.
#include "play/shapes/objectPictures.h"
#include "play/shapes/shapes.h"

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::filesystem::path BUILD = TIDEWELL_BUILD_DIR;
constexpr double UNIT = play::PICTURE_PIXELS_PER_UNIT;

using Polygon = std::vector<double>;

bool inPolygon(const Polygon& p, double x, double y) {
    bool in = false;
    const size_t n = p.size() / 2;
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const double xi = p[2 * i], yi = p[2 * i + 1], xj = p[2 * j], yj = p[2 * j + 1];
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
    }
    return in;
}

struct Outline {
    std::vector<Polygon> polygons;
    bool inside(double x, double y) const {
        for (const Polygon& p : polygons)
            if (inPolygon(p, x, y)) return true;
        return false;
    }
    // 1: the point and a ring of radius r around it are inside; -1: all outside; 0: near the edge.
    int side(double x, double y, double r) const {
        int in = 0, n = 0;
        for (int k = -1; k < 8; ++k, ++n) {
            const double a = k * M_PI / 4;
            in += inside(x + (k < 0 ? 0 : r * std::cos(a)), y + (k < 0 ? 0 : r * std::sin(a)));
        }
        return in == n ? 1 : in == 0 ? -1 : 0;
    }
};

Outline outline(const play::ShapeSet& set, const std::string& body) {
    Outline o;
    for (const auto& r : set.data.at(body))
        o.polygons.push_back(r.shape);
    return o;
}

struct Pixels {
    std::unique_ptr<SDL_Surface, void (*)(SDL_Surface*)> s{nullptr, SDL_FreeSurface};
    explicit Pixels(const std::filesystem::path& file) {
        SDL_Surface* raw = IMG_Load(file.c_str());
        if (!raw) return;
        s.reset(SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_ARGB8888, 0));
        SDL_FreeSurface(raw);
    }
    uint32_t at(int x, int y) const {
        return static_cast<const uint32_t*>(s->pixels)[y * (s->pitch / 4) + x];
    }
    // The colour as it shows over mid grey, so a clear pixel differs from a painted one.
    std::array<int, 3> shown(double x, double y) const {
        const uint32_t p = at(int(x), int(y));
        const int a = int(p >> 24);
        std::array<int, 3> c{};
        for (int k = 0; k < 3; ++k)
            c[size_t(k)] = (int((p >> (16 - 8 * k)) & 0xff) * a + 128 * (255 - a)) / 255;
        return c;
    }
};

struct Case {
    std::string picture;
    Outline shape;
    double cx, cy;     // where the outline's origin lies in the picture, pixels from its centre
    int minAlpha;      // at every point well inside the outline
    bool clearOutside; // nothing painted well outside it
    bool edgeContrast; // the picture changes across every edge of the outline
};

std::vector<Case> cases() {
    std::vector<Case> out;
    for (int stage = 1; stage <= 3; ++stage)
        out.push_back({"assets/game/background" + std::to_string(stage) + ".png",
                       outline(play::tableShapes(stage, 1), "pinballMachinePhysics"), 0, 0, 255, false,
                       true});
    for (const char* f : {"flipperleft", "flipperright", "flipperleft2", "flipperright2"})
        out.push_back({std::string("assets/game/") + f + ".png", outline(play::objectShapes(f, 1), f), 0, 0,
                       250, true, false});
    struct Kind {
        const play::ObjectPictures& pictures;
        int minAlpha;
        bool solid;
        bool litOverObject; // the lit picture shows the object in place (a figure's is shown away)
    };
    const Kind kinds[] = {
        {play::BUMPER_ONE_PICTURES, 250, true, true},     {play::BUMPER_TWO_PICTURES, 250, true, true},
        {play::BUMPER_FOUR_PICTURES, 250, true, false},   {play::BUMPER_THREE_PICTURES, 120, false, true},
        {play::PURPLE_BUMPER_PICTURES, 120, false, true}, {play::GOAL_PICTURES, 120, false, false},
        {play::HOLD_PICTURES, 250, false, true}};
    for (const Kind& k : kinds) {
        const Outline shape = outline(play::objectShapes(k.pictures.name, 1), k.pictures.name);
        out.push_back({k.pictures.image, shape, 0, 0, k.minAlpha, false, k.solid});
        if (k.litOverObject && std::string(k.pictures.onImage) != k.pictures.image)
            out.push_back({k.pictures.onImage, shape, -k.pictures.onOffset.x * UNIT,
                           -k.pictures.onOffset.y * UNIT, k.minAlpha, false, false});
    }
    return out;
}

TEST(TableArt, PicturesCoincideWithTheirOutlines) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.picture);
        Pixels px(BUILD / c.picture);
        ASSERT_TRUE(px.s) << IMG_GetError();
        const double ox = px.s->w / 2.0 + c.cx, oy = px.s->h / 2.0 + c.cy;
        int inside = 0, badInside = 0, badOutside = 0;
        for (int y = 0; y < px.s->h; ++y)
            for (int x = 0; x < px.s->w; ++x) {
                const int side = c.shape.side(x + 0.5 - ox, y + 0.5 - oy, 2.5);
                const int alpha = int(px.at(x, y) >> 24);
                if (side > 0) ++inside, badInside += alpha < c.minAlpha;
                if (side < 0 && c.clearOutside) badOutside += alpha != 0;
            }
        EXPECT_GT(inside, 0) << "the outline lies outside the picture";
        EXPECT_EQ(badInside, 0) << "of " << inside << " points inside the outline";
        EXPECT_EQ(badOutside, 0);
        if (!c.edgeContrast) continue;
        // Across the middle of each edge that bounds the union (not a seam between two pieces).
        int edges = 0, flat = 0;
        for (const Polygon& p : c.shape.polygons)
            for (size_t i = 0, n = p.size() / 2; i < n; ++i) {
                const double x1 = p[2 * i], y1 = p[2 * i + 1], x2 = p[2 * ((i + 1) % n)],
                             y2 = p[2 * ((i + 1) % n) + 1];
                const double len = std::hypot(x2 - x1, y2 - y1);
                if (len < 8) continue;
                const double mx = (x1 + x2) / 2, my = (y1 + y2) / 2, nx = (y2 - y1) / len,
                             ny = -(x2 - x1) / len;
                const double d = 2.5;
                const int a = c.shape.side(mx + nx * d, my + ny * d, 1.5),
                          b = c.shape.side(mx - nx * d, my - ny * d, 1.5);
                if (a * b != -1) continue;
                const double ax = ox + mx + nx * d, ay = oy + my + ny * d, bx = ox + mx - nx * d,
                             by = oy + my - ny * d;
                if (ax < 0 || ay < 0 || bx < 0 || by < 0 || ax >= px.s->w || bx >= px.s->w || ay >= px.s->h ||
                    by >= px.s->h)
                    continue;
                const auto ca = px.shown(ax, ay), cb = px.shown(bx, by);
                const int diff = std::abs(ca[0] - cb[0]) + std::abs(ca[1] - cb[1]) + std::abs(ca[2] - cb[2]);
                ++edges;
                flat += diff < 90;
            }
        EXPECT_GT(edges, 0);
        EXPECT_EQ(flat, 0) << "of " << edges << " edges show no change across them";
    }
}

} // namespace
