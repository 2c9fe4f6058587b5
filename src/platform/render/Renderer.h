#pragma once
// Draws the display tree into an SDL renderer whose output is the device's screen in pixels, the
// content area letterboxed into it. Textures are made once per picture and per text version
// (PictureCache), the pixel work is in Pixels.
#include "platform/core/Runtime.h"

#include <cstddef>
#include <cstdint>

struct SDL_Renderer;

namespace platform {

class Renderer {
  public:
    // Who turns, scales, tints and masks the pictures. Prepared: the processor, once per picture
    // and transform, since SDL's software renderer does all of it slowly on every draw. Direct:
    // the renderer itself on every draw, as a graphics card does for next to nothing; prepared
    // copies would only cost uploads.
    enum class Drawing { Prepared, Direct };
    Renderer(SDL_Renderer* sdl, Letterbox fit, int pixelW, int pixelH, Drawing drawing = Drawing::Prepared);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Clears to black and draws every shown object bottom to top (does not present).
    void draw(Stage& stage, Assets& assets);
    size_t textureCount() const;
    // How many text pictures were made so far (a text is drawn again only when it changes).
    uint64_t textRenders() const;
    Drawing drawing() const;

  private:
    struct Impl;
    Impl* impl_;
};

} // namespace platform
