#pragma once
// The club selection screen: chrome and the club choice.
#include "platform/core/Scenes.h"

namespace member::team {
platform::SceneHandlers handlers();
}
