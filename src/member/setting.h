#pragma once
// The settings screen: chrome and the settings content.
#include "platform/core/Scenes.h"

namespace member::setting {
platform::SceneHandlers handlers();
}
