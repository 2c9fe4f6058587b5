#pragma once
// The desktop window: real-time loop, mouse and fingers as touches, Left/Right arrows and a game
// controller's shoulder buttons holding the two halves of the screen, Esc as the device's back
// key, text input for the focused field, minimise/restore as suspend/resume. Frames are paced by
// the display (FramePacer): in step with its refresh, each advancing the game by whole periods.
#include "platform/core/Runtime.h"
#include "platform/window/FramePacer.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct SDL_Window;
struct SDL_Renderer;

namespace platform {

class Driver;
class LineSource;
class Renderer;

// The window's size in pixels for a device screen of deviceW x deviceH showing a content area of
// contentW x contentH, on a display whose usable area is usableW x usableH: the device's shape in
// 92 % of that area, no larger than the device. When one of drawnScales (content scales the
// pictures are drawn at) lies a little below the scale the content gets there (at most
// DRAWN_SCALE_SNAP less), the window takes that scale exactly instead, so every picture is drawn
// as its file holds it rather than resampled. Pure; any thread.
struct WindowSize {
    int w = 0, h = 0;
    bool operator==(const WindowSize&) const = default;
};
inline constexpr double DRAWN_SCALE_SNAP = 0.08;
WindowSize windowSize(int deviceW, int deviceH, float contentW, float contentH, int usableW, int usableH,
                      const std::vector<double>& drawnScales);

class Window {
  public:
    // Opens a window showing the runtime's device screen, with the picture iconAsset (an asset
    // path; none: SDL's) as its icon, sized by windowSize() for the display's usable area;
    // nullptr and error when no display.
    static std::unique_ptr<Window> open(Runtime& rt, const std::string& title, std::string& error,
                                        const std::string& iconAsset = {},
                                        const std::vector<double>& drawnScales = {});
    ~Window();

    // Runs until the window closes or the script ends; returns the exit status.
    int run(Driver* driver, LineSource* script);
    // One frame of run: events, io, the game's step, drawing, presenting, the script's lines. False
    // once the window was asked to close or the script has ended (a browser calls it each frame).
    bool frame(Driver* driver, LineSource* script);
    // Handles the SDL events waiting in the queue (run's own step; tests push events first).
    // Returns false once the window was asked to close.
    bool handleEvents();

    // The pacing of run's frames: the display's period, and whether presenting waits for it.
    const FramePacer& pacer() const { return *pacer_; }
    // Paces by another clock from the next frame on (tests run the loop on a fake one), at
    // refreshHz, or at the display's rate when it is 0.
    void paceWith(PacerClock clock, double refreshHz = 0);
    // Called after each frame of run has reached the screen, with the pacer's times (ms) of when
    // it was handed over and when that returned.
    std::function<void(double issuedMs, double shownMs)> onPresented;

  private:
    explicit Window(Runtime& rt);
    // What holds a half of the screen; the touch lasts while any of them does.
    enum Holder : unsigned { ARROW_KEY = 1, SHOULDER_BUTTON = 2 };
    void hold(bool left, Holder by, bool down);
    void startControllers();
    void controllerAdded(int deviceIndex);
    void controllerRemoved(int instanceId);
    void fitToWindow();
    double refreshRate() const;
    bool syncToDisplay();
    void toContent(float wx, float wy, Vec2& out) const;

    Runtime& rt_;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* sdl_ = nullptr;
    std::unique_ptr<Renderer> renderer_;
    std::unique_ptr<FramePacer> pacer_;
    bool vsync_ = false;  // the renderer waits for the display's refresh
    bool direct_ = false; // the renderer is a graphics card's (Renderer::Drawing::Direct)
    Letterbox fit_;
    bool minimized_ = false;
    bool mouseDown_ = false;
    unsigned held_[2] = {0, 0};                      // Holder bits, left half then right
    std::vector<std::pair<int, void*>> controllers_; // SDL instance id, SDL_GameController*
    bool controllersTried_ = false, controllersStarted_ = false;
    bool textInput_ = false;
};

} // namespace platform
