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
