#include "platform/HeadlessScreen.h"

#include "platform/Renderer.h"

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>

namespace platform {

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
