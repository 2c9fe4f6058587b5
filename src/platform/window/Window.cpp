#include "platform/window/Window.h"

#include "platform/core/Audio.h"
#include "platform/core/Widgets.h"
#include "platform/render/Assets.h"
#include "platform/render/Renderer.h"
#include "platform/window/Driver.h"

#include <SDL.h>

#ifdef __EMSCRIPTEN__
#include "platform/browser/Page.h"

#include <emscripten/emscripten.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace platform {

namespace {
constexpr int MOUSE_TOUCH = 0;
constexpr int KEY_TOUCH_LEFT = 900, KEY_TOUCH_RIGHT = 901;
constexpr int FINGER_TOUCH_BASE = 1000;
} // namespace

WindowSize windowSize(int deviceW, int deviceH, float contentW, float contentH, int usableW, int usableH,
                      const std::vector<double>& drawnScales) {
    // A phone screen is taller than most desktops: fit it into the usable area.
    const double fit = std::min({1.0, 0.92 * usableW / deviceW, 0.92 * usableH / deviceH});
    const WindowSize fitted{std::max(1, static_cast<int>(deviceW * fit)),
                            std::max(1, static_cast<int>(deviceH * fit))};
    const double scale = letterbox(contentW, contentH, fitted.w, fitted.h).scale;
    double best = 0;
    for (double s : drawnScales)
        // (The letterbox scale is a float: one a rounding error below a drawn scale is that scale.)
        if (s <= scale * (1 + 1e-6) && s >= scale * (1 - DRAWN_SCALE_SNAP)) best = std::max(best, s);
    if (best <= 0) return fitted;
    // The content's limiting side at exactly that scale, the other side as the device's shape
    // wants (never less than the content needs, so that side does not limit instead).
    const int h = static_cast<int>(std::ceil(best * contentH - 1e-6));
    const int w = std::max(static_cast<int>(std::ceil(best * contentW - 1e-6)),
                           static_cast<int>(std::lround(double(h) * deviceW / deviceH)));
    const WindowSize snapped{w, std::max(h, static_cast<int>(std::lround(double(w) * deviceH / deviceW)))};
    // Only where the content comes out at that scale to a rounding error: a content side that is
    // no whole number of pixels there gains nothing, and the window stays as it fitted.
    const double got = letterbox(contentW, contentH, snapped.w, snapped.h).scale;
    return std::abs(got - best) <= best * 1e-6 ? snapped : fitted;
}

std::unique_ptr<Window> Window::open(Runtime& rt, const std::string& title, std::string& error,
                                     const std::string& iconAsset, const std::vector<double>& drawnScales) {
    // Without a GPU the software renderer is fast only when it draws straight to the window surface.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "1");
    SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        error = SDL_GetError();
        return nullptr;
    }
    // SDL falls back to drivers that show nothing to anyone; that is no display for a player.
    const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    if (driver == "offscreen" || driver == "dummy" || driver.empty()) {
        error = "no window system (SDL video driver \"" + driver + "\")";
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        return nullptr;
    }
    const DeviceProfile& d = rt.device().profile();
    SDL_Rect usable{0, 0, d.pixelWidth, d.pixelHeight};
    SDL_GetDisplayUsableBounds(0, &usable);
    const Stage& st = rt.stage();
    const auto [w, h] =
        windowSize(d.pixelWidth, d.pixelHeight, st.width, st.height, usable.w, usable.h, drawnScales);

    std::unique_ptr<Window> win(new Window(rt));
#ifdef __EMSCRIPTEN__
    // The page's canvas, sized by its style to the viewport. WebGL draws it at the phone's own
    // pixels, the card doing the scaling and blending; without WebGL, SDL's software renderer draws
    // at CSS pixels, since every pixel more is copied to the canvas by the processor each frame.
    // A WebGL that the processor draws (no graphics card) pays for every pixel as the software
    // renderer does: that one draws at CSS pixels too.
    const std::string gl = page::webglRenderer();
    // Pictures in order, no depth: a depth buffer would only be cleared with every frame.
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    const bool onProcessor = page::drawnByProcessor(gl);
    win->window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                                    SDL_WINDOW_RESIZABLE | SDL_WINDOW_OPENGL |
                                        (onProcessor ? 0 : SDL_WINDOW_ALLOW_HIGHDPI));
    // SDL batches only a renderer it picked itself: asked for by name, each picture would be its own
    // upload of vertices and its own pass over the GL state.
    SDL_SetHint(SDL_HINT_RENDER_BATCHING, "1");
    if (win->window_) {
        for (int i = 0, n = SDL_GetNumRenderDrivers(); i < n && !win->sdl_; ++i) {
            SDL_RendererInfo info{};
            if (SDL_GetRenderDriverInfo(i, &info) == 0 && info.name && std::string(info.name) == "opengles2")
                win->sdl_ = SDL_CreateRenderer(win->window_, i, SDL_RENDERER_ACCELERATED);
        }
    }
    win->direct_ = win->sdl_ != nullptr;
    if (win->direct_) {
        std::fprintf(stderr, "tidewell: drawing with WebGL (%s) at %s pixels\n", gl.c_str(),
                     onProcessor ? "CSS" : "device");
    } else {
        std::fprintf(stderr, "tidewell: no WebGL (%s): drawing in software\n", SDL_GetError());
        if (win->window_) SDL_DestroyWindow(win->window_);
        win->window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                                        SDL_WINDOW_RESIZABLE);
    }
    page::drawing(win->direct_);
#else
    win->window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                                    SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
#endif
    if (!win->window_) {
        error = SDL_GetError();
        return nullptr;
    }
    if (!iconAsset.empty()) {
        const std::string file = rt.assets().pathOf(iconAsset);
        std::string why;
        if (SDL_Surface* icon = Assets::load(file, why)) {
            SDL_SetWindowIcon(win->window_, icon); // SDL keeps its own copy
            SDL_FreeSurface(icon);
        } else {
            std::fprintf(stderr, "tidewell: no window icon %s: %s\n", file.c_str(), why.c_str());
        }
    }
    if (!win->sdl_) win->sdl_ = SDL_CreateRenderer(win->window_, -1, SDL_RENDERER_SOFTWARE);
    if (!win->sdl_) {
        error = SDL_GetError();
        return nullptr;
    }
    win->fitToWindow();
#ifdef __EMSCRIPTEN__
    // The browser calls each frame at the display's refresh: the beat is given, never slept to.
    win->vsync_ = true;
    win->pacer_ =
        std::make_unique<FramePacer>(0, true, PacerClock{[] { return emscripten_get_now(); }, [](double) {}});
    rt.device().urlOpener = [](const std::string& url) { page::openWindow(url); };
#else
    win->vsync_ = win->syncToDisplay();
    win->pacer_ = std::make_unique<FramePacer>(win->refreshRate(), win->vsync_, FramePacer::systemClock());
    rt.device().urlOpener = [](const std::string& url) { SDL_OpenURL(url.c_str()); };
#endif
    return win;
}

Window::Window(Runtime& rt) : rt_(rt) {}

Window::~Window() {
    if (textInput_) SDL_StopTextInput();
    for (auto& [id, pad] : controllers_)
        SDL_GameControllerClose(static_cast<SDL_GameController*>(pad));
    if (controllersStarted_) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    renderer_.reset();
    if (sdl_) SDL_DestroyRenderer(sdl_);
    if (window_) SDL_DestroyWindow(window_);
    rt_.device().urlOpener = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
}

void Window::fitToWindow() {
    // Drawn at the window's own pixel size: letting SDL rescale a device-sized frame costs more.
    int w = 1, h = 1;
    SDL_GetRendererOutputSize(sdl_, &w, &h);
    const Stage& st = rt_.stage();
    fit_ = letterbox(st.width, st.height, w, h);
    renderer_ = std::make_unique<Renderer>(sdl_, fit_, w, h,
                                           direct_ ? Renderer::Drawing::Direct : Renderer::Drawing::Prepared);
}

bool Window::syncToDisplay() {
    // Only a renderer that draws through the graphics driver can wait for the display's refresh.
    // Where it cannot, SDL "simulates" vsync by sleeping whole milliseconds (the 62 frames a
    // second we pace away from) and still says yes: for GL only a swap interval that took counts.
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(sdl_, &info) != 0 || !info.name) return false;
    const std::string name = info.name;
    if (name == "software" || SDL_RenderSetVSync(sdl_, 1) != 0) return false;
    if (name.rfind("opengl", 0) == 0 && SDL_GL_GetSwapInterval() == 0) {
        SDL_RenderSetVSync(sdl_, 0);
        return false;
    }
    return true;
}

double Window::refreshRate() const {
    SDL_DisplayMode mode{};
    const int display = SDL_GetWindowDisplayIndex(window_);
    if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0) return 0;
    return mode.refresh_rate; // 0 when the display does not say
}

void Window::paceWith(PacerClock clock, double refreshHz) {
    pacer_ = std::make_unique<FramePacer>(refreshHz > 0 ? refreshHz : pacer_->refreshHz(),
                                          pacer_->displayWaits(), std::move(clock));
}

void Window::toContent(float wx, float wy, Vec2& out) const {
    // Window coordinates to output pixels (they differ on high-density screens), then content.
    int ww = 1, wh = 1, ow = 1, oh = 1;
    SDL_GetWindowSize(window_, &ww, &wh);
    SDL_GetRendererOutputSize(sdl_, &ow, &oh);
    float px = wx * float(ow) / float(std::max(1, ww)), py = wy * float(oh) / float(std::max(1, wh));
    out = {(px - fit_.offsetX) / fit_.scale, (py - fit_.offsetY) / fit_.scale};
}

void Window::hold(bool left, Holder by, bool down) {
    unsigned& held = held_[left ? 0 : 1];
    const bool was = held != 0;
    held = down ? held | by : held & ~unsigned{by};
    if (was == (held != 0)) return;
    // A point in the lower middle of each half, where the player's thumb would be.
    const Stage& st = rt_.stage();
    Vec2 p{left ? st.width * 0.25f : st.width * 0.75f, st.height * 0.75f};
    rt_.touch(held ? Phase::Began : Phase::Ended, left ? KEY_TOUCH_LEFT : KEY_TOUCH_RIGHT, p);
}

// Started after the first frame: looking for controllers costs the start, and those already
// plugged in arrive as "added" events all the same.
void Window::startControllers() {
    controllersTried_ = true;
    controllersStarted_ = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
}

void Window::controllerAdded(int deviceIndex) {
    if (!SDL_IsGameController(deviceIndex)) return;
    SDL_GameController* pad = SDL_GameControllerOpen(deviceIndex);
    if (!pad) return;
    const int id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad));
    for (auto& [known, p] : controllers_)
        if (known == id) {
            SDL_GameControllerClose(pad); // SDL counts opens: one is enough
            return;
        }
    controllers_.emplace_back(id, pad);
}

void Window::controllerRemoved(int instanceId) {
    for (auto it = controllers_.begin(); it != controllers_.end(); ++it)
        if (it->first == instanceId) {
            SDL_GameControllerClose(static_cast<SDL_GameController*>(it->second));
            controllers_.erase(it);
            break;
        }
    // A controller pulled out while a shoulder was held lets the flipper go.
    hold(true, SHOULDER_BUTTON, false);
    hold(false, SHOULDER_BUTTON, false);
}

bool Window::handleEvents() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
        case SDL_QUIT:
            return false;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) fitToWindow();
            if (e.window.event == SDL_WINDOWEVENT_DISPLAY_CHANGED) pacer_->setRefreshRate(refreshRate());
            if (e.window.event == SDL_WINDOWEVENT_MINIMIZED && !minimized_) {
                minimized_ = true;
                rt_.device().dispatchSystemEvent(SystemEvent::Suspend);
            } else if ((e.window.event == SDL_WINDOWEVENT_RESTORED ||
                        e.window.event == SDL_WINDOWEVENT_SHOWN) &&
                       minimized_) {
                minimized_ = false;
                rt_.device().dispatchSystemEvent(SystemEvent::Resume);
            }
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
        case SDL_MOUSEMOTION: {
            if (e.type == SDL_MOUSEMOTION ? e.motion.which == SDL_TOUCH_MOUSEID
                                          : e.button.which == SDL_TOUCH_MOUSEID)
                break; // fingers arrive as finger events
            if (e.type != SDL_MOUSEMOTION && e.button.button != SDL_BUTTON_LEFT) break;
            Vec2 p;
            if (e.type == SDL_MOUSEMOTION) {
                if (!mouseDown_) break;
                toContent(static_cast<float>(e.motion.x), static_cast<float>(e.motion.y), p);
                rt_.touch(Phase::Moved, MOUSE_TOUCH, p);
            } else {
                toContent(static_cast<float>(e.button.x), static_cast<float>(e.button.y), p);
                mouseDown_ = e.type == SDL_MOUSEBUTTONDOWN;
                rt_.touch(mouseDown_ ? Phase::Began : Phase::Ended, MOUSE_TOUCH, p);
            }
            break;
        }
        case SDL_MOUSEWHEEL: {
            // A notch away from the player shows what is above, as a finger pulling down would.
            float notches = e.wheel.preciseY;
            if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
            Vec2 p;
            toContent(static_cast<float>(e.wheel.mouseX), static_cast<float>(e.wheel.mouseY), p);
            rt_.invoke([&] { wheelAt(p, notches); });
            break;
        }
        case SDL_FINGERDOWN:
        case SDL_FINGERMOTION:
        case SDL_FINGERUP: {
            int ww = 1, wh = 1;
            SDL_GetWindowSize(window_, &ww, &wh);
            Vec2 p;
            toContent(e.tfinger.x * float(ww), e.tfinger.y * float(wh), p);
            Phase ph = e.type == SDL_FINGERDOWN ? Phase::Began
                       : e.type == SDL_FINGERUP ? Phase::Ended
                                                : Phase::Moved;
            rt_.touch(ph, FINGER_TOUCH_BASE + static_cast<int>(e.tfinger.fingerId % 1000), p);
            break;
        }
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            bool down = e.type == SDL_KEYDOWN;
            SDL_Keycode k = e.key.keysym.sym;
            if (k == SDLK_ESCAPE || k == SDLK_AC_BACK) {
                if (down && !e.key.repeat) rt_.device().dispatchBackKey();
                break;
            }
            auto* field = dynamic_cast<TextField*>(ObjectRegistry::instance().resolve(rt_.keyboardFocus));
            if (field && down) {
                rt_.invoke([&] {
                    if (k == SDLK_BACKSPACE) field->backspace();
                    if (k == SDLK_RETURN || k == SDLK_KP_ENTER) field->submit();
                });
                break;
            }
            if (e.key.repeat) break;
            if (k == SDLK_LEFT) hold(true, ARROW_KEY, down);
            if (k == SDLK_RIGHT) hold(false, ARROW_KEY, down);
            break;
        }
        case SDL_CONTROLLERDEVICEADDED:
            controllerAdded(e.cdevice.which);
            break;
        case SDL_CONTROLLERDEVICEREMOVED:
            controllerRemoved(e.cdevice.which);
            break;
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP: {
            const bool down = e.type == SDL_CONTROLLERBUTTONDOWN;
            if (e.cbutton.button == SDL_CONTROLLER_BUTTON_LEFTSHOULDER) hold(true, SHOULDER_BUTTON, down);
            if (e.cbutton.button == SDL_CONTROLLER_BUTTON_RIGHTSHOULDER) hold(false, SHOULDER_BUTTON, down);
            break;
        }
        case SDL_TEXTINPUT:
            if (auto* field =
                    dynamic_cast<TextField*>(ObjectRegistry::instance().resolve(rt_.keyboardFocus))) {
                rt_.invoke([&] { field->typeText(e.text.text); });
            }
            break;
        default:
            break;
        }
    }
    return true;
}

int Window::run(Driver* driver, LineSource* script) {
    while (frame(driver, script)) {
    }
    // Gone from the screen at once, whatever closing the sound device and the rest then takes.
    SDL_HideWindow(window_);
    return 0;
}

bool Window::frame(Driver* driver, LineSource* script) {
    if (!handleEvents()) return false;
    DisplayObject* focused = ObjectRegistry::instance().resolve(rt_.keyboardFocus);
    bool wantText = focused != nullptr;
    if (wantText != textInput_) {
        textInput_ = wantText;
        wantText ? SDL_StartTextInput() : SDL_StopTextInput();
#ifdef __EMSCRIPTEN__
        auto* field = dynamic_cast<TextField*>(focused);
        page::wantText(wantText, field && field->numeric);
#endif
    }
    rt_.pollIo(0);
    rt_.step(pacer_->beginFrame());
    renderer_->draw(rt_.stage(), rt_.assets());
    // Drawn first, then held for its slot: the frame goes out on the display's beat, however
    // long it took to draw.
    const double issued = pacer_->waitForSlot();
#ifdef __EMSCRIPTEN__
    // SDL copies a software frame to the page's canvas through a JavaScript pass over every pixel;
    // the page takes the window surface's memory as it is instead. WebGL's frame is the canvas.
    if (direct_) {
        SDL_RenderPresent(sdl_);
    } else {
        SDL_RenderFlush(sdl_);
        SDL_Surface* frame = SDL_GetWindowSurface(window_);
        const Uint32 format = frame ? frame->format->format : 0;
        // The canvas's bytes are R, G, B, A: XBGR8888 and ABGR8888 words as they lie in memory.
        const bool canvasOrder = format == SDL_PIXELFORMAT_XBGR8888 || format == SDL_PIXELFORMAT_ABGR8888;
        const bool argb = format == SDL_PIXELFORMAT_XRGB8888 || format == SDL_PIXELFORMAT_ARGB8888;
        if ((!canvasOrder && !argb) ||
            !page::present(frame->pixels, frame->w, frame->h, frame->pitch, canvasOrder))
            SDL_RenderPresent(sdl_);
    }
#else
    SDL_RenderPresent(sdl_);
#endif
    const double shown = pacer_->presented();
    // In the page the browser's animation frames are the beat whatever the pacer makes of them:
    // turning vsync off there would move WebGL's main loop onto timers.
#ifndef __EMSCRIPTEN__
    if (vsync_ && !pacer_->displayWaits()) {
        // It did not wait after all: from now on only the pacer does, never both.
        vsync_ = false;
        SDL_RenderSetVSync(sdl_, 0);
    }
#endif
    if (onPresented) onPresented(issued, shown);
    // The script's commands run after the frame is shown, so the answer to a script's first
    // line tells when the first frame reached the screen.
    if (driver && script && !driver->pumpRealtime(*script)) return false;
    if (driver && driver->quitRequested()) return false;
    if (!controllersTried_) {
        // What the first frame did without: the controllers and the sound device.
        startControllers();
        rt_.audio().openPending();
    }
    return true;
}

} // namespace platform
