#include "platform/render/PictureCache.h"

#include "platform/core/Widgets.h"
#include "platform/render/Fonts.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform {

using namespace pixels;

namespace {

// A transformed picture bigger than this many screens is drawn by SDL directly instead of being
// prepared (a picture zoomed far past the screen edge would take hundreds of megabytes).
constexpr int MAX_PREPARED_SCREENS = 4;

// A float's bits, for keys (std::bit_cast is not in every standard library the game builds with).
uint32_t bitsOf(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

uint64_t keyOf(Ref r) {
    return (static_cast<uint64_t>(r.slot) << 32) | r.gen;
}

} // namespace

size_t PictureCache::PreparedHash::operator()(const PreparedKey& k) const {
    uint64_t h = k.id * 0x9E3779B97F4A7C15ull;
    for (uint32_t v : k.l)
        h = (h ^ v) * 0x100000001B3ull;
    return static_cast<size_t>(h);
}

bool PictureCache::TextPicture::current(const Text& t) const {
    return ref == t.ref() && version == t.version() && wrapWidth == t.wrapWidth && align == t.align &&
           embossed == t.embossed;
}

PictureCache::PictureCache(SDL_Renderer* sdl, int pixelW, int pixelH)
    : sdl_(sdl), pixelW_(pixelW), pixelH_(pixelH) {}

PictureCache::~PictureCache() {
    for (auto& [k, p] : prepared_)
        release(p);
    for (auto& [k, p] : pictures_)
        release(p, false);
    for (auto& [k, t] : texts_)
        release(t.src, true);
    for (auto& [k, f] : fields_)
        release(f.src, true);
}

void PictureCache::release(Source& s, bool ownsSurface) {
    if (s.texture) SDL_DestroyTexture(s.texture);
    if (ownsSurface && s.surface) SDL_FreeSurface(s.surface);
    s = Source{};
}

void PictureCache::release(Prepared& p) {
    for (Variant& v : p.variants)
        SDL_DestroyTexture(v.tex);
    if (p.owns) SDL_FreeSurface(p.pixels);
    p = Prepared{};
}

PictureCache::Source PictureCache::sourceOf(SDL_Surface* s, bool opaque) {
    return Source{s ? nextSourceId_++ : 0, s, nullptr, opaque, 0, 0};
}

void PictureCache::beginFrame() {
    ++frame_;
    dropDeadTexts();
}

void PictureCache::endFrame() {
    dropUnused();
}

// Texts whose object is gone would otherwise keep their pictures for ever.
void PictureCache::dropDeadTexts() {
    auto& reg = ObjectRegistry::instance();
    for (auto it = texts_.begin(); it != texts_.end();) {
        if (reg.resolve(it->second.ref)) {
            ++it;
            continue;
        }
        release(it->second.src, true);
        it = texts_.erase(it);
    }
    for (auto it = fields_.begin(); it != fields_.end();) {
        if (reg.resolve(it->second.ref)) {
            ++it;
            continue;
        }
        release(it->second.src, true);
        it = fields_.erase(it);
    }
}

// Kept while drawn every frame; a moving object makes a new one per frame, and a fading one
// rewrites its copy in place. A picture's pixels belong to Assets, which may let them go once
// they are no longer drawn: its source goes with them.
void PictureCache::dropUnused() {
    for (auto it = pictures_.begin(); it != pictures_.end();) {
        if (it->second.frame == frame_) {
            ++it;
            continue;
        }
        release(it->second, false);
        it = pictures_.erase(it);
    }
    for (auto it = prepared_.begin(); it != prepared_.end();) {
        if (it->second.frame == frame_) {
            ++it;
            continue;
        }
        release(it->second);
        it = prepared_.erase(it);
    }
}

PictureCache::Source& PictureCache::picture(const std::string& file, const Picture& pixels) {
    Source& p = pictures_[file];
    if (p.decode != pixels.decode) { // first use, or decoded again since
        release(p, false);
        p = sourceOf(pixels.pixels, isOpaque(pixels.pixels));
        p.decode = pixels.decode;
    }
    p.frame = frame_;
    return p;
}

void PictureCache::forgetPictures() {
    for (auto& [file, p] : pictures_)
        release(p, false);
    pictures_.clear();
}

PictureCache::Source& PictureCache::text(const Text& t, float pixelScale) {
    TextPicture& p = texts_[keyOf(t.ref())];
    if (!p.current(t)) {
        release(p.src, true);
        p.ref = t.ref();
        p.version = t.version();
        p.wrapWidth = t.wrapWidth, p.align = t.align, p.embossed = t.embossed;
        p.src = sourceOf(Fonts::instance().render(t, pixelScale), false);
        ++textRenders_;
    }
    return p.src;
}

PictureCache::Source& PictureCache::field(const TextField& f, const std::string& shown, float pixelScale) {
    FieldPicture& p = fields_[keyOf(f.ref())];
    if (!(p.ref == f.ref()) || p.shown != shown || p.font != f.font || p.size != f.fontSize) {
        release(p.src, true);
        p.ref = f.ref();
        p.shown = shown;
        p.font = f.font;
        p.size = f.fontSize;
        p.src = sourceOf(Fonts::instance().renderLine(shown, f.font, f.fontSize, pixelScale), false);
        ++textRenders_;
    }
    return p.src;
}

SDL_Texture* PictureCache::baseTexture(Source& s) {
    if (!s.texture && s.surface) {
        s.texture = SDL_CreateTextureFromSurface(sdl_, s.surface);
        if (s.texture) SDL_SetTextureScaleMode(s.texture, SDL_ScaleModeLinear);
    }
    return s.texture;
}

// SDL's software renderer turns a picture with temporary surfaces on every draw, and its colour
// and alpha modulation is several times slower than a plain blend: both are done once here.
PictureCache::Prepared* PictureCache::prepare(Source& s, const Linear& L, bool unit) {
    const Linear key4 = unit ? Linear{{1, 0, 0, 1}} : L;
    PreparedKey key{s.id, {bitsOf(key4.l[0]), bitsOf(key4.l[1]), bitsOf(key4.l[2]), bitsOf(key4.l[3])}};
    auto it = prepared_.find(key);
    if (it != prepared_.end()) {
        it->second.frame = frame_;
        return &it->second;
    }
    if (unit) {
        SDL_Rect ink = s.opaque ? SDL_Rect{0, 0, s.surface->w, s.surface->h} : inkBounds(s.surface);
        return &prepared_.emplace(key, Prepared{s.surface, false, 0, 0, ink, s.opaque, frame_, {}})
                    .first->second;
    }
    const float sw = static_cast<float>(s.surface->w), sh = static_cast<float>(s.surface->h);
    float xs[4] = {0, L.l[0] * sw, L.l[2] * sh, L.l[0] * sw + L.l[2] * sh};
    float ys[4] = {0, L.l[1] * sw, L.l[3] * sh, L.l[1] * sw + L.l[3] * sh};
    const int ox = static_cast<int>(std::floor(*std::min_element(xs, xs + 4)));
    const int oy = static_cast<int>(std::floor(*std::min_element(ys, ys + 4)));
    const int w = static_cast<int>(std::ceil(*std::max_element(xs, xs + 4))) - ox;
    const int h = static_cast<int>(std::ceil(*std::max_element(ys, ys + 4))) - oy;
    if (w <= 0 || h <= 0 || static_cast<int64_t>(w) * h > int64_t{MAX_PREPARED_SCREENS} * pixelW_ * pixelH_)
        return nullptr;
    SDL_Surface* out = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!out) return nullptr;
    const bool opaque = resample(s.surface, L, ox, oy, w, h, static_cast<Uint8*>(out->pixels), out->pitch);
    const SDL_Rect ink = opaque ? SDL_Rect{0, 0, w, h} : inkBounds(out);
    return &prepared_.emplace(key, Prepared{out, true, ox, oy, ink, opaque, frame_, {}}).first->second;
}

SDL_Texture* PictureCache::variantOf(Prepared& p, Uint32 mod) {
    Variant* slot = nullptr;
    for (Variant& v : p.variants)
        if (v.mod == mod) {
            v.frame = frame_;
            return v.tex;
        }
    // A copy not drawn this frame is rewritten (a fade rewrites one copy per frame); a new copy
    // only when the picture shows in several tints at once.
    for (Variant& v : p.variants)
        if (v.frame != frame_ && (!slot || v.frame < slot->frame)) slot = &v;
    if (!slot) {
        SDL_Texture* t =
            SDL_CreateTexture(sdl_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, p.ink.w, p.ink.h);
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
    slot->frame = frame_;
    return slot->tex;
}

size_t PictureCache::textureCount() const {
    size_t n = 0;
    for (auto& [k, p] : prepared_)
        n += p.variants.size();
    for (auto& [k, p] : pictures_)
        n += p.texture ? 1 : 0;
    // Text pictures count with their kept pixels, which are what would pile up.
    for (auto& [k, t] : texts_)
        n += (t.src.surface ? 1 : 0) + (t.src.texture ? 1 : 0);
    for (auto& [k, f] : fields_)
        n += (f.src.surface ? 1 : 0) + (f.src.texture ? 1 : 0);
    return n;
}

} // namespace platform
