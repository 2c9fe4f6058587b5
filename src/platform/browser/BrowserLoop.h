#pragma once
// The game in a page: the browser calls each frame at its display's refresh (the window's frame(),
// paced by whole periods as on the desktop), and a page that is hidden or shown again is the app
// suspended or resumed. Only the browser build has it.
#include "platform/core/Runtime.h"

namespace platform {

class Window;

// Hands the window's frames to the browser for as long as the page lives and does not return:
// main's objects live on under the loop, never destroyed. Call once, from main, outside any callback.
[[noreturn]] void runInBrowser(Runtime& rt, Window& window);

} // namespace platform
