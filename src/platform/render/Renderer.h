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
    Renderer(SDL_Renderer* sdl, Letterbox fit, int pixelW, int pixelH);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Clears to black and draws every shown object bottom to top (does not present).
    void draw(Stage& stage, Assets& assets);
    size_t textureCount() const;
    // How many text pictures were made so far (a text is drawn again only when it changes).
    uint64_t textRenders() const;

  private:
    struct Impl;
    Impl* impl_;
};

} // namespace platform
