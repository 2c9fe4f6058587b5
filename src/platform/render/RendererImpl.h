#pragma once
// The inside of Renderer, in three files: Renderer.cpp walks the display tree, RendererSdl.cpp
// draws quads and pictures on SDL's renderer, RendererMasks.cpp mixes a masked group's soft
// edges into the screen. Only they see it.
#include "platform/render/Assets.h"
#include "platform/render/PictureCache.h"
#include "platform/render/Renderer.h"

#include <SDL.h>

#include <cstdint>
#include <vector>

namespace platform {

// The tree walk: each shown object, bottom to top, with its transform, alpha and clip, drawn from
// the pictures the cache holds for it.
struct Renderer::Impl {

    using Source = PictureCache::Source;
    using Prepared = PictureCache::Prepared;

    SDL_Renderer* sdl;
    Drawing drawing;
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

    // Direct drawing's masks: the group drawn into a layer the size of the screen, multiplied there
    // by its mask's shade (white, the mask's brightness as alpha) and laid over the screen.
    SDL_Texture* layer = nullptr;
    bool noLayer = false; // the renderer refused it once: never asked again
    struct Shade {
        uint64_t source = 0;
        SDL_Surface* pixels = nullptr; // the resampled mask it was made from
        SDL_Texture* tex = nullptr;
        uint64_t frame = 0;
    };
    std::vector<Shade> shades;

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

    // A picture whose pixels land this close to one screen pixel each is copied as it is.
    static constexpr float UNIT_EPS = 1e-4f;

    // On SDL's renderer (RendererSdl.cpp).
    Impl(SDL_Renderer* s, Drawing d, Letterbox f, int w, int h);
    ~Impl();
    void setClip(const SDL_Rect& r);
    void fillQuad(const Affine& m, float x0, float y0, float x1, float y1, Color c, float alpha);
    // Draws a source stretched over the local box [x0,x1] x [y0,y1] under m, tinted.
    void drawSource(Source& s, const Affine& m, float x0, float y0, float x1, float y1, Color tint,
                    float alpha, bool snap = false);
    static void modulate(SDL_Texture* t, Color tint, Uint8 a);
    // SDL's own turned copy, for pictures too big to prepare (rotation and flips, no skew).
    void drawTransformed(SDL_Texture* tex, const Affine& m, float x0, float y0, float x1, float y1);
    // Direct drawing: the source's own texture on two triangles, the tint in their corners.
    void drawDirect(Source& s, const Affine& m, float x0, float y0, float x1, float y1, Color tint, Uint8 a,
                    bool unit);

    // The tree walk (Renderer.cpp).
    bool visible(const Affine& m, float x0, float y0, float x1, float y1) const;
    // The pictures the walk will draw and at what size, clipped as the walk clips; a picture that
    // is drawn at the size of its set's files is decoded whole, so the first frame of a screen can
    // decode them all at once.
    void wantsOf(DisplayObject& o, const Affine& parent, float parentAlpha, const SDL_Rect& within,
                 std::vector<PictureWant>& out) const;
    // The pixels a picture of w x h content units covers along each of its sides under m.
    static void needOf(const Affine& m, float w, float h, int& needW, int& needH);
    void drawNode(DisplayObject& o, const Affine& parent, float parentAlpha);
    void drawGroup(Group& g, const Affine& m, float alpha);
    void drawChildren(Group& g, const Affine& m, float alpha);
    void drawImage(Image& img, const Affine& m, float alpha);
    void drawRect(RectShape& r, const Affine& m, float alpha);
    // Four bands inside the edge, so a stroked rect covers exactly its own box.
    void strokeBox(const Affine& m, float x0, float y0, float x1, float y1, float sw, Color c, float alpha);
    void drawText(Text& t, const Affine& m, float alpha);
    void drawField(TextField& f, const Affine& m, float alpha);
    void draw(Stage& stage);

    // Masks (RendererMasks.cpp).
    MaskOnScreen maskOnScreen(const Group& g, const Affine& m);
    const std::vector<SDL_Rect>& maskPlan(const MaskOnScreen& mask, const SDL_Rect& area);
    // SDL's software renderer has no blend mode that scales what is drawn by a mask, so the screen
    // under the clip is read before and after the children draw, and where the mask does not show
    // them whole (its soft edges, a few pixels each) the two are mixed by its brightness.
    void drawMasked(Group& g, const Affine& m, float alpha, const SDL_Rect& area);
    // under where v is 0, over where it is 255; the screen stays opaque.
    static Uint32 mix(Uint32 under, Uint32 over, int v);
    SDL_Texture* bandTexture(int w, int h);
    // Direct drawing's masked group; false when the renderer cannot (no layer, no such blending),
    // having drawn nothing.
    bool drawMaskedDirect(Group& g, const Affine& m, float alpha, const SDL_Rect& area);
    SDL_Texture* shadeOf(const MaskOnScreen& mask);
    void dropUnusedShades();
};

} // namespace platform
