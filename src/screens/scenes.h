#pragma once
// The results and information scenes, for the scene table.
#include "platform/core/Scenes.h"

namespace screens {

platform::SceneHandlers gameover();
platform::SceneHandlers ranking();
platform::SceneHandlers winner();
platform::SceneHandlers prizesrules();
platform::SceneHandlers howtoplay();

} // namespace screens
