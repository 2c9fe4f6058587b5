#pragma once
// Press feedback, the delayed actions that follow a press, and the popup animations.
#include "platform/core/Display.h"

#include <functional>
#include <string>

namespace app::interactive {

// Dip-and-restore of the control over 100 ms, with a touch blocker over the whole screen for 105 ms.
void button(const platform::Handle<platform::DisplayObject>& obj);
// Opens the scene 99 ms from now.
void scene(const std::string& name);
// Calls fn 99 ms from now.
void func(std::function<void()> fn);
// Collapses the popup at once and grows it back between 5 and 105 ms.
void popupin(const platform::Handle<platform::DisplayObject>& obj);
// Shrinks and fades the popup over 99 ms, then calls done; at 100 ms it is back at full size.
void popupout(const platform::Handle<platform::DisplayObject>& obj, std::function<void()> done);

} // namespace app::interactive
