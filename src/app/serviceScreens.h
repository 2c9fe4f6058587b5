#pragma once
// The maintenance screen and the update screen.
#include "platform/Scenes.h"

namespace app {
namespace underconstruction {
platform::SceneHandlers handlers();
}
namespace updateapplication {
platform::SceneHandlers handlers();
}
} // namespace app
