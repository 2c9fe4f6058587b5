#include "platform/render/Renderer.h"
#include "platform/render/RendererImpl.h"

#include "platform/core/Widgets.h"
#include "platform/render/Assets.h"
#include "platform/render/PictureCache.h"
#include "platform/render/Pixels.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace platform {

using namespace pixels;

namespace {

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

bool Renderer::Impl::visible(const Affine& m, float x0, float y0, float x1, float y1) const {
    return overlaps(quadOf(m, x0, y0, x1, y1).bounds(), clip);
}

void Renderer::Impl::needOf(const Affine& m, float w, float h, int& needW, int& needH) {
    needW = static_cast<int>(std::ceil(std::hypot(m.a, m.b) * w - NEED_SLACK));
    needH = static_cast<int>(std::ceil(std::hypot(m.c, m.d) * h - NEED_SLACK));
}

void Renderer::Impl::wantsOf(DisplayObject& o, const Affine& parent, float parentAlpha,
                             const SDL_Rect& within, std::vector<PictureWant>& out) const {
    if (o.gone() || !o.isVisible) return;
    const float alpha = parentAlpha * std::clamp(o.alpha, 0.f, 1.f);
    if (alpha <= 0) return;
    const Affine m = parent * o.localTransform();
    if (o.kind() == Kind::Image) {
        auto& img = static_cast<Image&>(o);
        const float w = img.width(), h = img.height();
        if (w <= 0 || h <= 0 || img.filePath.empty()) return;
        const float x0 = -img.anchorX * w, y0 = -img.anchorY * h;
        if (!overlaps(quadOf(m, x0, y0, x0 + w, y0 + h).bounds(), within)) return;
        PictureWant want{img.filePath, 0, 0};
        needOf(m, w, h, want.needW, want.needH);
        out.push_back(std::move(want));
        return;
    }
    if (o.kind() != Kind::Group) return;
    auto& g = static_cast<Group&>(o);
    SDL_Rect inner = within;
    if (g.clip) {
        const Rect2& r = *g.clip;
        SDL_Rect box = pixelRect(quadOf(m, r.x, r.y, r.x + r.w, r.y + r.h).bounds());
        if (!SDL_IntersectRect(&box, &within, &inner)) return;
    }
    for (auto& c : g.rawChildren())
        wantsOf(*c, m, alpha, inner, out);
}

void Renderer::Impl::drawNode(DisplayObject& o, const Affine& parent, float parentAlpha) {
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

void Renderer::Impl::drawGroup(Group& g, const Affine& m, float alpha) {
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
    if (g.mask) {
        if (drawing != Drawing::Direct || !drawMaskedDirect(g, m, alpha, inner))
            drawMasked(g, m, alpha, inner);
    } else {
        drawChildren(g, m, alpha);
    }
    setClip(saved);
}

void Renderer::Impl::drawChildren(Group& g, const Affine& m, float alpha) {
    for (auto& c : g.rawChildren())
        drawNode(*c, m, alpha);
}

void Renderer::Impl::drawImage(Image& img, const Affine& m, float alpha) {
    const float w = img.width(), h = img.height();
    if (w <= 0 || h <= 0 || img.filePath.empty()) return;
    const float x0 = -img.anchorX * w, y0 = -img.anchorY * h;
    if (!visible(m, x0, y0, x0 + w, y0 + h)) return;
    // Decoded no larger than it shows (the pixels it covers along each of its sides).
    int needW = 0, needH = 0;
    needOf(m, w, h, needW, needH);
    const Picture pixels = assets->picture(img.filePath, needW, needH);
    if (!pixels.pixels) return;
    drawSource(cache.picture(img.filePath, pixels), m, x0, y0, x0 + w, y0 + h, img.fill, alpha, true);
}

void Renderer::Impl::drawRect(RectShape& r, const Affine& m, float alpha) {
    const float w = r.width(), h = r.height();
    if (w <= 0 || h <= 0) return;
    const float x0 = -r.anchorX * w, y0 = -r.anchorY * h, x1 = x0 + w, y1 = y0 + h;
    fillQuad(m, x0, y0, x1, y1, r.fill, alpha);
    if (r.strokeWidth > 0 && r.stroke.a > 0) strokeBox(m, x0, y0, x1, y1, r.strokeWidth, r.stroke, alpha);
}

// Four bands inside the edge, so a stroked rect covers exactly its own box.
void Renderer::Impl::strokeBox(const Affine& m, float x0, float y0, float x1, float y1, float sw, Color c,
                               float alpha) {
    sw = std::min({sw, (x1 - x0) / 2, (y1 - y0) / 2});
    fillQuad(m, x0, y0, x1, y0 + sw, c, alpha);
    fillQuad(m, x0, y1 - sw, x1, y1, c, alpha);
    fillQuad(m, x0, y0 + sw, x0 + sw, y1 - sw, c, alpha);
    fillQuad(m, x1 - sw, y0 + sw, x1, y1 - sw, c, alpha);
}

void Renderer::Impl::drawText(Text& t, const Affine& m, float alpha) {
    const float w = t.width(), h = t.height();
    if (w <= 0 || h <= 0) return;
    const float x0 = -t.anchorX * w, y0 = -t.anchorY * h;
    if (!visible(m, x0, y0, x0 + w, y0 + h)) return;
    drawSource(cache.text(t, fit.scale), m, x0, y0, x0 + w, y0 + h, t.fill, alpha);
}

void Renderer::Impl::drawField(TextField& f, const Affine& m, float alpha) {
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
        drawSource(text, m, tx, ty, tx + tw, ty + th, placeholder ? FIELD_PLACEHOLDER : FIELD_TEXT, alpha);
    }
    if (f.focused()) {
        const float cx = tx + (placeholder ? 0 : tw);
        const float ch = std::min(h - 2 * FIELD_BORDER_W, f.fontSize * 1.2f);
        fillQuad(m, cx, y0 + (h - ch) / 2, cx + FIELD_CARET_W, y0 + (h + ch) / 2, FIELD_TEXT, alpha);
    }
    setClip(saved);
}

void Renderer::Impl::draw(Stage& stage) {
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
    std::vector<PictureWant> wants;
    wantsOf(stage.root(), screen, 1, clip, wants);
    assets->prefetch(wants);
    drawNode(stage.root(), screen, 1);
    SDL_RenderSetClipRect(sdl, nullptr);
    std::erase_if(plans, [&](const MaskPlan& p) { return p.frame != cache.frame(); });
    dropUnusedShades();
    cache.endFrame();
    assets->releaseIdle(PICTURE_KEEP_MS);
}

Renderer::Renderer(SDL_Renderer* sdl, Letterbox fit, int pixelW, int pixelH, Drawing drawing)
    : impl_(new Impl(sdl, drawing, fit, pixelW, pixelH)) {}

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

Renderer::Drawing Renderer::drawing() const {
    return impl_->drawing;
}

} // namespace platform
