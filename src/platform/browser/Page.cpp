#include "platform/browser/Page.h"

#include <emscripten/emscripten.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// Strings handed to C are malloc'd here and freed by the caller.
// clang-format off
EM_JS(char*, tidewell_page_profile, (), {
    var ua = navigator.userAgent || "";
    var system = /Android/.test(ua) ? "Android" : /iPad/.test(ua) ? "iPad" : /iPhone|iPod/.test(ua) ? "iPhone" : "";
    var text = JSON.stringify([Math.round(window.innerWidth), Math.round(window.innerHeight), system]);
    var n = lengthBytesUTF8(text) + 1, p = _malloc(n);
    stringToUTF8(text, p, n);
    return p;
});

EM_JS(void, tidewell_page_install, (), {
    if (Module.tidewellReturns) return;
    Module.tidewellReturns = [];
    Module.tidewellOpened = [];
    window.addEventListener("message", function(e) {
        // Only the page's own return file, in a window this page opened, counts.
        if (e.origin !== location.origin || Module.tidewellOpened.indexOf(e.source) < 0) return;
        if (!e.data || typeof e.data.tidewellReturn !== "string") return;
        Module.tidewellReturns.push(e.data.tidewellReturn);
    });
});

EM_JS(void, tidewell_page_open, (const char* url), {
    var w = window.open(UTF8ToString(url), "_blank");
    if (w) Module.tidewellOpened.push(w);
});

EM_JS(char*, tidewell_page_beside, (const char* file), {
    var text = new URL(UTF8ToString(file), location.href).href;
    var n = lengthBytesUTF8(text) + 1, p = _malloc(n);
    stringToUTF8(text, p, n);
    return p;
});

EM_JS(char*, tidewell_page_take_return, (), {
    if (!Module.tidewellReturns.length) return 0;
    var text = Module.tidewellReturns.shift();
    var n = lengthBytesUTF8(text) + 1, p = _malloc(n);
    stringToUTF8(text, p, n);
    return p;
});

EM_JS(void, tidewell_page_forget_returns, (), {
    Module.tidewellReturns.length = 0;
    Module.tidewellOpened = Module.tidewellOpened.filter(function(w) { return !w.closed; });
});

// The surface's memory itself becomes the picture put on the canvas: no copy of it in JavaScript and
// no pass over its pixels. The view is made again when the memory grows (a new buffer) or moves.
EM_JS(int, tidewell_page_present, (unsigned char* pixels, int w, int h), {
    var canvas = Module.canvas;
    if (canvas.width !== w || canvas.height !== h) return 0;
    var image = Module.tidewellImage;
    if (!image || image.data.buffer !== HEAPU8.buffer || Module.tidewellImageAt !== pixels || image.width !== w ||
        image.height !== h) {
        image = Module.tidewellImage = new ImageData(new Uint8ClampedArray(HEAPU8.buffer, pixels, w * h * 4), w, h);
        Module.tidewellImageAt = pixels;
    }
    // Made only here: a canvas that has a 2D context can never give WebGL one.
    if (!Module.tidewellContext) Module.tidewellContext = canvas.getContext("2d", {alpha : false});
    Module.tidewellContext.putImageData(image, 0, 0);
    return 1;
});

// Asked of a canvas of its own, let go at once: the game's canvas takes its context from SDL.
EM_JS(char*, tidewell_page_webgl_renderer, (), {
    var text = "";
    try {
        var gl = document.createElement("canvas").getContext("webgl");
        if (gl) {
            var info = gl.getExtension("WEBGL_debug_renderer_info");
            text = String(gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER) || "WebGL");
            var lose = gl.getExtension("WEBGL_lose_context");
            if (lose) lose.loseContext();
        }
    } catch (e) {
        text = "";
    }
    var n = lengthBytesUTF8(text) + 1, p = _malloc(n);
    stringToUTF8(text, p, n);
    return p;
});

EM_JS(void, tidewell_page_drawing, (int webgl), { Module.tidewellDrawing = webgl ? "webgl" : "software"; });

EM_JS(void, tidewell_page_want_text, (int on, int numeric), {
    if (Module.tidewellWantText) Module.tidewellWantText(!!on, !!numeric);
});
// clang-format on

std::string taken(char* p) {
    std::string s = p ? p : "";
    std::free(p);
    return s;
}

} // namespace

namespace platform::page {

DeviceProfile profile() {
    tidewell_page_install();
    const std::string text = taken(tidewell_page_profile());
    int w = 360, h = 640;
    char system[16] = {};
    std::sscanf(text.c_str(), "[%d,%d,\"%15[A-Za-z]\"]", &w, &h, system);
    const std::string sys = system;
    DeviceProfile p;
    p.name = "browser";
    // The model decides the content area as on the devices: an iPad's, an iPhone's by its height, or
    // by the screen's shape.
    p.platformName = sys == "iPhone" || sys == "iPad" ? "iPhone OS" : "Android";
    p.model = sys == "iPad" ? "iPad" : sys == "iPhone" ? "iPhone" : "Browser";
    p.pixelWidth = w > 0 ? w : 360;
    p.pixelHeight = h > 0 ? h : 640;
    p.environment = "device";
    return p;
}

void openWindow(const std::string& url) {
    tidewell_page_install();
    tidewell_page_open(url.c_str());
}

std::string besidePage(const std::string& file) {
    return taken(tidewell_page_beside(file.c_str()));
}

std::optional<std::string> takeReturn() {
    tidewell_page_install();
    char* p = tidewell_page_take_return();
    if (!p) return std::nullopt;
    return taken(p);
}

void forgetReturns() {
    tidewell_page_install();
    tidewell_page_forget_returns();
}

bool present(void* pixels, int w, int h, int pitch, bool canvasOrder) {
    if (!pixels || w <= 0 || h <= 0 || pitch != w * 4) return false;
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    // One pass in the game's own code, several times quicker than SDL's over the same pixels in
    // JavaScript (which also copies them first).
    if (canvasOrder) {
        auto* p = static_cast<uint32_t*>(pixels);
        for (size_t i = 0; i < n; ++i)
            p[i] |= 0xFF000000u; // the fourth byte is the alpha; SDL leaves it unset
        return tidewell_page_present(static_cast<unsigned char*>(pixels), w, h) != 0;
    }
    static std::vector<uint32_t> canvas;
    canvas.resize(n);
    const auto* from = static_cast<const uint32_t*>(pixels);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t p = from[i];
        canvas[i] = 0xFF000000u | (p & 0x0000FF00u) | ((p & 0xFFu) << 16) | ((p >> 16) & 0xFFu);
    }
    return tidewell_page_present(reinterpret_cast<unsigned char*>(canvas.data()), w, h) != 0;
}

std::string webglRenderer() {
    return taken(tidewell_page_webgl_renderer());
}

bool drawnByProcessor(const std::string& renderer) {
    std::string r = renderer;
    std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* name : {"swiftshader", "llvmpipe", "softpipe", "software"})
        if (r.find(name) != std::string::npos) return true;
    return false;
}

void drawing(bool webgl) {
    tidewell_page_drawing(webgl ? 1 : 0);
}

void wantText(bool on, bool numeric) {
    tidewell_page_want_text(on ? 1 : 0, numeric ? 1 : 0);
}

} // namespace platform::page
