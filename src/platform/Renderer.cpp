#include "platform/Renderer.h"

#include "platform/Assets.h"
#include "platform/PictureCache.h"
#include "platform/Pixels.h"
#include "platform/Widgets.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace platform {

using namespace pixels;

namespace {

constexpr float RAD_TO_DEG = 57.29577951308232f;
// A picture whose pixels land this close to one screen pixel each is copied as it is.
constexpr float UNIT_EPS = 1e-4f;
// A picture file drawn within a pixel of its own size is copied as it is too: the pictures drawn
// for a screen's size are whole pixels, the places they are drawn at are not.
constexpr float SNAP_PIXELS = 1;
// A size that comes out a hair over a whole number of pixels (float rounding) asks for that number.
constexpr float NEED_SLACK = 0.01f;
// A picture not drawn for this long (on the runtime's clock) gives its decoded pixels back: a
// screen left behind holds no memory, and a bumper's lit picture shown every few seconds stays.
constexpr double PICTURE_KEEP_MS = 3000;

// Text field look: a white box, a thin grey border, dark text, a grey placeholder.
constexpr Color FIELD_BACK{1, 1, 1, 1};
constexpr Color FIELD_BORDER{0.6f, 0.6f, 0.6f, 1};
constexpr Color FIELD_TEXT{0.2f, 0.2f, 0.2f, 1};
constexpr Color FIELD_PLACEHOLDER{0.6f, 0.6f, 0.6f, 1};
constexpr float FIELD_PAD = 4;      // content units between the border and the text
constexpr float FIELD_BORDER_W = 1; // content units
constexpr float FIELD_CARET_W = 1;  // content units

} // namespace

// The tree walk: each shown object, bottom to top, with its transform, alpha and clip, drawn from
// the pictures the cache holds for it.
struct Renderer::Impl {
    using Source = PictureCache::Source;
    using Prepared = PictureCache::Prepared;

    SDL_Renderer* sdl;
    Letterbox fit;
    int pixelW, pixelH;
    Affine screen; // content units to pixels
    SDL_Rect clip{};
    Assets* assets = nullptr;
    uint64_t assetsSerial = 0;
    PictureCache cache;
    // Where a mask leaves what is drawn less than whole, in tiles run together: kept while the
    // mask and the area stay where they are (scrolling moves only the content under them).
    struct MaskPlan {
        uint64_t source = 0;
        int x = 0, y = 0, w = 0, h = 0;
        SDL_Rect area{};
        std::vector<SDL_Rect> rects;
        uint64_t frame = 0;
    };
    static constexpr int MASK_TILE = 16;

    SDL_Texture* band = nullptr; // the mixed pixels of a masked group on their way to the screen
    int bandW = 0, bandH = 0;
    std::vector<MaskPlan> plans;

    Impl(SDL_Renderer* s, Letterbox f, int w, int h) : sdl(s), fit(f), pixelW(w), pixelH(h), cache(s, w, h) {
        screen = Affine{fit.scale, 0, 0, fit.scale, fit.offsetX, fit.offsetY};
    }
    ~Impl() {
        if (band) SDL_DestroyTexture(band);
    }

    void setClip(const SDL_Rect& r) {
        clip = r;
        SDL_RenderSetClipRect(sdl, &clip);
    }

    void fillQuad(const Affine& m, float x0, float y0, float x1, float y1, Color c, float alpha) {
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
    void drawSource(Source& s, const Affine& m, float x0, float y0, float x1, float y1, Color tint,
                    float alpha, bool snap = false) {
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

    static void modulate(SDL_Texture* t, Color tint, Uint8 a) {
        SDL_SetTextureColorMod(t, toByte(tint.r), toByte(tint.g), toByte(tint.b));
        SDL_SetTextureAlphaMod(t, a);
        SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
    }

    // SDL's own turned copy, for pictures too big to prepare (rotation and flips, no skew).
    void drawTransformed(SDL_Texture* tex, const Affine& m, float x0, float y0, float x1, float y1) {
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

    bool visible(const Affine& m, float x0, float y0, float x1, float y1) const {
        return overlaps(quadOf(m, x0, y0, x1, y1).bounds(), clip);
    }

    void drawNode(DisplayObject& o, const Affine& parent, float parentAlpha) {
        if (o.gone() || !o.isVisible) return;
        const float alpha = parentAlpha * std::clamp(o.alpha, 0.f, 1.f);
        if (alpha <= 0) return;
        const Affine m = parent * o.localTransform();
        switch (o.kind()) {
        case Kind::Group:
            drawGroup(static_cast<Group&>(o), m, alpha);
            break;
        case Kind::Image:
            drawImage(static_cast<Image&>(o), m, alpha);
            break;
        case Kind::Rect:
            drawRect(static_cast<RectShape&>(o), m, alpha);
            break;
        case Kind::Text:
            drawText(static_cast<Text&>(o), m, alpha);
            break;
        case Kind::Field:
            if (auto* f = dynamic_cast<TextField*>(&o)) drawField(*f, m, alpha);
            break;
        }
    }

    void drawGroup(Group& g, const Affine& m, float alpha) {
        if (!g.clip) {
            for (auto& c : g.rawChildren())
                drawNode(*c, m, alpha);
            return;
        }
        const Rect2& r = *g.clip;
        SDL_Rect box = pixelRect(quadOf(m, r.x, r.y, r.x + r.w, r.y + r.h).bounds());
        SDL_Rect inner;
        if (!SDL_IntersectRect(&box, &clip, &inner)) return; // nothing of it can show
        const SDL_Rect saved = clip;
        setClip(inner);
        if (g.mask)
            drawMasked(g, m, alpha, inner);
        else
            drawChildren(g, m, alpha);
        setClip(saved);
    }

    void drawChildren(Group& g, const Affine& m, float alpha) {
        for (auto& c : g.rawChildren())
            drawNode(*c, m, alpha);
    }

    // A group's mask on the screen: how much shows at each pixel, 0 to 255.
    struct MaskOnScreen {
        SDL_Surface* pixels = nullptr; // the mask resampled to the screen
        uint64_t source = 0;           // the mask picture's decoding
        int x = 0, y = 0;              // where its pixel (0, 0) lies
        int at(int px, int py) const {
            const int u = px - x, v = py - y;
            if (u < 0 || v < 0 || u >= pixels->w || v >= pixels->h) return 0; // nothing beyond it
            const Uint32 c = static_cast<const Uint32*>(pixels->pixels)[v * (pixels->pitch / 4) + u];
            const int luma =
                (int((c >> 16) & 0xFF) * 77 + int((c >> 8) & 0xFF) * 150 + int(c & 0xFF) * 29) >> 8;
            return luma * int(c >> 24) / 255;
        }
    };

    MaskOnScreen maskOnScreen(const Group& g, const Affine& m) {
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

    const std::vector<SDL_Rect>& maskPlan(const MaskOnScreen& mask, const SDL_Rect& area) {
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
    void drawMasked(Group& g, const Affine& m, float alpha, const SDL_Rect& area) {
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
    static Uint32 mix(Uint32 under, Uint32 over, int v) {
        Uint32 out = 0xFF000000u;
        for (int shift : {16, 8, 0}) {
            const int a = int((under >> shift) & 0xFF), b = int((over >> shift) & 0xFF);
            out |= Uint32((a * (255 - v) + b * v + 127) / 255) << shift;
        }
        return out;
    }

    SDL_Texture* bandTexture(int w, int h) {
        if (band && bandW >= w && bandH >= h) return band;
        if (band) SDL_DestroyTexture(band);
        bandW = std::max(w, bandW), bandH = std::max(h, bandH);
        band = SDL_CreateTexture(sdl, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, bandW, bandH);
        if (band) SDL_SetTextureBlendMode(band, SDL_BLENDMODE_NONE);
        return band;
    }

    void drawImage(Image& img, const Affine& m, float alpha) {
        const float w = img.width(), h = img.height();
        if (w <= 0 || h <= 0 || img.filePath.empty()) return;
        const float x0 = -img.anchorX * w, y0 = -img.anchorY * h;
        if (!visible(m, x0, y0, x0 + w, y0 + h)) return;
        // Decoded no larger than it shows (the pixels it covers along each of its sides).
        const int needW = static_cast<int>(std::ceil(std::hypot(m.a, m.b) * w - NEED_SLACK));
        const int needH = static_cast<int>(std::ceil(std::hypot(m.c, m.d) * h - NEED_SLACK));
        const Picture pixels = assets->picture(img.filePath, needW, needH);
        if (!pixels.pixels) return;
        drawSource(cache.picture(img.filePath, pixels), m, x0, y0, x0 + w, y0 + h, img.fill, alpha, true);
    }

    void drawRect(RectShape& r, const Affine& m, float alpha) {
        const float w = r.width(), h = r.height();
        if (w <= 0 || h <= 0) return;
        const float x0 = -r.anchorX * w, y0 = -r.anchorY * h, x1 = x0 + w, y1 = y0 + h;
        fillQuad(m, x0, y0, x1, y1, r.fill, alpha);
        if (r.strokeWidth > 0 && r.stroke.a > 0) strokeBox(m, x0, y0, x1, y1, r.strokeWidth, r.stroke, alpha);
    }

    // Four bands inside the edge, so a stroked rect covers exactly its own box.
    void strokeBox(const Affine& m, float x0, float y0, float x1, float y1, float sw, Color c, float alpha) {
        sw = std::min({sw, (x1 - x0) / 2, (y1 - y0) / 2});
        fillQuad(m, x0, y0, x1, y0 + sw, c, alpha);
        fillQuad(m, x0, y1 - sw, x1, y1, c, alpha);
        fillQuad(m, x0, y0 + sw, x0 + sw, y1 - sw, c, alpha);
        fillQuad(m, x1 - sw, y0 + sw, x1, y1 - sw, c, alpha);
    }

    void drawText(Text& t, const Affine& m, float alpha) {
        const float w = t.width(), h = t.height();
        if (w <= 0 || h <= 0) return;
        const float x0 = -t.anchorX * w, y0 = -t.anchorY * h;
        if (!visible(m, x0, y0, x0 + w, y0 + h)) return;
        drawSource(cache.text(t, fit.scale), m, x0, y0, x0 + w, y0 + h, t.fill, alpha);
    }

    void drawField(TextField& f, const Affine& m, float alpha) {
        const float w = f.width(), h = f.height();
        if (w <= 0 || h <= 0) return;
        const float x0 = -f.anchorX * w, y0 = -f.anchorY * h, x1 = x0 + w, y1 = y0 + h;
        if (!visible(m, x0, y0, x1, y1)) return;
        fillQuad(m, x0, y0, x1, y1, FIELD_BACK, alpha);
        strokeBox(m, x0, y0, x1, y1, FIELD_BORDER_W, FIELD_BORDER, alpha);

        const bool placeholder = f.text().empty();
        const std::string& shown = placeholder ? f.placeholder : f.text();
        Source& text = cache.field(f, shown, fit.scale);

        // Text and caret stay inside the box's padding however long the text gets.
        const auto area = quadOf(m, x0 + FIELD_PAD, y0 + FIELD_BORDER_W, x1 - FIELD_PAD, y1 - FIELD_BORDER_W);
        SDL_Rect box = pixelRect(area.bounds()), inner;
        if (!SDL_IntersectRect(&box, &clip, &inner)) return;
        const SDL_Rect saved = clip;
        setClip(inner);
        float tw = 0, tx = x0 + FIELD_PAD;
        if (SDL_Surface* s = text.surface) {
            tw = static_cast<float>(s->w) / fit.scale;
            // The caret is always at the end: while editing, a text longer than the box slides
            // left so the caret and the last characters stay in view. Left alone, it shows its
            // start again.
            if (f.focused() && !placeholder) tx -= std::max(0.f, tw + FIELD_CARET_W - (w - 2 * FIELD_PAD));
            const float th = static_cast<float>(s->h) / fit.scale, ty = y0 + (h - th) / 2;
            drawSource(text, m, tx, ty, tx + tw, ty + th, placeholder ? FIELD_PLACEHOLDER : FIELD_TEXT,
                       alpha);
        }
        if (f.focused()) {
            const float cx = tx + (placeholder ? 0 : tw);
            const float ch = std::min(h - 2 * FIELD_BORDER_W, f.fontSize * 1.2f);
            fillQuad(m, cx, y0 + (h - ch) / 2, cx + FIELD_CARET_W, y0 + (h + ch) / 2, FIELD_TEXT, alpha);
        }
        setClip(saved);
    }

    void draw(Stage& stage) {
        cache.beginFrame();
        SDL_RenderSetClipRect(sdl, nullptr);
        SDL_SetRenderDrawBlendMode(sdl, SDL_BLENDMODE_NONE);
        SDL_SetRenderDrawColor(sdl, 0, 0, 0, 255);
        SDL_RenderClear(sdl);
        clip = SDL_Rect{0, 0, pixelW, pixelH};
        const Color& bg = stage.background;
        if (bg.a > 0 && (bg.r > 0 || bg.g > 0 || bg.b > 0)) {
            // Over the black, so the screen itself stays opaque.
            const float a = std::clamp(bg.a, 0.f, 1.f);
            SDL_SetRenderDrawColor(sdl, toByte(bg.r * a), toByte(bg.g * a), toByte(bg.b * a), 255);
            SDL_Rect area =
                pixelRect({fit.offsetX, fit.offsetY, stage.width * fit.scale, stage.height * fit.scale});
            SDL_RenderFillRect(sdl, &area);
        }
        setClip(clip);
        drawNode(stage.root(), screen, 1);
        SDL_RenderSetClipRect(sdl, nullptr);
        std::erase_if(plans, [&](const MaskPlan& p) { return p.frame != cache.frame(); });
        cache.endFrame();
        assets->releaseIdle(PICTURE_KEEP_MS);
    }
};

Renderer::Renderer(SDL_Renderer* sdl, Letterbox fit, int pixelW, int pixelH)
    : impl_(new Impl(sdl, fit, pixelW, pixelH)) {}

Renderer::~Renderer() {
    delete impl_;
}

void Renderer::draw(Stage& stage, Assets& assets) {
    if (assets.serial() != impl_->assetsSerial) {
        // Another runtime's pictures: the same file names may hold other pixels now.
        impl_->cache.forgetPictures();
        impl_->assetsSerial = assets.serial();
    }
    impl_->assets = &assets;
    impl_->draw(stage);
}

size_t Renderer::textureCount() const {
    return impl_->cache.textureCount();
}

uint64_t Renderer::textRenders() const {
    return impl_->cache.textRenders();
}

} // namespace platform
