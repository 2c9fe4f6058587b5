#include "platform/Renderer.h"

#include "platform/Assets.h"
#include "platform/Fonts.h"
#include "platform/Widgets.h"

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace platform {

namespace {

constexpr float RAD_TO_DEG = 57.29577951308232f;
// Below this a matrix entry counts as zero: the object is not turned.
constexpr float AXIS_EPS = 1e-5f;
// A picture whose pixels land this close to one screen pixel each is copied as it is.
constexpr float UNIT_EPS = 1e-4f;
// A transformed picture bigger than this many screens is drawn by SDL directly instead of being
// prepared (a picture zoomed far past the screen edge would take hundreds of megabytes).
constexpr int MAX_PREPARED_SCREENS = 4;

// Text field look: a white box, a thin grey border, dark text, a grey placeholder.
constexpr Color FIELD_BACK{1, 1, 1, 1};
constexpr Color FIELD_BORDER{0.6f, 0.6f, 0.6f, 1};
constexpr Color FIELD_TEXT{0.2f, 0.2f, 0.2f, 1};
constexpr Color FIELD_PLACEHOLDER{0.6f, 0.6f, 0.6f, 1};
constexpr float FIELD_PAD = 4;      // content units between the border and the text
constexpr float FIELD_BORDER_W = 1; // content units

Uint8 toByte(float v) {
    return static_cast<Uint8>(std::lround(std::clamp(v, 0.f, 1.f) * 255.f));
}

uint64_t keyOf(Ref r) {
    return (static_cast<uint64_t>(r.slot) << 32) | r.gen;
}

// Corners of a local box under a transform: top left, top right, bottom right, bottom left.
struct Quad {
    SDL_FPoint p[4];
    SDL_FRect bounds() const {
        float x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
        for (const SDL_FPoint& q : p) {
            x0 = std::min(x0, q.x), x1 = std::max(x1, q.x);
            y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
        }
        return {x0, y0, x1 - x0, y1 - y0};
    }
};

Quad quadOf(const Affine& m, float x0, float y0, float x1, float y1) {
    auto at = [&](float x, float y) {
        Vec2 v = m.apply({x, y});
        return SDL_FPoint{v.x, v.y};
    };
    return {{at(x0, y0), at(x1, y0), at(x1, y1), at(x0, y1)}};
}

bool axisAligned(const Affine& m) {
    return std::fabs(m.b) < AXIS_EPS && std::fabs(m.c) < AXIS_EPS;
}

// Pixel rectangle covered by a box, rounded the way the rasteriser fills pixel centres.
SDL_Rect pixelRect(const SDL_FRect& b) {
    int x0 = static_cast<int>(std::lround(b.x)), y0 = static_cast<int>(std::lround(b.y));
    int x1 = static_cast<int>(std::lround(b.x + b.w)), y1 = static_cast<int>(std::lround(b.y + b.h));
    return {x0, y0, x1 - x0, y1 - y0};
}

bool overlaps(const SDL_FRect& b, const SDL_Rect& clip) {
    return b.x < clip.x + clip.w && b.x + b.w > clip.x && b.y < clip.y + clip.h && b.y + b.h > clip.y;
}

bool isOpaque(SDL_Surface* s) {
    if (s->format->format != SDL_PIXELFORMAT_ARGB8888) return false;
    SDL_LockSurface(s);
    bool opaque = true;
    for (int y = 0; y < s->h && opaque; ++y) {
        const auto* row =
            reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(s->pixels) + y * s->pitch);
        for (int x = 0; x < s->w; ++x)
            if ((row[x] >> 24) != 0xFF) {
                opaque = false;
                break;
            }
    }
    SDL_UnlockSurface(s);
    return opaque;
}

// The smallest rectangle holding every pixel that is not fully transparent (empty if none): copying
// the transparent margins of a turned picture or of a tall text line costs as much as the ink.
SDL_Rect inkBounds(SDL_Surface* s) {
    int x0 = s->w, y0 = s->h, x1 = -1, y1 = -1;
    SDL_LockSurface(s);
    for (int y = 0; y < s->h; ++y) {
        const auto* row =
            reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(s->pixels) + y * s->pitch);
        int first = -1, last = -1;
        for (int x = 0; x < s->w; ++x)
            if (row[x] >> 24) {
                if (first < 0) first = x;
                last = x;
            }
        if (first < 0) continue;
        x0 = std::min(x0, first), x1 = std::max(x1, last);
        y0 = std::min(y0, y), y1 = y;
    }
    SDL_UnlockSurface(s);
    return x1 < 0 ? SDL_Rect{0, 0, 0, 0} : SDL_Rect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

// Texel (u, v) of the picture lands at pixel offset (L[0] u + L[2] v, L[1] u + L[3] v).
struct Linear {
    float l[4];
    float det() const { return l[0] * l[3] - l[2] * l[1]; }
};

// Resamples an ARGB picture through a linear map into out (w x h pixels whose first pixel sits at
// offset (ox, oy)). Bilinear in premultiplied alpha so edges do not darken, a few samples per pixel
// when shrinking, and edges antialiased by their distance to the pixel centre. True when every
// pixel came out opaque.
bool resample(SDL_Surface* src, const Linear& L, int ox, int oy, int w, int h, Uint8* out, int pitch) {
    const int sw = src->w, sh = src->h;
    const float a = L.l[0], b = L.l[1], c = L.l[2], d = L.l[3], det = L.det();
    const float ia = d / det, ib = -b / det, ic = -c / det, id = a / det; // pixel -> texel
    // Pixels per texel across the u and v edges, for the edge coverage.
    const float eu = std::fabs(det) / std::hypot(c, d), ev = std::fabs(det) / std::hypot(a, b);
    const int ns = std::clamp(
        static_cast<int>(std::ceil(std::max(std::hypot(ia, ib), std::hypot(ic, id)) - 0.01f)), 1, 4);
    const float inv = 1.f / static_cast<float>(ns * ns);
    SDL_LockSurface(src);
    const auto* base = static_cast<const Uint8*>(src->pixels);
    const int spitch = src->pitch;
    auto texel = [&](int x, int y) {
        x = std::clamp(x, 0, sw - 1), y = std::clamp(y, 0, sh - 1);
        return reinterpret_cast<const Uint32*>(base + y * spitch)[x];
    };
    bool opaque = true;
    for (int j = 0; j < h; ++j) {
        auto* row = reinterpret_cast<Uint32*>(out + j * pitch);
        const float py = static_cast<float>(oy + j) + 0.5f;
        for (int i = 0; i < w; ++i) {
            const float px = static_cast<float>(ox + i) + 0.5f;
            const float u = ia * px + ic * py, v = ib * px + id * py;
            auto edge = [](float dist) { return std::clamp(0.5f + dist, 0.f, 1.f); };
            const float cov = edge(u * eu) * edge((static_cast<float>(sw) - u) * eu) * edge(v * ev) *
                              edge((static_cast<float>(sh) - v) * ev);
            if (cov <= 0) {
                row[i] = 0;
                opaque = false;
                continue;
            }
            float A = 0, R = 0, G = 0, B = 0;
            for (int sy = 0; sy < ns; ++sy)
                for (int sx = 0; sx < ns; ++sx) {
                    const float qx =
                        static_cast<float>(ox + i) + (static_cast<float>(sx) + 0.5f) / static_cast<float>(ns);
                    const float qy =
                        static_cast<float>(oy + j) + (static_cast<float>(sy) + 0.5f) / static_cast<float>(ns);
                    const float fu = ia * qx + ic * qy - 0.5f, fv = ib * qx + id * qy - 0.5f;
                    const float fx = std::floor(fu), fy = std::floor(fv);
                    const float tx = fu - fx, ty = fv - fy;
                    const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
                    const Uint32 p[4] = {texel(x0, y0), texel(x0 + 1, y0), texel(x0, y0 + 1),
                                         texel(x0 + 1, y0 + 1)};
                    const float wt[4] = {(1 - tx) * (1 - ty), tx * (1 - ty), (1 - tx) * ty, tx * ty};
                    for (int k = 0; k < 4; ++k) {
                        const float pa = static_cast<float>(p[k] >> 24) * wt[k];
                        A += pa;
                        R += pa * static_cast<float>((p[k] >> 16) & 0xFF);
                        G += pa * static_cast<float>((p[k] >> 8) & 0xFF);
                        B += pa * static_cast<float>(p[k] & 0xFF);
                    }
                }
            if (A <= 0) {
                row[i] = 0;
                opaque = false;
                continue;
            }
            const Uint32 oa = static_cast<Uint32>(std::lround(std::min(255.f, A * inv * cov)));
            const float un = 1.f / A;
            const Uint32 r = static_cast<Uint32>(std::lround(std::min(255.f, R * un)));
            const Uint32 g = static_cast<Uint32>(std::lround(std::min(255.f, G * un)));
            const Uint32 bl = static_cast<Uint32>(std::lround(std::min(255.f, B * un)));
            row[i] = (oa << 24) | (r << 16) | (g << 8) | bl;
            opaque = opaque && oa == 255;
        }
    }
    SDL_UnlockSurface(src);
    return opaque;
}

} // namespace

struct Renderer::Impl {
    SDL_Renderer* sdl;
    Letterbox fit;
    int pixelW, pixelH;
    Affine screen; // content units to pixels
    SDL_Rect clip{};
    Assets* assets = nullptr;
    uint64_t assetsSerial = 0;
    uint64_t textRenders = 0;
    uint64_t frame = 0;
    uint64_t nextSourceId = 1;

    // Pixels to draw: a decoded picture or a rendered text. Ids are never reused (addresses are).
    struct Source {
        uint64_t id = 0;
        SDL_Surface* surface = nullptr;
        SDL_Texture* texture = nullptr; // SDL's own copy, only for pictures too big to prepare
        bool opaque = false;
    };
    std::unordered_map<std::string, Source> pictures; // surfaces owned by Assets
    struct TextPicture {
        Ref ref;
        uint64_t version = 0;
        // Public fields that change the picture without a new version.
        float wrapWidth = 0;
        TextAlign align = TextAlign::Left;
        bool embossed = false;
        Source src; // surface owned here; none for an empty text
        bool current(const Text& t) const {
            return ref == t.ref() && version == t.version() && wrapWidth == t.wrapWidth && align == t.align &&
                   embossed == t.embossed;
        }
    };
    std::unordered_map<uint64_t, TextPicture> texts;
    struct FieldPicture {
        Ref ref;
        std::string shown, font;
        float size = 0;
        Source src;
    };
    std::unordered_map<uint64_t, FieldPicture> fields;

    // A source already scaled, turned and flipped for one exact transform, and its tinted or faded
    // copies, so that a frame is only plain 1:1 copies: SDL's software renderer turns a picture
    // with temporary surfaces on every draw, and its colour and alpha modulation is several times
    // slower than a plain blend. Kept while drawn every frame; a moving object makes a new one per
    // frame, and a fading one rewrites its copy in place.
    struct PreparedKey {
        uint64_t id;
        uint32_t l[4];
        bool operator==(const PreparedKey&) const = default;
    };
    struct PreparedHash {
        size_t operator()(const PreparedKey& k) const {
            uint64_t h = k.id * 0x9E3779B97F4A7C15ull;
            for (uint32_t v : k.l)
                h = (h ^ v) * 0x100000001B3ull;
            return static_cast<size_t>(h);
        }
    };
    struct Variant {
        Uint32 mod = 0; // ARGB tint and alpha baked in
        SDL_Texture* tex = nullptr;
        uint64_t frame = 0;
    };
    struct Prepared {
        SDL_Surface* pixels = nullptr; // the source itself when untransformed
        bool owns = false;
        int ox = 0, oy = 0; // where pixel (0, 0) sits from texel (0, 0)
        SDL_Rect ink{};     // the part of pixels worth copying
        bool opaque = false;
        uint64_t frame = 0;
        std::vector<Variant> variants;
    };
    std::unordered_map<PreparedKey, Prepared, PreparedHash> prepared;

    Impl(SDL_Renderer* s, Letterbox f, int w, int h) : sdl(s), fit(f), pixelW(w), pixelH(h) {
        screen = Affine{fit.scale, 0, 0, fit.scale, fit.offsetX, fit.offsetY};
    }

    ~Impl() {
        for (auto& [k, p] : prepared)
            release(p);
        for (auto& [k, p] : pictures)
            release(p, false);
        for (auto& [k, t] : texts)
            release(t.src, true);
        for (auto& [k, f] : fields)
            release(f.src, true);
    }

    void release(Source& s, bool ownsSurface) {
        if (s.texture) SDL_DestroyTexture(s.texture);
        if (ownsSurface && s.surface) SDL_FreeSurface(s.surface);
        s = Source{};
    }

    static void release(Prepared& p) {
        for (Variant& v : p.variants)
            SDL_DestroyTexture(v.tex);
        if (p.owns) SDL_FreeSurface(p.pixels);
        p = Prepared{};
    }

    Source sourceOf(SDL_Surface* s, bool opaque) {
        return Source{s ? nextSourceId++ : 0, s, nullptr, opaque};
    }

    void setClip(const SDL_Rect& r) {
        clip = r;
        SDL_RenderSetClipRect(sdl, &clip);
    }

    // Texts whose object is gone would otherwise keep their pictures for ever.
    void dropDeadTexts() {
        auto& reg = ObjectRegistry::instance();
        for (auto it = texts.begin(); it != texts.end();) {
            if (reg.resolve(it->second.ref)) {
                ++it;
                continue;
            }
            release(it->second.src, true);
            it = texts.erase(it);
        }
        for (auto it = fields.begin(); it != fields.end();) {
            if (reg.resolve(it->second.ref)) {
                ++it;
                continue;
            }
            release(it->second.src, true);
            it = fields.erase(it);
        }
    }

    void dropUnusedPrepared() {
        for (auto it = prepared.begin(); it != prepared.end();) {
            if (it->second.frame == frame) {
                ++it;
                continue;
            }
            release(it->second);
            it = prepared.erase(it);
        }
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

    SDL_Texture* baseTexture(Source& s) {
        if (!s.texture && s.surface) {
            s.texture = SDL_CreateTextureFromSurface(sdl, s.surface);
            if (s.texture) SDL_SetTextureScaleMode(s.texture, SDL_ScaleModeLinear);
        }
        return s.texture;
    }

    Prepared* prepare(Source& s, const Linear& L, bool unit) {
        const Linear key4 = unit ? Linear{{1, 0, 0, 1}} : L;
        PreparedKey key{s.id,
                        {std::bit_cast<uint32_t>(key4.l[0]), std::bit_cast<uint32_t>(key4.l[1]),
                         std::bit_cast<uint32_t>(key4.l[2]), std::bit_cast<uint32_t>(key4.l[3])}};
        auto it = prepared.find(key);
        if (it != prepared.end()) {
            it->second.frame = frame;
            return &it->second;
        }
        if (unit) {
            SDL_Rect ink = s.opaque ? SDL_Rect{0, 0, s.surface->w, s.surface->h} : inkBounds(s.surface);
            return &prepared.emplace(key, Prepared{s.surface, false, 0, 0, ink, s.opaque, frame, {}})
                        .first->second;
        }
        const float sw = static_cast<float>(s.surface->w), sh = static_cast<float>(s.surface->h);
        float xs[4] = {0, L.l[0] * sw, L.l[2] * sh, L.l[0] * sw + L.l[2] * sh};
        float ys[4] = {0, L.l[1] * sw, L.l[3] * sh, L.l[1] * sw + L.l[3] * sh};
        const int ox = static_cast<int>(std::floor(*std::min_element(xs, xs + 4)));
        const int oy = static_cast<int>(std::floor(*std::min_element(ys, ys + 4)));
        const int w = static_cast<int>(std::ceil(*std::max_element(xs, xs + 4))) - ox;
        const int h = static_cast<int>(std::ceil(*std::max_element(ys, ys + 4))) - oy;
        if (w <= 0 || h <= 0 || static_cast<int64_t>(w) * h > int64_t{MAX_PREPARED_SCREENS} * pixelW * pixelH)
            return nullptr;
        SDL_Surface* out = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
        if (!out) return nullptr;
        const bool opaque =
            resample(s.surface, L, ox, oy, w, h, static_cast<Uint8*>(out->pixels), out->pitch);
        const SDL_Rect ink = opaque ? SDL_Rect{0, 0, w, h} : inkBounds(out);
        return &prepared.emplace(key, Prepared{out, true, ox, oy, ink, opaque, frame, {}}).first->second;
    }

    // The prepared pixels with a tint and alpha baked in, as a texture.
    SDL_Texture* variantOf(Prepared& p, Uint32 mod) {
        Variant* slot = nullptr;
        for (Variant& v : p.variants)
            if (v.mod == mod) {
                v.frame = frame;
                return v.tex;
            }
        // A copy not drawn this frame is rewritten (a fade rewrites one copy per frame); a new copy
        // only when the picture shows in several tints at once.
        for (Variant& v : p.variants)
            if (v.frame != frame && (!slot || v.frame < slot->frame)) slot = &v;
        if (!slot) {
            SDL_Texture* t = SDL_CreateTexture(sdl, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                               p.ink.w, p.ink.h);
            if (!t) return nullptr;
            p.variants.push_back(Variant{0, t, 0});
            slot = &p.variants.back();
        }
        void* pixels = nullptr;
        int pitch = 0;
        if (SDL_LockTexture(slot->tex, nullptr, &pixels, &pitch) != 0) return nullptr;
        bakeInto(p.pixels, p.ink, mod, static_cast<Uint8*>(pixels), pitch);
        SDL_UnlockTexture(slot->tex);
        const bool opaque = p.opaque && (mod >> 24) == 0xFF;
        // Blending an opaque picture changes nothing but costs a multiply per pixel.
        SDL_SetTextureBlendMode(slot->tex, opaque ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
        slot->mod = mod;
        slot->frame = frame;
        return slot->tex;
    }

    // Copies the part r of src into out with the tint and alpha multiplied in.
    static void bakeInto(SDL_Surface* src, const SDL_Rect& r, Uint32 mod, Uint8* out, int pitch) {
        SDL_LockSurface(src);
        auto rowOf = [&](int y) {
            return reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(src->pixels) +
                                                   (r.y + y) * src->pitch) +
                   r.x;
        };
        if (mod == 0xFFFFFFFFu) {
            for (int y = 0; y < r.h; ++y)
                std::memcpy(out + y * pitch, rowOf(y), static_cast<size_t>(r.w) * 4);
        } else {
            const Uint32 ma = mod >> 24, mr = (mod >> 16) & 0xFF, mg = (mod >> 8) & 0xFF, mb = mod & 0xFF;
            auto mul = [](Uint32 v, Uint32 m) { return (v * m + 127) / 255; };
            for (int y = 0; y < r.h; ++y) {
                const Uint32* s = rowOf(y);
                auto* d = reinterpret_cast<Uint32*>(out + y * pitch);
                for (int x = 0; x < r.w; ++x) {
                    const Uint32 p = s[x];
                    d[x] = mul(p >> 24, ma) << 24 | mul((p >> 16) & 0xFF, mr) << 16 |
                           mul((p >> 8) & 0xFF, mg) << 8 | mul(p & 0xFF, mb);
                }
            }
        }
        SDL_UnlockSurface(src);
    }

    // Draws a source stretched over the local box [x0,x1] x [y0,y1] under m, tinted.
    void drawSource(Source& s, const Affine& m, float x0, float y0, float x1, float y1, Color tint,
                    float alpha) {
        if (!s.surface || s.surface->w <= 0 || s.surface->h <= 0) return;
        const Uint8 a = toByte(alpha * tint.a);
        if (a == 0) return;
        const float kx = (x1 - x0) / static_cast<float>(s.surface->w),
                    ky = (y1 - y0) / static_cast<float>(s.surface->h);
        const Linear L{{m.a * kx, m.b * kx, m.c * ky, m.d * ky}};
        if (std::fabs(L.det()) < 1e-9f) return;
        const bool unit = std::fabs(L.l[0] - 1) < UNIT_EPS && std::fabs(L.l[3] - 1) < UNIT_EPS &&
                          std::fabs(L.l[1]) < UNIT_EPS && std::fabs(L.l[2]) < UNIT_EPS;
        const Vec2 o = m.apply({x0, y0}); // where texel (0, 0) lands
        const int px = static_cast<int>(std::lround(o.x)), py = static_cast<int>(std::lround(o.y));
        if (Prepared* p = prepare(s, L, unit)) {
            const Uint32 mod =
                Uint32{a} << 24 | Uint32{toByte(tint.r)} << 16 | Uint32{toByte(tint.g)} << 8 | toByte(tint.b);
            if (p->ink.w <= 0 || p->ink.h <= 0) return; // nothing but transparent pixels
            if (SDL_Texture* tex = variantOf(*p, mod)) {
                SDL_Rect dst{px + p->ox + p->ink.x, py + p->oy + p->ink.y, p->ink.w, p->ink.h};
                SDL_RenderCopy(sdl, tex, nullptr, &dst);
            }
            return;
        }
        if (SDL_Texture* t = baseTexture(s)) {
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
        for (auto& c : g.rawChildren())
            drawNode(*c, m, alpha);
        setClip(saved);
    }

    void drawImage(Image& img, const Affine& m, float alpha) {
        const float w = img.width(), h = img.height();
        if (w <= 0 || h <= 0 || img.filePath.empty()) return;
        const float x0 = -img.anchorX * w, y0 = -img.anchorY * h;
        if (!visible(m, x0, y0, x0 + w, y0 + h)) return;
        SDL_Surface* surf = assets->surface(img.filePath);
        if (!surf) return;
        Source& p = pictures[img.filePath];
        if (p.surface != surf) { // first use, or a file that has appeared since
            release(p, false);
            p = sourceOf(surf, isOpaque(surf));
        }
        drawSource(p, m, x0, y0, x0 + w, y0 + h, img.fill, alpha);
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
        TextPicture& p = texts[keyOf(t.ref())];
        if (!p.current(t)) {
            release(p.src, true);
            p.ref = t.ref();
            p.version = t.version();
            p.wrapWidth = t.wrapWidth, p.align = t.align, p.embossed = t.embossed;
            p.src = sourceOf(Fonts::instance().render(t, fit.scale), false);
            ++textRenders;
        }
        drawSource(p.src, m, x0, y0, x0 + w, y0 + h, t.fill, alpha);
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
        FieldPicture& p = fields[keyOf(f.ref())];
        if (!(p.ref == f.ref()) || p.shown != shown || p.font != f.font || p.size != f.fontSize) {
            release(p.src, true);
            p.ref = f.ref();
            p.shown = shown;
            p.font = f.font;
            p.size = f.fontSize;
            p.src = sourceOf(Fonts::instance().renderLine(shown, f.font, f.fontSize, fit.scale), false);
            ++textRenders;
        }

        // Text and caret stay inside the box however long the text gets.
        SDL_Rect box = pixelRect(quadOf(m, x0, y0, x1, y1).bounds()), inner;
        if (!SDL_IntersectRect(&box, &clip, &inner)) return;
        const SDL_Rect saved = clip;
        setClip(inner);
        float tw = 0;
        const float tx = x0 + FIELD_PAD;
        if (SDL_Surface* s = p.src.surface) {
            tw = static_cast<float>(s->w) / fit.scale;
            const float th = static_cast<float>(s->h) / fit.scale, ty = y0 + (h - th) / 2;
            drawSource(p.src, m, tx, ty, tx + tw, ty + th, placeholder ? FIELD_PLACEHOLDER : FIELD_TEXT,
                       alpha);
        }
        if (f.focused()) {
            const float cx = tx + (placeholder ? 0 : tw);
            const float ch = std::min(h - 2 * FIELD_BORDER_W, f.fontSize * 1.2f);
            fillQuad(m, cx, y0 + (h - ch) / 2, cx + 1, y0 + (h + ch) / 2, FIELD_TEXT, alpha);
        }
        setClip(saved);
    }

    void draw(Stage& stage) {
        ++frame;
        dropDeadTexts();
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
        dropUnusedPrepared();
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
        for (auto& [file, p] : impl_->pictures)
            impl_->release(p, false);
        impl_->pictures.clear();
        impl_->assetsSerial = assets.serial();
    }
    impl_->assets = &assets;
    impl_->draw(stage);
}

size_t Renderer::textureCount() const {
    size_t n = 0;
    for (auto& [k, p] : impl_->prepared)
        n += p.variants.size();
    for (auto& [k, p] : impl_->pictures)
        n += p.texture ? 1 : 0;
    // Text pictures count with their kept pixels, which are what would pile up.
    for (auto& [k, t] : impl_->texts)
        n += (t.src.surface ? 1 : 0) + (t.src.texture ? 1 : 0);
    for (auto& [k, f] : impl_->fields)
        n += (f.src.surface ? 1 : 0) + (f.src.texture ? 1 : 0);
    return n;
}

uint64_t Renderer::textRenders() const {
    return impl_->textRenders;
}

// ---------- headless ----------

HeadlessScreen::HeadlessScreen(int pixelW, int pixelH, Letterbox fit) {
    // Textures take the hint when they are made: pictures are scaled, so smoothly.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "1");
    pixelW = std::max(1, pixelW), pixelH = std::max(1, pixelH);
    surface_ = SDL_CreateRGBSurfaceWithFormat(0, pixelW, pixelH, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!surface_) {
        error_ = std::string("no screen surface: ") + SDL_GetError();
        return;
    }
    sdl_ = SDL_CreateSoftwareRenderer(surface_);
    if (!sdl_) {
        error_ = std::string("no software renderer: ") + SDL_GetError();
        return;
    }
    renderer_ = new Renderer(sdl_, fit, pixelW, pixelH);
}

HeadlessScreen::~HeadlessScreen() {
    delete renderer_;
    if (sdl_) SDL_DestroyRenderer(sdl_);
    if (surface_) SDL_FreeSurface(surface_);
}

void HeadlessScreen::draw(Stage& stage, Assets& assets) {
    if (!renderer_) return;
    renderer_->draw(stage, assets);
    SDL_RenderPresent(sdl_); // runs the queued commands into the surface
}

bool HeadlessScreen::savePng(const std::string& file) {
    if (!surface_) return false; // error() has said why since construction
    if (IMG_SavePNG(surface_, file.c_str()) != 0) {
        error_ = "cannot write " + file + ": " + IMG_GetError();
        return false;
    }
    error_.clear();
    return true;
}

} // namespace platform
