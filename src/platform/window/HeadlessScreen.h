#pragma once
// A screen with no display, for the driver's screenshots and the tests: the renderer drawing into
// a surface in memory.
#include "platform/core/Runtime.h"
#include "platform/render/Renderer.h"

#include <string>

struct SDL_Renderer;
struct SDL_Surface;

namespace platform {

// A screen with no display: the SDL software renderer on a surface of the device's pixel size.
class HeadlessScreen {
  public:
    // drawing: Prepared, as the software renderer wants; Direct draws as on a graphics card.
    HeadlessScreen(int pixelW, int pixelH, Letterbox fit,
                   Renderer::Drawing drawing = Renderer::Drawing::Prepared);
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
