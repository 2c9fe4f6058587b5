#pragma once
// The renderer's pure pixel work: boxes under a transform, rounding to pixels, the opaque and inked
// parts of a picture, resampling through a linear map and baking a tint in. No renderer, no cache:
// plain functions of their arguments. Used only inside src/platform.
#include "platform/core/Display.h"

#include <SDL.h>

namespace platform::pixels {

// Colour channel in [0, 1] to a byte.
Uint8 toByte(float v);

// Corners of a local box under a transform: top left, top right, bottom right, bottom left.
struct Quad {
    SDL_FPoint p[4];
    SDL_FRect bounds() const;
};
Quad quadOf(const Affine& m, float x0, float y0, float x1, float y1);

// True when the transform neither turns nor skews.
bool axisAligned(const Affine& m);

// Pixel rectangle covered by a box, rounded the way the rasteriser fills pixel centres.
SDL_Rect pixelRect(const SDL_FRect& b);
bool overlaps(const SDL_FRect& b, const SDL_Rect& clip);

// True when an ARGB8888 surface has no pixel that is not fully opaque (false for other formats).
bool isOpaque(SDL_Surface* s);

// The smallest rectangle holding every pixel that is not fully transparent (empty if none).
SDL_Rect inkBounds(SDL_Surface* s);

// Texel (u, v) of the picture lands at pixel offset (L[0] u + L[2] v, L[1] u + L[3] v).
struct Linear {
    float l[4];
    float det() const { return l[0] * l[3] - l[2] * l[1]; }
};

// Resamples an ARGB picture through a linear map into out (w x h pixels whose first pixel sits at
// offset (ox, oy)), in premultiplied alpha so edges do not darken, the picture's edges antialiased
// by their distance to the pixel centre. True when every pixel came out opaque. A map that only
// scales or flips takes a separable path; resampleTurned is the general one.
bool resample(SDL_Surface* src, const Linear& L, int ox, int oy, int w, int h, Uint8* out, int pitch);
bool resampleTurned(SDL_Surface* src, const Linear& L, int ox, int oy, int w, int h, Uint8* out, int pitch);

// Copies the part r of src into out with the ARGB tint and alpha mod multiplied in.
void bakeInto(SDL_Surface* src, const SDL_Rect& r, Uint32 mod, Uint8* out, int pitch);

} // namespace platform::pixels
