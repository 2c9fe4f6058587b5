#pragma once
// The renderer's picture caches: one source per picture file and per text, and each source
// prepared for the exact transform and tint it is drawn with, so that a frame is only plain 1:1
// copies. Belongs to one renderer (and its SDL renderer); used only inside src/platform.
#include "platform/core/Display.h"
#include "platform/render/Assets.h"
#include "platform/render/Pixels.h"

#include <SDL.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform {

class TextField;

class PictureCache {
  public:
    // Pixels to draw: a decoded picture or a rendered text. Ids are never reused (addresses are).
    struct Source {
        uint64_t id = 0;
        SDL_Surface* surface = nullptr;
        SDL_Texture* texture = nullptr; // SDL's own copy, only for pictures too big to prepare
        bool opaque = false;
        uint64_t decode = 0; // pictures: which decoding of the file
        uint64_t frame = 0;  // pictures: the last frame drawn
    };

    // A source scaled, turned and flipped for one exact transform, with its tinted or faded copies.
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

    // pixelW x pixelH: the screen, which bounds how large a prepared picture may get.
    PictureCache(SDL_Renderer* sdl, int pixelW, int pixelH);
    ~PictureCache();
    PictureCache(const PictureCache&) = delete;
    PictureCache& operator=(const PictureCache&) = delete;

    // A frame starts: texts whose object is gone are dropped. Ends: pictures and prepared copies
    // not drawn in it are dropped.
    void beginFrame();
    void endFrame();
    uint64_t frame() const { return frame_; }

    // The source of a picture file's pixels, drawn this frame (a new decoding is a new source).
    Source& picture(const std::string& file, const Picture& pixels);
    // Every picture source dropped (the pictures now come from another Assets).
    void forgetPictures();
    // The current picture of a text or a field's shown string, rendered again only when changed.
    Source& text(const Text& t, float pixelScale);
    Source& field(const TextField& f, const std::string& shown, float pixelScale);

    // The source prepared for the linear map L (unit: L is the identity within a rounding), or
    // nullptr when it would be too big to prepare.
    Prepared* prepare(Source& s, const pixels::Linear& L, bool unit);
    // The prepared pixels with a tint and alpha baked in, as a texture.
    SDL_Texture* variantOf(Prepared& p, Uint32 mod);
    // SDL's own copy of a source, for pictures too big to prepare.
    SDL_Texture* baseTexture(Source& s);

    size_t textureCount() const;
    uint64_t textRenders() const { return textRenders_; }

  private:
    struct PreparedKey {
        uint64_t id;
        uint32_t l[4];
        bool operator==(const PreparedKey&) const = default;
    };
    struct PreparedHash {
        size_t operator()(const PreparedKey& k) const;
    };
    struct TextPicture {
        Ref ref;
        uint64_t version = 0;
        // Public fields that change the picture without a new version.
        float wrapWidth = 0;
        TextAlign align = TextAlign::Left;
        bool embossed = false;
        Source src; // surface owned here; none for an empty text
        bool current(const Text& t) const;
    };
    struct FieldPicture {
        Ref ref;
        std::string shown, font;
        float size = 0;
        Source src;
    };

    static void release(Source& s, bool ownsSurface);
    static void release(Prepared& p);
    Source sourceOf(SDL_Surface* s, bool opaque);
    void dropDeadTexts();
    void dropUnused();

    SDL_Renderer* sdl_;
    int pixelW_, pixelH_;
    uint64_t frame_ = 0;
    uint64_t nextSourceId_ = 1;
    uint64_t textRenders_ = 0;
    std::unordered_map<std::string, Source> pictures_; // surfaces owned by Assets
    std::unordered_map<uint64_t, TextPicture> texts_;
    std::unordered_map<uint64_t, FieldPicture> fields_;
    std::unordered_map<PreparedKey, Prepared, PreparedHash> prepared_;
};

} // namespace platform
