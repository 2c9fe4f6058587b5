#pragma once
// The loading overlay: a hidden group that, when shown, blocks every touch on its screen.
#include "platform/core/Display.h"

namespace app::loading {

// A hidden overlay; it becomes the current one.
platform::Handle<platform::Group> create();
// Shows or hides the overlay made last; nothing when there is none (or it is gone).
void showLoad(bool show);
// The current overlay (tests).
platform::Handle<platform::Group> current();

} // namespace app::loading
