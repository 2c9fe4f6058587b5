// A masked group: the mask resampled to the screen, the tiles where it shows less than whole
// (planned once while it stays put), and the screen under them mixed with what the group drew.
#include "platform/render/Assets.h"
#include "platform/render/Pixels.h"
#include "platform/render/RendererImpl.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace platform {

using namespace pixels;

Renderer::Impl::MaskOnScreen Renderer::Impl::maskOnScreen(const Group& g, const Affine& m) {
    const Group::Mask& mk = *g.mask;
    const Rect2& r = *g.clip;
    const float x0 = r.x + (r.w - mk.width) / 2, y0 = r.y + (r.h - mk.height) / 2;
    const int needW = static_cast<int>(std::ceil(std::hypot(m.a, m.b) * mk.width));
    const int needH = static_cast<int>(std::ceil(std::hypot(m.c, m.d) * mk.height));
    const Picture pixels = assets->picture(mk.file, needW, needH);
    if (!pixels.pixels || pixels.pixels->w <= 0 || pixels.pixels->h <= 0) return {};
    Source& src = cache.picture(mk.file, pixels);
    const float kx = mk.width / static_cast<float>(src.surface->w),
                ky = mk.height / static_cast<float>(src.surface->h);
    const Linear L{{m.a * kx, m.b * kx, m.c * ky, m.d * ky}};
    if (std::fabs(L.det()) < 1e-9f) return {};
    const bool unit = std::fabs(L.l[0] - 1) < UNIT_EPS && std::fabs(L.l[3] - 1) < UNIT_EPS &&
                      std::fabs(L.l[1]) < UNIT_EPS && std::fabs(L.l[2]) < UNIT_EPS;
    const Prepared* p = cache.prepare(src, L, unit);
    if (!p) return {};
    const Vec2 o = m.apply({x0, y0});
    return {p->pixels, src.id, static_cast<int>(std::lround(o.x)) + p->ox,
            static_cast<int>(std::lround(o.y)) + p->oy};
}

const std::vector<SDL_Rect>& Renderer::Impl::maskPlan(const MaskOnScreen& mask, const SDL_Rect& area) {
    for (MaskPlan& p : plans)
        if (p.source == mask.source && p.x == mask.x && p.y == mask.y && p.w == mask.pixels->w &&
            p.h == mask.pixels->h && SDL_RectEquals(&p.area, &area)) {
            p.frame = cache.frame();
            return p.rects;
        }
    MaskPlan p{mask.source, mask.x, mask.y, mask.pixels->w, mask.pixels->h, area, {}, cache.frame()};
    for (int ty = area.y; ty < area.y + area.h; ty += MASK_TILE) {
        const int th = std::min(MASK_TILE, area.y + area.h - ty);
        size_t run = SIZE_MAX; // the rect this row of tiles is adding to
        for (int tx = area.x; tx < area.x + area.w; tx += MASK_TILE) {
            const int tw = std::min(MASK_TILE, area.x + area.w - tx);
            bool whole = true;
            for (int y = ty; y < ty + th && whole; ++y)
                for (int x = tx; x < tx + tw && whole; ++x)
                    whole = mask.at(x, y) == 255;
            if (whole) {
                run = SIZE_MAX;
            } else if (run != SIZE_MAX) {
                p.rects[run].w += tw;
            } else {
                run = p.rects.size();
                p.rects.push_back({tx, ty, tw, th});
            }
        }
    }
    // A run under one just as wide joins it: a soft side edge is one tall strip.
    std::vector<SDL_Rect> joined;
    for (const SDL_Rect& r : p.rects) {
        auto above = std::find_if(joined.begin(), joined.end(), [&](const SDL_Rect& j) {
            return j.x == r.x && j.w == r.w && j.y + j.h == r.y;
        });
        if (above != joined.end())
            above->h += r.h;
        else
            joined.push_back(r);
    }
    p.rects = std::move(joined);
    plans.push_back(std::move(p));
    return plans.back().rects;
}

// SDL's software renderer has no blend mode that scales what is drawn by a mask, so the screen
// under the clip is read before and after the children draw, and where the mask does not show
// them whole (its soft edges, a few pixels each) the two are mixed by its brightness.
void Renderer::Impl::drawMasked(Group& g, const Affine& m, float alpha, const SDL_Rect& area) {
    const MaskOnScreen mask = maskOnScreen(g, m);
    if (!mask.pixels) return drawChildren(g, m, alpha); // a missing mask only clips
    const std::vector<SDL_Rect> rects = maskPlan(mask, area);
    std::vector<std::vector<Uint32>> under(rects.size());
    for (size_t i = 0; i < rects.size(); ++i) {
        under[i].resize(size_t(rects[i].w) * size_t(rects[i].h));
        SDL_RenderReadPixels(sdl, &rects[i], SDL_PIXELFORMAT_ARGB8888, under[i].data(), rects[i].w * 4);
    }
    drawChildren(g, m, alpha);
    std::vector<Uint32> over;
    for (size_t i = 0; i < rects.size(); ++i) {
        const SDL_Rect& b = rects[i];
        over.resize(size_t(b.w) * size_t(b.h));
        SDL_RenderReadPixels(sdl, &b, SDL_PIXELFORMAT_ARGB8888, over.data(), b.w * 4);
        for (int y = 0; y < b.h; ++y)
            for (int x = 0; x < b.w; ++x) {
                const size_t k = size_t(y) * size_t(b.w) + size_t(x);
                over[k] = mix(under[i][k], over[k], mask.at(b.x + x, b.y + y));
            }
        if (SDL_Texture* t = bandTexture(b.w, b.h)) {
            const SDL_Rect src{0, 0, b.w, b.h};
            SDL_UpdateTexture(t, &src, over.data(), b.w * 4);
            SDL_RenderCopy(sdl, t, &src, &b);
        }
    }
}

// under where v is 0, over where it is 255; the screen stays opaque.
Uint32 Renderer::Impl::mix(Uint32 under, Uint32 over, int v) {
    Uint32 out = 0xFF000000u;
    for (int shift : {16, 8, 0}) {
        const int a = int((under >> shift) & 0xFF), b = int((over >> shift) & 0xFF);
        out |= Uint32((a * (255 - v) + b * v + 127) / 255) << shift;
    }
    return out;
}

SDL_Texture* Renderer::Impl::bandTexture(int w, int h) {
    if (band && bandW >= w && bandH >= h) return band;
    if (band) SDL_DestroyTexture(band);
    bandW = std::max(w, bandW), bandH = std::max(h, bandH);
    band = SDL_CreateTexture(sdl, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, bandW, bandH);
    if (band) SDL_SetTextureBlendMode(band, SDL_BLENDMODE_NONE);
    return band;
}

} // namespace platform

namespace platform {

namespace {

// What the layer holds after the group drew into it over transparent black is premultiplied: laid
// over the screen as such. The shade keeps of the layer what the mask shows.
SDL_BlendMode overScreen() {
    return SDL_ComposeCustomBlendMode(SDL_BLENDFACTOR_ONE, SDL_BLENDFACTOR_ONE_MINUS_SRC_ALPHA,
                                      SDL_BLENDOPERATION_ADD, SDL_BLENDFACTOR_ONE,
                                      SDL_BLENDFACTOR_ONE_MINUS_SRC_ALPHA, SDL_BLENDOPERATION_ADD);
}
SDL_BlendMode byShade() {
    return SDL_ComposeCustomBlendMode(SDL_BLENDFACTOR_ZERO, SDL_BLENDFACTOR_SRC_ALPHA, SDL_BLENDOPERATION_ADD,
                                      SDL_BLENDFACTOR_ZERO, SDL_BLENDFACTOR_SRC_ALPHA,
                                      SDL_BLENDOPERATION_ADD);
}

} // namespace

// The same picture as drawMasked's mix: under the group the screen shows by (1 - shade x coverage),
// the group by the shade, with nothing read back from the screen (a read waits for the card).
bool Renderer::Impl::drawMaskedDirect(Group& g, const Affine& m, float alpha, const SDL_Rect& area) {
    const MaskOnScreen mask = maskOnScreen(g, m);
    if (!mask.pixels) return false; // drawMasked draws it unmasked, as ever
    SDL_Rect shown{};
    const SDL_Rect extent{mask.x, mask.y, mask.pixels->w, mask.pixels->h};
    if (!SDL_IntersectRect(&extent, &area, &shown)) return true; // the mask shows nothing of it here
    if (noLayer) return false;
    if (!layer) {
        layer = SDL_CreateTexture(sdl, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, pixelW, pixelH);
        if (layer && SDL_SetTextureBlendMode(layer, overScreen()) != 0) {
            SDL_DestroyTexture(layer);
            layer = nullptr;
        }
        if (!layer) {
            noLayer = true;
            return false;
        }
    }
    SDL_Texture* shade = shadeOf(mask);
    if (!shade || SDL_SetRenderTarget(sdl, layer) != 0) {
        noLayer = true;
        return false;
    }
    // Only the part that goes to the screen is cleared and laid over it: a band, not the screen.
    setClip(area);
    SDL_SetRenderDrawBlendMode(sdl, SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(sdl, 0, 0, 0, 0);
    SDL_RenderFillRect(sdl, &shown);
    drawChildren(g, m, alpha);
    setClip(area);
    const SDL_Rect whole{mask.x, mask.y, mask.pixels->w, mask.pixels->h};
    SDL_RenderCopy(sdl, shade, nullptr, &whole);
    SDL_SetRenderTarget(sdl, nullptr);
    setClip(area);
    SDL_RenderCopy(sdl, layer, &shown, &shown);
    return true;
}

SDL_Texture* Renderer::Impl::shadeOf(const MaskOnScreen& mask) {
    for (Shade& s : shades)
        if (s.source == mask.source && s.pixels == mask.pixels) {
            s.frame = cache.frame();
            return s.tex;
        }
    SDL_Surface* out =
        SDL_CreateRGBSurfaceWithFormat(0, mask.pixels->w, mask.pixels->h, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!out) return nullptr;
    for (int y = 0; y < out->h; ++y)
        for (int x = 0; x < out->w; ++x)
            static_cast<Uint32*>(out->pixels)[y * (out->pitch / 4) + x] =
                Uint32(mask.at(mask.x + x, mask.y + y)) << 24 | 0x00FFFFFFu;
    SDL_Texture* tex = SDL_CreateTextureFromSurface(sdl, out);
    SDL_FreeSurface(out);
    if (!tex) return nullptr;
    if (SDL_SetTextureBlendMode(tex, byShade()) != 0) {
        SDL_DestroyTexture(tex);
        return nullptr;
    }
    shades.push_back(Shade{mask.source, mask.pixels, tex, cache.frame()});
    return tex;
}

// A shade not used this frame goes: its resampled mask may be gone, and its memory reused.
void Renderer::Impl::dropUnusedShades() {
    std::erase_if(shades, [&](const Shade& s) {
        if (s.frame == cache.frame()) return false;
        SDL_DestroyTexture(s.tex);
        return true;
    });
}

} // namespace platform
