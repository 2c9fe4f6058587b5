#pragma once
// Font faces by name through fontconfig, asking for Thai coverage so that a face we do not have
// falls back to a Thai font; SDL_ttf with HarfBuzz shaping (script "Thai").
#include "platform/core/Display.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

struct SDL_Surface;
typedef struct _TTF_Font TTF_Font;

namespace platform {

class Fonts {
  public:
    static Fonts& instance();
    // Makes the display tree measure texts with these fonts at the screen's pixel scale.
    static void installTextMeasurer(float pixelScale);
    ~Fonts();

    // Where a named family that is not installed is drawn, instead of fontconfig's nearest regular
    // face: the faces asked for by name are bold Thai display faces, and of the TLWG families we
    // install Waree Bold comes nearest (a plain sans with firm, even digits). Generic names
    // ("sans-serif") stay fontconfig's choice. May be called at any time.
    static constexpr const char* MISSING_FACE = "Waree:bold";

    // The font file used for a face name (cached).
    std::string resolveFace(const std::string& face);
    // Size of the text's picture in content units when drawn at pixelScale pixels per unit.
    Vec2 measure(const Text& text, float pixelScale);
    // The text's picture in pixels (white text tinted by the renderer; caller frees it), or
    // nullptr for an empty text.
    SDL_Surface* render(const Text& text, float pixelScale);
    // Same for a bare string in a face and size (text fields).
    SDL_Surface* renderLine(const std::string& utf8, const std::string& face, float size, float pixelScale);
    // True when fonts accept a script for HarfBuzz shaping (SDL_ttf built with HarfBuzz).
    bool shaping();
    // The characters of the text that the font drawing it has no glyph for (line breaks and tabs
    // aside): what would show as an empty box. Every character when no font opens.
    std::vector<uint32_t> missingGlyphs(const Text& text, float pixelScale);

  private:
    struct Face {
        std::string file;  // empty: nothing found
        int index = 0;     // face inside a collection file
        bool thai = false; // covers the Thai block
    };
    struct Layout;
    Fonts();
    const Face& face(const std::string& name);
    TTF_Font* font(const std::string& face, int pixelSize);
    // The font for a string: the face itself, or the Thai fallback when the string needs Thai
    // and the face has none.
    TTF_Font* fontFor(const std::string& face, int pixelSize, const std::string& utf8);
    bool layout(const Text& text, float pixelScale, Layout& out);
    bool ready_ = false;
    bool shaping_ = false, shapingKnown_ = false;
    std::map<std::string, Face> faces_;
    std::map<std::pair<std::string, int>, TTF_Font*> fonts_; // (file, pixel size); nullptr: failed
};

} // namespace platform
