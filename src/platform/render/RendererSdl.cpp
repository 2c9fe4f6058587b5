// Drawing on SDL's renderer: filled quads (a plain rect when the transform keeps axes straight),
// pictures from the cache's prepared copies, and SDL's own turned copy for the rest.
#include "platform/render/Pixels.h"
#include "platform/render/RendererImpl.h"

#include <algorithm>
#include <cmath>

namespace platform {

using namespace pixels;

namespace {

constexpr float RAD_TO_DEG = 57.29577951308232f;
// A picture file drawn within a pixel of its own size is copied as it is too: the pictures drawn
// for a screen's size are whole pixels, the places they are drawn at are not.
constexpr float SNAP_PIXELS = 1;

} // namespace

Renderer::Impl::Impl(SDL_Renderer* s, Drawing d, Letterbox f, int w, int h)
    : sdl(s), drawing(d), fit(f), pixelW(w), pixelH(h), cache(s, w, h) {
    screen = Affine{fit.scale, 0, 0, fit.scale, fit.offsetX, fit.offsetY};
}

Renderer::Impl::~Impl() {
    if (band) SDL_DestroyTexture(band);
    if (layer) SDL_DestroyTexture(layer);
    for (Shade& sh : shades)
        SDL_DestroyTexture(sh.tex);
}

void Renderer::Impl::setClip(const SDL_Rect& r) {
    clip = r;
    SDL_RenderSetClipRect(sdl, &clip);
}

void Renderer::Impl::fillQuad(const Affine& m, float x0, float y0, float x1, float y1, Color c, float alpha) {
    const Uint8 a = toByte(c.a * alpha);
    if (a == 0) return;
    Quad q = quadOf(m, x0, y0, x1, y1);
    SDL_FRect b = q.bounds();
    if (!overlaps(b, clip)) return;
    SDL_Color col{toByte(c.r), toByte(c.g), toByte(c.b), a};
    SDL_SetRenderDrawBlendMode(sdl, a == 255 ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
    if (axisAligned(m)) {
        // The common case, and far cheaper than two triangles in the software renderer.
        SDL_SetRenderDrawColor(sdl, col.r, col.g, col.b, col.a);
        SDL_Rect r = pixelRect(b);
        if (r.w > 0 && r.h > 0) SDL_RenderFillRect(sdl, &r);
        return;
    }
    SDL_SetRenderDrawBlendMode(sdl, SDL_BLENDMODE_BLEND);
    SDL_Vertex v[4];
    for (int i = 0; i < 4; ++i)
        v[i] = SDL_Vertex{q.p[i], col, SDL_FPoint{0, 0}};
    static const int idx[6] = {0, 1, 2, 0, 2, 3};
    SDL_RenderGeometry(sdl, nullptr, v, 4, idx, 6);
}

// Draws a source stretched over the local box [x0,x1] x [y0,y1] under m, tinted.
void Renderer::Impl::drawSource(Source& s, const Affine& m, float x0, float y0, float x1, float y1,
                                Color tint, float alpha, bool snap) {
    if (!s.surface || s.surface->w <= 0 || s.surface->h <= 0) return;
    const Uint8 a = toByte(alpha * tint.a);
    if (a == 0) return;
    const float sw = static_cast<float>(s.surface->w), sh = static_cast<float>(s.surface->h);
    const float kx = (x1 - x0) / sw, ky = (y1 - y0) / sh;
    const Linear L{{m.a * kx, m.b * kx, m.c * ky, m.d * ky}};
    if (std::fabs(L.det()) < 1e-9f) return;
    const bool straight = std::fabs(L.l[1]) < UNIT_EPS && std::fabs(L.l[2]) < UNIT_EPS;
    const bool unit =
        straight && ((std::fabs(L.l[0] - 1) < UNIT_EPS && std::fabs(L.l[3] - 1) < UNIT_EPS) ||
                     (snap && L.l[0] > 0 && L.l[3] > 0 && std::fabs(L.l[0] - 1) * sw < SNAP_PIXELS &&
                      std::fabs(L.l[3] - 1) * sh < SNAP_PIXELS));
    if (drawing == Drawing::Direct) return drawDirect(s, m, x0, y0, x1, y1, tint, a, unit);
    const Vec2 o = m.apply({x0, y0}); // where texel (0, 0) lands
    const int px = static_cast<int>(std::lround(o.x)), py = static_cast<int>(std::lround(o.y));
    if (Prepared* p = cache.prepare(s, L, unit)) {
        const Uint32 mod =
            Uint32{a} << 24 | Uint32{toByte(tint.r)} << 16 | Uint32{toByte(tint.g)} << 8 | toByte(tint.b);
        if (p->ink.w <= 0 || p->ink.h <= 0) return; // nothing but transparent pixels
        if (SDL_Texture* tex = cache.variantOf(*p, mod)) {
            SDL_Rect dst{px + p->ox + p->ink.x, py + p->oy + p->ink.y, p->ink.w, p->ink.h};
            SDL_RenderCopy(sdl, tex, nullptr, &dst);
        }
        return;
    }
    if (SDL_Texture* t = cache.baseTexture(s)) {
        modulate(t, tint, a);
        drawTransformed(t, m, x0, y0, x1, y1);
    }
}

void Renderer::Impl::drawDirect(Source& s, const Affine& m, float x0, float y0, float x1, float y1,
                                Color tint, Uint8 a, bool unit) {
    SDL_Texture* t = cache.baseTexture(s);
    if (!t) return;
    Quad q = quadOf(m, x0, y0, x1, y1);
    if (unit) {
        // Texel for pixel, on whole pixels, as the prepared copies land: crisp, not smeared over two.
        const Vec2 o = m.apply({x0, y0});
        const float px = std::round(o.x), py = std::round(o.y);
        const float pw = static_cast<float>(s.surface->w), ph = static_cast<float>(s.surface->h);
        q.p[0] = {px, py}, q.p[1] = {px + pw, py}, q.p[2] = {px + pw, py + ph}, q.p[3] = {px, py + ph};
    }
    if (!overlaps(q.bounds(), clip)) return;
    // The tint rides on the corners; the texture's own modulation stays white for every draw.
    SDL_SetTextureColorMod(t, 255, 255, 255);
    SDL_SetTextureAlphaMod(t, 255);
    SDL_SetTextureBlendMode(t, s.opaque && a == 255 ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
    const SDL_Color col{toByte(tint.r), toByte(tint.g), toByte(tint.b), a};
    static const SDL_FPoint uv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    SDL_Vertex v[4];
    for (int i = 0; i < 4; ++i)
        v[i] = SDL_Vertex{q.p[i], col, uv[i]};
    static const int idx[6] = {0, 1, 2, 0, 2, 3};
    SDL_RenderGeometry(sdl, t, v, 4, idx, 6);
}

void Renderer::Impl::modulate(SDL_Texture* t, Color tint, Uint8 a) {
    SDL_SetTextureColorMod(t, toByte(tint.r), toByte(tint.g), toByte(tint.b));
    SDL_SetTextureAlphaMod(t, a);
    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
}

// SDL's own turned copy, for pictures too big to prepare (rotation and flips, no skew).
void Renderer::Impl::drawTransformed(SDL_Texture* tex, const Affine& m, float x0, float y0, float x1,
                                     float y1) {
    float sx = std::hypot(m.a, m.b);
    float det = m.a * m.d - m.b * m.c;
    if (sx <= 0 || std::fabs(det) <= 1e-12f) return;
    float sy = det / sx;
    float angle = std::atan2(m.b, m.a) * RAD_TO_DEG;
    // A flip plus a half turn is the other flip: keep the angle small.
    if (sy < 0 && std::fabs(angle) > 90) {
        angle += angle > 0 ? -180 : 180;
        sx = -sx;
        sy = -sy;
    }
    float X0 = sx * x0, X1 = sx * x1, Y0 = sy * y0, Y1 = sy * y1;
    int flip = SDL_FLIP_NONE;
    if (X1 < X0) std::swap(X0, X1), flip |= SDL_FLIP_HORIZONTAL;
    if (Y1 < Y0) std::swap(Y0, Y1), flip |= SDL_FLIP_VERTICAL;
    SDL_FRect dst{m.tx + X0, m.ty + Y0, X1 - X0, Y1 - Y0};
    if (dst.w <= 0 || dst.h <= 0) return;
    // Turns about the object's own origin (its anchor point).
    SDL_FPoint centre{-X0, -Y0};
    SDL_RenderCopyExF(sdl, tex, nullptr, &dst, angle, &centre, static_cast<SDL_RendererFlip>(flip));
}

} // namespace platform
