#include "platform/browser/BrowserLoop.h"

#include "platform/core/Objects.h"
#include "platform/core/Widgets.h"
#include "platform/window/Window.h"

#include <emscripten/emscripten.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

namespace {

struct Loop {
    Runtime* rt = nullptr;
    Window* window = nullptr;
    bool hidden = false;
    uint64_t frames = 0;
    // The last frames' work (frame() alone) and the intervals between their starts, in ms, for the
    // page's figures.
    std::vector<double> work, interval, present;
    double lastStart = 0;
};

Loop loop;
constexpr size_t KEPT_FRAMES = 600;

void keep(std::vector<double>& v, double ms) {
    if (v.size() == KEPT_FRAMES) v.erase(v.begin());
    v.push_back(ms);
}

void frame(void*) {
    const double start = emscripten_get_now();
    if (loop.frames > 0) keep(loop.interval, start - loop.lastStart);
    loop.lastStart = start;
    if (!loop.window->frame(nullptr, nullptr)) {
        emscripten_cancel_main_loop();
        return;
    }
    keep(loop.work, emscripten_get_now() - start);
    if (++loop.frames == 1) {
        // clang-format off
        EM_ASM({ if (Module.tidewellFirstFrame) Module.tidewellFirstFrame(); });
        // clang-format on
    }
}

EM_BOOL visibility(int, const EmscriptenVisibilityChangeEvent* e, void*) {
    // A page put away is the app sent to the background: a stage under way is abandoned, as on a
    // phone. Between frames, as the window's own events.
    const bool hidden = e->hidden != 0;
    if (hidden == loop.hidden) return EM_FALSE;
    loop.hidden = hidden;
    loop.rt->device().dispatchSystemEvent(hidden ? SystemEvent::Suspend : SystemEvent::Resume);
    return EM_FALSE;
}

// The share-th smallest (0.5: the median).
double quantile(std::vector<double> v, double share) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(share * static_cast<double>(v.size())))];
}

} // namespace

void runInBrowser(Runtime& rt, Window& window) {
    loop.rt = &rt;
    loop.window = &window;
    // How much of a frame's work is the copy of its pixels to the page's canvas.
    window.onPresented = [](double issued, double shown) { keep(loop.present, shown - issued); };
    emscripten_set_visibilitychange_callback(nullptr, EM_FALSE, visibility);
    // 0: at the browser's animation frames. true: main stops here for good, its stack kept.
    emscripten_set_main_loop_arg(frame, nullptr, 0, true);
    __builtin_unreachable();
}

} // namespace platform

// The page's figures, as JSON: frames so far, and of the frames kept (the last 600, or those since
// the last reset) the median and 95th percentile of the work (frame() alone) and of the intervals
// between frames, and the median of the present (the copy to the canvas) within the work, in ms. The text
// lives until the next call.
extern "C" EMSCRIPTEN_KEEPALIVE const char* tidewell_frame_stats() {
    using platform::loop;
    using platform::quantile;
    static std::string text;
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "{\"frames\":%llu,\"kept\":%zu,\"workMs\":%.3f,\"workP95Ms\":%.3f,\"intervalMs\":%.3f,"
                  "\"intervalP95Ms\":%.3f,\"presentMs\":%.3f}",
                  static_cast<unsigned long long>(loop.frames), loop.work.size(), quantile(loop.work, 0.5),
                  quantile(loop.work, 0.95), quantile(loop.interval, 0.5), quantile(loop.interval, 0.95),
                  quantile(loop.present, 0.5));
    text = buf;
    return text.c_str();
}

// Starts the figures afresh (a measurement over one stretch of play).
extern "C" EMSCRIPTEN_KEEPALIVE void tidewell_frame_stats_reset() {
    platform::loop.work.clear();
    platform::loop.interval.clear();
    platform::loop.present.clear();
}

// What the page's hidden text field took from a phone's keyboard, for the focused field: text as
// typed, "\b" a backspace, "\n" the return key. Between frames, as the window's own keys.
extern "C" EMSCRIPTEN_KEEPALIVE void tidewell_type(const char* utf8) {
    using namespace platform;
    if (!loop.rt || !utf8) return;
    auto* field = dynamic_cast<TextField*>(ObjectRegistry::instance().resolve(loop.rt->keyboardFocus));
    if (!field) return;
    const std::string text = utf8;
    loop.rt->invoke([&] {
        if (text == "\b")
            field->backspace();
        else if (text == "\n")
            field->submit();
        else
            field->typeText(text);
    });
}
