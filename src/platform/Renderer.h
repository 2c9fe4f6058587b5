#pragma once
// Draws the display tree into an SDL renderer whose output is the device's screen in pixels, the
// content area letterboxed into it. Textures are made once per picture and per text version.
#include "platform/Runtime.h"

#include <cstdint>
#include <string>

struct SDL_Renderer;
struct SDL_Surface;
struct SDL_Texture;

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

// A screen with no display: the SDL software renderer on a surface of the device's pixel size.
class HeadlessScreen {
  public:
    HeadlessScreen(int pixelW, int pixelH, Letterbox fit);
    ~HeadlessScreen();
    HeadlessScreen(const HeadlessScreen&) = delete;
    HeadlessScreen& operator=(const HeadlessScreen&) = delete;
    void draw(Stage& stage, Assets& assets);
    // Writes the last drawn picture as PNG; false with error() set on failure.
    bool savePng(const std::string& file);
    std::string error() const { return error_; }
    SDL_Surface* surface() const { return surface_; }
    // nullptr when the screen could not be made (error() says why).
    const Renderer* renderer() const { return renderer_; }

  private:
    SDL_Surface* surface_ = nullptr;
    SDL_Renderer* sdl_ = nullptr;
    Renderer* renderer_ = nullptr;
    std::string error_;
};

} // namespace platform
