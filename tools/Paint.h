#pragma once
// Drawing helpers shared by every picture: paths, gradients, soft light, blurred layers and the
// seeded noise that keeps the set the same on every build.
#include "Palette.h"

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <initializer_list>

struct Rect {
    double x = 0, y = 0, w = 0, h = 0;
    double cx() const { return x + w / 2; }
    double cy() const { return y + h / 2; }
    double right() const { return x + w; }
    double bottom() const { return y + h; }
    Rect inset(double d) const { return {x + d, y + d, w - 2 * d, h - 2 * d}; }
    Rect inset(double dx, double dy) const { return {x + dx, y + dy, w - 2 * dx, h - 2 * dy}; }
    Rect moved(double dx, double dy) const { return {x + dx, y + dy, w, h}; }
};

struct Stop {
    double at;
    Colour colour;
};

// splitmix64: its sequence is fixed by the seed on every compiler, unlike std:: distributions.
class Rng {
  public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    double range(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }

  private:
    uint64_t state_;
};

void setColour(cairo_t* cr, const Colour& c);
void roundedRect(cairo_t* cr, const Rect& r, double radius);
// A capsule: rounded ends of half the height.
void pill(cairo_t* cr, const Rect& r);
void setLinear(cairo_t* cr, double x0, double y0, double x1, double y1, std::initializer_list<Stop> stops);
void setRadial(cairo_t* cr, double cx, double cy, double r0, double r1, std::initializer_list<Stop> stops);
// A round spot of light fading to nothing at radius.
void glow(cairo_t* cr, double cx, double cy, double radius, const Colour& c);
// Draws with draw() into a layer, blurs the layer by radius (in the picture's units) and lays it
// down. bounds (user units) must hold everything draw() paints; the blur spreads past it.
void blurred(cairo_t* cr, const Rect& bounds, double radius, const std::function<void(cairo_t*)>& draw);
// A blurred copy of a path's fill, offset, as a soft shadow under it.
void softShadow(cairo_t* cr, const Rect& bounds, double radius, double dx, double dy, const Colour& c,
                const std::function<void(cairo_t*)>& path);
// A regular star or burst path with n points.
void starPath(cairo_t* cr, double cx, double cy, double outer, double inner, int points, double rotation);
// Rays of light from a centre: alternate wedges, alpha fading outwards.
void burst(cairo_t* cr, double cx, double cy, double radius, int rays, const Colour& c, double rotation);
