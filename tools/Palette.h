#pragma once
// The Moravel night-stadium palette. Every picture takes its colours from here, so the whole set
// reads as one campaign: deep navy sky, electric cyan light, Moravel gold, floodlit pitch green.
#include <cstdint>

struct Colour {
    double r = 0, g = 0, b = 0, a = 1;
    constexpr Colour withAlpha(double alpha) const { return {r, g, b, alpha}; }
    // Mixes towards another colour; t = 0 keeps this one.
    constexpr Colour mix(const Colour& o, double t) const {
        return {r + (o.r - r) * t, g + (o.g - g) * t, b + (o.b - b) * t, a + (o.a - a) * t};
    }
};

constexpr Colour hex(uint32_t rgb, double a = 1) {
    return {((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0, a};
}

namespace pal {
inline constexpr Colour NIGHT = hex(0x040820);      // the sky at the top of the screen
inline constexpr Colour INK = hex(0x061033);        // outlines of labels
inline constexpr Colour NAVY = hex(0x0A1A4F);       // panels, dark text on gold
inline constexpr Colour ROYAL = hex(0x1640A8);      // button faces
inline constexpr Colour BLUE = hex(0x2A6BEA);       // lit button faces
inline constexpr Colour CYAN = hex(0x22E4FF);       // floodlight and rim light
inline constexpr Colour CYAN_DEEP = hex(0x0094C6);  // cyan in shadow
inline constexpr Colour ICE = hex(0xE8FBFF);        // near-white highlights
inline constexpr Colour GOLD = hex(0xFFC629);       // Moravel gold
inline constexpr Colour GOLD_LIGHT = hex(0xFFEBA3); // gold in the light
inline constexpr Colour GOLD_DEEP = hex(0xD9860B);  // gold in shadow
inline constexpr Colour BRONZE = hex(0x8A4E04);     // the underside of gold buttons
inline constexpr Colour PITCH = hex(0x1E9A4A);      // floodlit grass
inline constexpr Colour PITCH_DARK = hex(0x0B5128); // grass at the edges of the light
inline constexpr Colour CORAL = hex(0xFF4B5C);      // warnings: close, time up, game over
inline constexpr Colour CORAL_DEEP = hex(0xB3142E);
inline constexpr Colour WHITE = hex(0xFFFFFF);
inline constexpr Colour BLACK = hex(0x000000);
inline constexpr Colour CLEAR = hex(0x000000, 0);
} // namespace pal
