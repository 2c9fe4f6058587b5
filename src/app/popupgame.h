#pragma once
// The message layer of a stage: a full-screen touch blocker with one big message at a time (the
// countdown, time up, next stage, over), the place of the play-request prompt, and an overlay of
// its own. showPopup acts on the layer built last.
#include "platform/core/Display.h"

namespace app::popupgame {

platform::Handle<platform::Group> create();
// 3, 2, 1, 0 (GO), 30 (time up), 9 (next), 6 (over) show that message alone; -1 hides the layer.
void showPopup(int code);
// The play-request prompt: every message image hidden, the prompt shown and popped in, the layer
// visible. Its buttons: requestBtn starts the friend invitation and closes the prompt, closeBtn
// only closes it (pop-out, then message images, prompt and layer hidden after 99 ms).
void showrequest();
// Hides every message image, the prompt and the layer.
void hideEverything();
// The layer built last.
platform::Handle<platform::Group> current();
// The current layer's play-request prompt.
platform::Handle<platform::Group> prompt();

} // namespace app::popupgame
