#include "platform/window/HeadlessScreen.h"

#include "platform/render/Renderer.h"

#include <SDL.h>
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {

// The screen as an RGBA PNG. Fast compression: zlib's default level spent most of a screenshot
// run compressing, for files a third smaller that only tests and demos read.
bool writePng(SDL_Surface* s, const std::string& file, std::string& why) {
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) {
        why = std::strerror(errno);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        why = "the PNG library failed";
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        std::remove(file.c_str());
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(s->w), static_cast<png_uint_32>(s->h), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_write_info(png, info);
    // ARGB8888 lies in memory as B, G, R, A on a little-endian machine, as A, R, G, B otherwise.
    if (SDL_BYTEORDER == SDL_LIL_ENDIAN)
        png_set_bgr(png);
    else
        png_set_swap_alpha(png);
    SDL_LockSurface(s);
    for (int y = 0; y < s->h; ++y)
        png_write_row(png, static_cast<png_const_bytep>(s->pixels) + static_cast<ptrdiff_t>(y) * s->pitch);
    SDL_UnlockSurface(s);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (std::fclose(f) != 0) {
        why = std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace

HeadlessScreen::HeadlessScreen(int pixelW, int pixelH, Letterbox fit, Renderer::Drawing drawing) {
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
    renderer_ = new Renderer(sdl_, fit, pixelW, pixelH, drawing);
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
    std::string why;
    if (!writePng(surface_, file, why)) {
        error_ = "cannot write " + file + ": " + why;
        return false;
    }
    error_.clear();
    return true;
}

} // namespace platform
