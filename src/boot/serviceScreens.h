#pragma once
// The maintenance screen and the update screen.
#include "platform/core/Scenes.h"

namespace boot {
namespace underconstruction {
platform::SceneHandlers handlers();
}
namespace updateapplication {
platform::SceneHandlers handlers();
}
} // namespace boot
