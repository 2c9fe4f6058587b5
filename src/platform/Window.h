#pragma once
// The desktop window: real-time loop, mouse and fingers as touches, Left/Right arrows holding the
// two halves of the screen, text input for the focused field, minimise/restore as suspend/resume.
#include "platform/Runtime.h"

#include <memory>
#include <string>

struct SDL_Window;
struct SDL_Renderer;

namespace platform {

class Driver;
class LineSource;
class Renderer;

class Window {
  public:
    // Opens a window showing the runtime's device screen; nullptr and error when no display.
    static std::unique_ptr<Window> open(Runtime& rt, const std::string& title, std::string& error);
    ~Window();

    // Runs until the window closes or the script ends; returns the exit status.
    int run(Driver* driver, LineSource* script);
    // Handles the SDL events waiting in the queue (run's own step; tests push events first).
    // Returns false once the window was asked to close.
    bool handleEvents();

  private:
    explicit Window(Runtime& rt);
    void keyTouch(bool left, bool down);
    void fitToWindow();
    void toContent(float wx, float wy, Vec2& out) const;

    Runtime& rt_;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* sdl_ = nullptr;
    std::unique_ptr<Renderer> renderer_;
    Letterbox fit_;
    bool minimized_ = false;
    bool mouseDown_ = false;
    bool keyDown_[2] = {false, false};
    bool textInput_ = false;
};

} // namespace platform
