#pragma once
// The page around the game: its viewport, the windows it opens, and the hidden text field that
// brings up a phone's keyboard. Only the browser build has it; loop thread only.
#include "platform/core/Device.h"

#include <optional>
#include <string>

namespace platform::page {

// The device the game is shown on: the page's viewport in CSS pixels, named after the phone's
// system when the browser says (Android, iPhone or iPad), environment "device".
DeviceProfile profile();

// Opens an address in a new browser window (a store, the device-login page, a dialog). A refused
// popup opens nothing.
void openWindow(const std::string& url);
// The full address of a file in the folder of the game's page.
std::string besidePage(const std::string& file);
// What the page's return file, opened in a window this page opened, posted back: its path and query
// as sent ("/play/dialog-return.html?request=1&to%5B0%5D=2"), oldest first; messages from any other
// window or origin are never taken.
std::optional<std::string> takeReturn();
void forgetReturns();

// Puts the frame drawn into a 32-bit surface on the page's canvas, opaque. canvasOrder: its bytes are
// already R, G, B and a fourth (made opaque in place); else its words are ARGB (copied in the
// canvas's order). False when the surface is not one it can hand over, and SDL must present it.
bool present(void* pixels, int w, int h, int pitch, bool canvasOrder);

// What draws the page's WebGL, as the browser names it ("" when it has no WebGL or does not say),
// and whether that is a WebGL the processor draws (SwiftShader, llvmpipe) rather than a graphics card.
std::string webglRenderer();
bool drawnByProcessor(const std::string& renderer);

// Tells the page how the game draws (webgl: true; software: false), as Module.tidewellDrawing.
void drawing(bool webgl);

// Shows or hides the phone's keyboard for the focused text field (numeric: the digits pad).
void wantText(bool on, bool numeric);

} // namespace platform::page
